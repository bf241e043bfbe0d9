// A node-opcua client that takes messages of at most --max-message bytes (told to the server in
// its hello, in chunks of 64 KiB): it watches the nodes named (one subscription published every
// 100 ms, items of queue 2, sampled every 100 ms) and reads them once a second.
//
//   node opcua_small_message.js --max-message=<bytes> <endpoint url> <node id>...
//
// Prints "READY" once node-opcua is loaded, "WATCHING" once every item is made, and on a line
// "REPORT" one JSON line {"reconnects": n, "publishFaults": n, "nodes": {id: {"changes": n,
// "statuses": {name: n}, "lastStatus": s, "lastLength": n, "reads": {name: n}}}}: for each node the
// data changes it got and their statuses by name, its last change's status and the length of its
// last value (a text's characters, -1 for none), and the statuses of its reads. "STOP" (or the end
// of its standard input) ends it.
"use strict";
const readline = require("readline");
const { OPCUAClient, AttributeIds, TimestampsToReturn, ClientSubscription, ClientMonitoredItem } = require("node-opcua");

const args = process.argv.slice(2);
const options = {};
while (args.length && args[0].startsWith("--")) {
    const [key, value] = args.shift().slice(2).split("=");
    options[key] = Number(value);
}
const [url, ...nodes] = args;
let reconnects = 0, publishFaults = 0;
const perNode = {};
for (const id of nodes) perNode[id] = { changes: 0, statuses: {}, lastStatus: "", lastLength: -1, reads: {} };

function lengthOf(v) {
    if (v === null || v === undefined) return -1;
    if (typeof v === "string") return v.length;
    if (Array.isArray(v) || ArrayBuffer.isView(v)) return v.length;
    return 0;
}

async function main() {
    const max = options["max-message"];
    const client = OPCUAClient.create({
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 100, initialDelay: 100, maxDelay: 500 },
        transportSettings: { maxMessageSize: max, receiveBufferSize: 64 * 1024, maxChunkCount: Math.ceil(max / (64 * 1024)) + 1 },
    });
    client.on("connection_lost", () => ++reconnects);
    const lines = readline.createInterface({ input: process.stdin });
    const done = new Promise((resolve) => {
        lines.on("line", (line) => {
            if (line.trim() === "STOP") resolve();
            if (line.trim() === "REPORT") console.log(JSON.stringify({ reconnects, publishFaults, nodes: perNode }));
        });
        lines.on("close", resolve);
    });
    console.log("READY");
    await client.connect(url);
    const session = await client.createSession();
    const sub = ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedLifetimeCount: 1000, requestedMaxKeepAliveCount: 20,
        maxNotificationsPerPublish: 0, publishingEnabled: true,
    });
    sub.on("internal_error", () => ++publishFaults);
    for (const nodeId of nodes) {
        const mine = perNode[nodeId];
        const item = ClientMonitoredItem.create(sub, { nodeId, attributeId: AttributeIds.Value },
            { samplingInterval: 100, discardOldest: true, queueSize: 2 }, TimestampsToReturn.Both);
        item.on("changed", (dv) => {
            ++mine.changes;
            const name = dv.statusCode.name;
            mine.statuses[name] = (mine.statuses[name] || 0) + 1;
            mine.lastStatus = name;
            mine.lastLength = lengthOf(dv.value && dv.value.value);
        });
    }
    console.log("WATCHING");
    const reading = setInterval(async () => {
        try {
            const values = await session.read(nodes.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value })));
            values.forEach((dv, i) => {
                const reads = perNode[nodes[i]].reads;
                reads[dv.statusCode.name] = (reads[dv.statusCode.name] || 0) + 1;
            });
        } catch (e) {
            for (const id of nodes) perNode[id].reads["fault: " + String(e.message || e).slice(0, 80)] = 1;
        }
    }, 1000);
    await done;
    clearInterval(reading);
    try {
        await sub.terminate();
        await session.close();
        await client.disconnect();
    } catch (e) {}
    process.exit(0);
}

main().catch((e) => {
    console.log(JSON.stringify({ error: String(e), reconnects, publishFaults, nodes: perNode }));
    process.exit(1);
});
