// A node-opcua client for the OPC UA server tests, driven line by line: each line on standard
// input is a JSON command with an "id", answered by one JSON line with the same "id", "ok" and
// the result or "error". Data changes of subscriptions arrive as lines {"event": "change", ...}.
//
//   node opcua_client.js <pki folder>
//
// Commands (127.0.0.1 only, security policy None):
//   {"op": "connect", "url": ..., "user"?: ..., "password"?: ..., "transactionTimeout"?: ms}
//                                                (the requests' time-out, sent as their time-out hint)
//   {"op": "browse", "nodeId": ...}              -> references [{browseName, nodeId, nodeClass, referenceTypeId, typeDefinition}]
//   {"op": "translate", "path": "/Objects/2:Tags/2:A"}  -> nodeIds
//   {"op": "read", "nodeIds": [...], "attribute"?: "Value" | "DataType" | ...}  -> values [{statusCode, dataType, value}]
//   {"op": "write", "nodeId": ..., "dataType": "Double", "value": ..., "timeoutHint"?: ms}  -> statusCode, ms
//                                                (with timeoutHint: the request's own time-out, also
//                                                   under node-opcua's usual 5 s least; the answer's ms)
//   {"op": "writeMany", "items": [{"nodeId", "dataType", "value"}, ...]}  -> statusCodes (one request)
//   {"op": "subscribe", "nodeId": ..., "samplingInterval"?: 50, "queueSize"?: 10}
//                                                -> monitoredItemId; then change events (the subscription
//                                                   publishes every 100 ms)
//   {"op": "readLoop", "nodeIds": [...], "ms": ...}  -> reads, ms (one Read after another for that long)
//   {"op": "readValues", "nodeIds": [...], "ms": ...}  -> reads, ms, values (every distinct value
//                                                   read, one Read after another for that long)
//   {"op": "sample", "nodeIds": [...], "ms": ..., "everyMs"?: 5}
//                                                -> reads, ms, trueReads [per node: reads in which it was
//                                                   TRUE or non-zero], longestGapMs (one Read every everyMs)
//   {"op": "disconnect"}
// Prints "READY" once node-opcua is loaded; ends when its standard input closes or on SIGTERM.
"use strict";
const path = require("path");
const readline = require("readline");
const {
    OPCUAClient, OPCUACertificateManager, VariantArrayType, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, Variant,
    TimestampsToReturn, ClientSubscription, ClientMonitoredItem, UserTokenType, makeBrowsePath, NodeClass,
    coerceNodeId, ClientSecureChannelLayer, WriteRequest,
} = require("node-opcua");

const pki = process.argv[2];
let client = null;
let session = null;
let subscription = null;

function out(obj) {
    process.stdout.write(JSON.stringify(obj) + "\n");
}

function plain(value) {
    if (value === null || value === undefined) return null;
    if (value instanceof Date) return value.toISOString();
    if (Buffer.isBuffer(value)) return value.toString("hex");
    if (ArrayBuffer.isView(value)) return Array.from(value);
    if (Array.isArray(value)) return value.map(plain);
    if (typeof value === "object" && typeof value.toString === "function" && value.constructor &&
        value.constructor.name !== "Object") {
        if (typeof value.toJSON === "function") return value.toJSON();
        return value.toString();
    }
    return value;
}

function variantJson(v) {
    if (!v) return { dataType: "Null", value: null };
    let value = v.value;
    // [high, low] words; the high word of a negative Int64 is its two's complement.
    const words = (w) => {
        const high = v.dataType === DataType.Int64 && w[0] >= 2147483648 ? w[0] - 4294967296 : w[0];
        return high * 4294967296 + w[1];
    };
    if ((v.dataType === DataType.Int64 || v.dataType === DataType.UInt64) && Array.isArray(value)) {
        if (v.arrayType === 0) value = words(value);
        else value = value.map((w) => (Array.isArray(w) ? words(w) : w));
    }
    return { dataType: DataType[v.dataType], arrayType: v.arrayType, value: plain(value) };
}

