// node-opcua clients in one process, each watching tags as a SCADA client does: one subscription
// (published every 100 ms) with a monitored item (sampled every 100 ms, queue 10) on every node
// named. The last node named is a counter: how long each client waited for its next change is
// measured at the client, as a user sees it.
//
//   node opcua_counter_watch.js [--clients=<n>] <endpoint url> <node id>... <counter node id>
//
// Prints "READY" once node-opcua is loaded and "WATCHING" once every client's items are made. On
// a line "MARK" each client's longest wait starts again from then; on a line "REPORT" it prints
// one JSON line {"clients": [{"longestGapMs": n, "longestLateMs": n, "counter": n, "advance": n,
// "texts": n, "textBytes": n, "bad": n, "reconnects": n, "lastCounter": n}]}: the longest time
// since the mark without a change of the counter (up to now), the longest a change of it came
// after its source time, the counter's changes since the mark and how far it counted meanwhile,
// the texts' changes and their characters, the changes whose status was not good (by severity: a
// good value with the overflow bit is good), the connections lost, and the counter's last value.
"use strict";
const readline = require("readline");
const { OPCUAClient, AttributeIds, TimestampsToReturn, ClientSubscription, ClientMonitoredItem } = require("node-opcua");

const args = process.argv.slice(2);
const options = { clients: 1 };
while (args.length && args[0].startsWith("--")) {
    const [key, value] = args.shift().slice(2).split("=");
    options[key] = Number(value);
}
const [url, ...nodes] = args;
const counterNode = nodes[nodes.length - 1];
const clients = [];

function mark(c) {
    const now = Date.now();
    Object.assign(c, { markedAt: now, lastAt: now, longestGapMs: 0, longestLateMs: 0, counter: 0, texts: 0, textBytes: 0, bad: 0,
        counterAtMark: c.lastCounter });
}

function report() {
    const now = Date.now();
    console.log(JSON.stringify({
        clients: clients.map((c) => ({
            longestGapMs: Math.max(c.longestGapMs, now - c.lastAt), longestLateMs: c.longestLateMs, counter: c.counter,
            advance: c.lastCounter !== null && c.counterAtMark !== null ? c.lastCounter - c.counterAtMark : 0, texts: c.texts,
            textBytes: c.textBytes, bad: c.bad, reconnects: c.reconnects, lastCounter: c.lastCounter,
        })),
    }));
}

async function one() {
    const c = { reconnects: 0, lastCounter: null, counterAtMark: null };
    mark(c);
    clients.push(c);
    const client = OPCUAClient.create({
        endpointMustExist: false, requestedSessionTimeout: 600000,
        connectionStrategy: { maxRetry: 100, initialDelay: 100, maxDelay: 500 },
    });
    client.on("connection_lost", () => ++c.reconnects);
    await client.connect(url);
    const session = await client.createSession();
    const sub = ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedLifetimeCount: 6000, requestedMaxKeepAliveCount: 20,
        maxNotificationsPerPublish: 0, publishingEnabled: true,
    });
    for (const nodeId of nodes) {
        const item = ClientMonitoredItem.create(sub, { nodeId, attributeId: AttributeIds.Value },
            { samplingInterval: 100, discardOldest: true, queueSize: 10 }, TimestampsToReturn.Both);
        item.on("changed", (dv) => {
            if ((dv.statusCode.value >>> 30) !== 0) {
                ++c.bad;
                return;
            }
            let v = dv.value && dv.value.value;
            if (nodeId === counterNode) {
                const now = Date.now();
                c.longestGapMs = Math.max(c.longestGapMs, now - c.lastAt);
                if (dv.sourceTimestamp) c.longestLateMs = Math.max(c.longestLateMs, now - dv.sourceTimestamp.getTime());
                c.lastAt = now;
                ++c.counter;
                // A 64-bit integer comes as [high, low].
                if (Array.isArray(v)) v = v[0] * 4294967296 + v[1];
                c.lastCounter = v;
            } else {
                ++c.texts;
                if (typeof v === "string") c.textBytes += v.length;
            }
        });
    }
}

async function main() {
    const lines = readline.createInterface({ input: process.stdin });
    lines.on("line", (line) => {
        if (line.trim() === "MARK") clients.forEach(mark);
        if (line.trim() === "REPORT") report();
    });
    lines.on("close", () => process.exit(0));
    console.log("READY");
    // The first makes the process's certificate; the others use it.
    await one();
    const made = [];
    for (let i = 1; i < options.clients; ++i) made.push(one());
    await Promise.all(made);
    console.log("WATCHING");
}

main().catch((e) => {
    console.log(JSON.stringify({ error: String(e) }));
    process.exit(1);
});
