// A node-opcua client that watches tags as a SCADA client does: one subscription (published every
// 100 ms) with a monitored item of queue 2 on every node named, until its standard input closes.
//
//   node opcua_watch.js <endpoint url> <node id>...
//
// Prints "READY" once node-opcua is loaded, "WATCHING" once every item is made, and on a line
// "STOP" (or the end of its standard input) one JSON line {"changes": n, "textBytes": n, "bad": n}: the data changes
// taken, the characters of the texts in them and the changes whose status was not good.
"use strict";
const readline = require("readline");
const { OPCUAClient, AttributeIds, TimestampsToReturn, ClientSubscription, ClientMonitoredItem } = require("node-opcua");

const [url, ...nodes] = process.argv.slice(2);
let changes = 0, textBytes = 0, bad = 0;
let ended = false;

async function main() {
    const client = OPCUAClient.create({
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 100, initialDelay: 100, maxDelay: 500 },
    });
    const lines = readline.createInterface({ input: process.stdin });
    const done = new Promise((resolve) => {
        lines.on("line", (line) => { if (line.trim() === "STOP") resolve(); });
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
        const item = ClientMonitoredItem.create(sub, { nodeId, attributeId: AttributeIds.Value },
            { samplingInterval: 100, discardOldest: true, queueSize: 2 }, TimestampsToReturn.Both);
        item.on("changed", (dv) => {
            ++changes;
            const v = dv.value && dv.value.value;
            if (typeof v === "string") textBytes += v.length;
            if (!dv.statusCode.isGood()) ++bad;
        });
    }
    console.log("WATCHING");
    await done;
    ended = true;
    console.log(JSON.stringify({ changes, textBytes, bad }));
    try {
        await sub.terminate();
        await session.close();
        await client.disconnect();
    } catch (e) {}
    process.exit(0);
}

main().catch((e) => {
    if (!ended) console.log(JSON.stringify({ error: String(e), changes, textBytes, bad }));
    process.exit(1);
});