async function run(cmd) {
    switch (cmd.op) {
    case "connect": {
        client = OPCUAClient.create({
            applicationName: "velquor-test-client",
            securityMode: MessageSecurityMode.None,
            securityPolicy: SecurityPolicy.None,
            endpointMustExist: false,
            keepSessionAlive: false,
            connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
            ...(cmd.transactionTimeout ? { defaultTransactionTimeout: cmd.transactionTimeout } : {}),
            clientCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "client") }),
        });
        await client.connect(cmd.url);
        const identity = cmd.user
            ? { type: UserTokenType.UserName, userName: cmd.user, password: cmd.password }
            : { type: UserTokenType.Anonymous };
        try {
            session = await client.createSession(identity);
        } catch (err) {
            await client.disconnect();
            client = null;
            throw err;
        }
        return {};
    }
    case "browse": {
        const result = await session.browse(cmd.nodeId);
        if (result.statusCode.isNotGood()) throw new Error(result.statusCode.toString());
        return {
            references: result.references.map((r) => ({
                browseName: r.browseName.toString(),
                nodeId: r.nodeId.toString(),
                nodeClass: NodeClass[r.nodeClass],
                referenceTypeId: r.referenceTypeId.toString(),
                typeDefinition: r.typeDefinition.toString(),
            })),
        };
    }
    case "translate": {
        const result = await session.translateBrowsePath(makeBrowsePath("RootFolder", cmd.path));
        return {
            statusCode: result.statusCode.name,
            nodeIds: (result.targets || []).map((t) => t.targetId.toString()),
        };
    }
    case "read": {
        const attributeId = AttributeIds[cmd.attribute || "Value"];
        const values = await session.read(cmd.nodeIds.map((nodeId) => ({ nodeId, attributeId })), 0);
        return {
            values: values.map((dv) => ({ statusCode: dv.statusCode.name, ...variantJson(dv.value) })),
        };
    }
    case "write": {
        const dataType = DataType[cmd.dataType];
        let value = cmd.value;
        if (dataType === DataType.DateTime) value = new Date(value);
        const nodeToWrite = {
            nodeId: cmd.nodeId,
            attributeId: AttributeIds.Value,
            value: { value: new Variant(Array.isArray(value) ? { dataType, arrayType: VariantArrayType.Array, value } : { dataType, value }) },
        };
        if (cmd.timeoutHint) {
            // node-opcua raises any request time-out under its least (5 s) to that least, on the
            // wire and for its own wait: a client of a shorter time-out is one without it.
            ClientSecureChannelLayer.minTransactionTimeout = Math.min(ClientSecureChannelLayer.minTransactionTimeout, cmd.timeoutHint);
            const request = new WriteRequest({ requestHeader: { timeoutHint: cmd.timeoutHint }, nodesToWrite: [nodeToWrite] });
            const started = Date.now();
            const response = await new Promise((resolve, reject) =>
                session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r))));
            return { statusCode: response.results[0].name, ms: Date.now() - started };
        }
        const statusCode = await session.write(nodeToWrite);
        return { statusCode: statusCode.name };
    }
    case "writeMany": {
        const statusCodes = await session.write(cmd.items.map((it) => ({
            nodeId: it.nodeId,
            attributeId: AttributeIds.Value,
            value: { value: new Variant({ dataType: DataType[it.dataType], value: it.value }) },
        })));
        return { statusCodes: statusCodes.map((s) => s.name) };
    }
    case "subscribe": {
        if (!subscription) {
            subscription = ClientSubscription.create(session, {
                requestedPublishingInterval: 100,
                requestedLifetimeCount: 100,
                requestedMaxKeepAliveCount: 10,
                maxNotificationsPerPublish: 0,
                publishingEnabled: true,
                priority: 1,
            });
            await new Promise((resolve, reject) => {
                subscription.once("started", resolve);
                subscription.once("internal_error", reject);
            });
        }
        const item = ClientMonitoredItem.create(
            subscription,
            { nodeId: coerceNodeId(cmd.nodeId), attributeId: AttributeIds.Value },
            {
                samplingInterval: cmd.samplingInterval === undefined ? 50 : cmd.samplingInterval,
                discardOldest: true,
                queueSize: cmd.queueSize === undefined ? 10 : cmd.queueSize,
            },
            TimestampsToReturn.Both);
        item.on("changed", (dv) => out({ event: "change", nodeId: cmd.nodeId, statusCode: dv.statusCode.name, ...variantJson(dv.value) }));
        await new Promise((resolve, reject) => {
            item.once("initialized", resolve);
            item.once("err", (message) => reject(new Error(message)));
        });
        return { monitoredItemId: item.monitoredItemId };
    }
    case "readLoop": {
        const items = cmd.nodeIds.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
        const start = Date.now();
        let reads = 0;
        while (Date.now() - start < cmd.ms) {
            const values = await session.read(items, 0);
            if (values[0].statusCode.isNotGood()) throw new Error(values[0].statusCode.toString());
            ++reads;
        }
        return { reads, ms: Date.now() - start };
    }
    case "readValues": {
        // Every value read, each once: one Read after another for that long.
        const items = cmd.nodeIds.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
        const start = Date.now();
        const seen = new Map();
        let reads = 0;
        while (Date.now() - start < cmd.ms) {
            const values = await session.read(items, 0);
            values.forEach((dv) => {
                const v = { statusCode: dv.statusCode.name, ...variantJson(dv.value) };
                seen.set(JSON.stringify(v), v);
            });
            ++reads;
        }
        return { reads, ms: Date.now() - start, values: [...seen.values()] };
    }
    case "sample": {
        const items = cmd.nodeIds.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
        const every = cmd.everyMs || 5;
        const start = Date.now();
        const trueReads = cmd.nodeIds.map(() => 0);
        let reads = 0, last = start, longestGapMs = 0;
        while (Date.now() - start < cmd.ms) {
            const values = await session.read(items, 0);
            values.forEach((v, i) => {
                if (v.statusCode.isNotGood()) throw new Error(cmd.nodeIds[i] + ": " + v.statusCode.toString());
                if (v.value && v.value.value) ++trueReads[i];
            });
            ++reads;
            const now = Date.now();
            longestGapMs = Math.max(longestGapMs, now - last);
            last = now;
            const wait = every - (Date.now() - now);
            if (wait > 0) await new Promise((r) => setTimeout(r, wait));
        }
        return { reads, ms: Date.now() - start, trueReads, longestGapMs };
    }
    case "disconnect": {
        if (subscription) await subscription.terminate();
        subscription = null;
        if (session) await session.close();
        session = null;
        if (client) await client.disconnect();
        client = null;
        return {};
    }
    default:
        throw new Error("unknown op " + cmd.op);
    }
}

async function shutdown() {
    try {
        if (client) await client.disconnect();
    } finally {
        process.exit(0);
    }
}

const lines = readline.createInterface({ input: process.stdin });
let queue = Promise.resolve();
lines.on("line", (line) => {
    if (!line.trim()) return;
    let cmd;
    try {
        cmd = JSON.parse(line);
    } catch (err) {
        out({ ok: false, error: "not JSON: " + line });
        return;
    }
    // One command at a time, in order.
    queue = queue.then(() => run(cmd).then(
        (result) => out({ id: cmd.id, ok: true, ...result }),
        (err) => out({ id: cmd.id, ok: false, error: String(err && err.message ? err.message : err) })));
});
lines.on("close", shutdown);
process.on("SIGTERM", shutdown);
process.stdout.write("READY\n");
