// A node-opcua client that watches tags as a SCADA client does: one subscription (published every
// 100 ms) with a monitored item of queue 2 on every node named, until its standard input closes.
//
//   node opcua_watch.js [--max-message=<bytes>] [--queue=<n>] <endpoint url> <node id>...
//
// --max-message is the largest message it takes (told to the server in its hello, in chunks of
// 64 KiB); without it node-opcua's own settings hold. Prints "READY" once node-opcua is loaded,
// "WATCHING" once every item is made, and on a line "REPORT", and on a line "STOP" (or the end of
// its standard input, which ends it), one JSON line {"changes": n, "textBytes": n, "bad": n,
// "reconnects": n, "nodes": {id: {"changes": n, "good": n, "bad": n, "longest": n, "shortest": n, "lastGood": b, "lastLength": n, "lastEnd": s}}}: the data changes taken, the characters of the texts in them, the
// changes whose status was not good, the times the connection was lost, and each node's own (with
// the shortest text of a good change that was not empty, whether its last change was good, and the
// length and the last 16 characters of its last good text; "overflow": the good changes that
// came with the overflow bit, "lastStatus": its last change's status). Good is the status's
// severity: a good value with the overflow bit (values lost before it) is good.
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
let changes = 0, textBytes = 0, bad = 0, reconnects = 0;
const perNode = {};
let ended = false;

function report() {
    console.log(JSON.stringify({ changes, textBytes, bad, reconnects, nodes: perNode }));
}

async function main() {
    const settings = {
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 100, initialDelay: 100, maxDelay: 500 },
    };
    if (options["max-message"]) {
        settings.transportSettings = {
            maxMessageSize: options["max-message"],
            receiveBufferSize: 64 * 1024,
            maxChunkCount: Math.ceil(options["max-message"] / (64 * 1024)) + 1,
        };
    }
    const client = OPCUAClient.create(settings);
    client.on("connection_lost", () => ++reconnects);
    const lines = readline.createInterface({ input: process.stdin });
    const done = new Promise((resolve) => {
        lines.on("line", (line) => {
            if (line.trim() === "STOP") resolve();
            if (line.trim() === "REPORT") report();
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
    for (const nodeId of nodes) {
        const mine = perNode[nodeId] = { changes: 0, good: 0, bad: 0, longest: 0 };
        const item = ClientMonitoredItem.create(sub, { nodeId, attributeId: AttributeIds.Value },
            { samplingInterval: 100, discardOldest: true, queueSize: options.queue || 2 }, TimestampsToReturn.Both);
        item.on("changed", (dv) => {
            ++changes;
            ++mine.changes;
            // Good is the severity: a good value that tells of values lost before it (the
            // overflow bit, an info bit) is a good value.
            const good = (dv.statusCode.value >>> 30) === 0;
            if (good && dv.statusCode.value !== 0) mine.overflow = (mine.overflow || 0) + 1;
            mine.lastStatus = dv.statusCode.toString();
            const v = dv.value && dv.value.value;
            if (typeof v === "string") {
                textBytes += v.length;
                mine.longest = Math.max(mine.longest, v.length);
                if (good) {
                    if (v.length > 0) mine.shortest = Math.min(mine.shortest === undefined ? v.length : mine.shortest, v.length);
                    mine.lastLength = v.length;
                    mine.lastEnd = v.slice(-16);
                }
            }
            mine.lastGood = good;
            if (!good) {
                ++bad;
                ++mine.bad;
            } else {
                ++mine.good;
            }
        });
    }
    console.log("WATCHING");
    await done;
    ended = true;
    report();
    try {
        await sub.terminate();
        await session.close();
        await client.disconnect();
    } catch (e) {}
    process.exit(0);
}

main().catch((e) => {
    if (!ended) console.log(JSON.stringify({ error: String(e), changes, textBytes, bad, reconnects, nodes: perNode }));
    process.exit(1);
});
