// An independent check of the CIP simulator: st-ethernet-ip, a client written by others, reads
// the controller's identity, reads and writes single tags and reads a group of tags (a Multiple
// Service Packet) over unconnected messaging, routed to slot 0, on 127.0.0.1:<port>.
// Usage: node enip_client_check.js <port>. Prints "READY <json>" with what it read, then exits.
// The client's controller set-up (the controller's tag list, its wall clock) is not asked for:
// the simulator has no Symbol object to list tags from.
const config = require("st-ethernet-ip/dist/config");
const { Controller, Tag, TagGroup } = require("st-ethernet-ip");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
  console.error("usage: node enip_client_check.js <port>");
  process.exit(2);
}
// The client always dials the standard port; the simulator listens on a port of its own.
config.EIP_PORT = port;

async function main() {
  const plc = new Controller(false);
  await plc.connect("127.0.0.1", 0, false);
  await plc.readControllerProps();

  const count = new Tag("Count");
  const level = new Tag("Level");
  const flag = new Tag("Flag");
  await plc.readTag(count);
  await plc.readTag(level);
  await plc.readTag(flag);
  const before = { count: count.value, level: level.value, flag: flag.value };

  count.value = 1234;
  await plc.writeTag(count);
  flag.value = !flag.value;
  await plc.writeTag(flag);

  const group = new TagGroup();
  const g_count = new Tag("Count");
  const g_speed = new Tag("Speed");
  group.add(g_count);
  group.add(g_speed);
  await plc.readTagGroup(group);

  const result = {
    name: plc.properties.name,
    serial: plc.properties.serial_number,
    before,
    group: { count: g_count.value, speed: g_speed.value },
  };
  plc.destroy();
  process.stdout.write("READY " + JSON.stringify(result) + "\n");
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err && err.stack ? err.stack : String(err));
    process.exit(1);
  }
);
