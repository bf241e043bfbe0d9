// A node-opcua server for the OPC UA driver's tests and benchmark: 127.0.0.1 only, security policy
// None, anonymous users.
//
//   node opcua_driver_server.js <port> <pki folder> [<bulk count>]
//
// Namespace 1 holds writable variables of ordinary types, node ids "ns=1;s=<name>": Bool (false),
// Byte (7), Int16 (-12), UInt16 (60000), Int32 (-123456), Int64 (5), Float (1.5), Double (3.25),
// String ("hello"), Int32Array ([1, 2, 3]), "Semi;colon" (String "semi"), "ReadOnly" (Int32 1,
// not writable), DateTime (2026-05-01T12:34:56.789Z), DoubleArray ([0.5, 1.5, 2.5]), BoolArray
// ([true, false]), StringArray (["a", "b"]), SmallIntArray (Int32 [1, 300, -2]), WideIntArray (Int32
// [100000, -5, 7]), UInt32Array ([1, 4000000000, 3]), HugeDoubleArray ([1e39, 0, 0]), WholeDoubleArray
// ([1.0, 2.0, 3.0]); and "Bulk0" ... "Bulk<n-1>" (Int32 i) for the cycle benchmark. Prints
// "READY <endpoint url>" once it listens and serves until SIGTERM or until its standard input closes.
// A line "RESET" on its standard input gives every variable its first value back; it answers "RESET".
// "Spell0" ... "Spell39" (Int32 100 + k) answer every read with the status code a line
// "SPELL <k> <code>" gives them (0: their value, Good); "READS <k>" answers "READS <k> <n>", the
// reads of Spell<k> so far. "WriteTimesOut" (Int32 0) answers every write with BadTimeout at once,
// as a server whose device behind it took too long. "WriteRefused" (Int32 0) answers every write
// with the status code a line "WRITESTATUS <code>" gives it (0: Good, and the value is taken);
// it answers "WRITESTATUS". "RowM1", "RowM2" (Boolean) and "RowK", "RowH", "RowP" (Int16, all 0 at the
// start) keep what was asked of them in the order it came: a line "ASKED" answers "ASKED " and
// the reads ("R <name>") and writes ("W <name> <value>", a Boolean as 0 or 1) so far, with commas
// between them. "When" (DateTime 2026-05-01T12:34:56.789Z) and "WhenArray" (DateTime [that, that])
// take the instant a line "WHEN <ISO text>" gives them ("null": OPC UA's null DateTime,
// 1601-01-01T00:00:00Z, in "When" and in the first element of "WhenArray"); it answers "WHEN".
// "Empty" (Int32 4) answers every read Good with no value at all while a line "EMPTY 1" holds
// ("EMPTY 0": its value again); it answers "EMPTY". "WordInt32", "WordInt16", "WordUInt16" (0)
// and "WordInt32Array", "WordInt16Array", "WordUInt16Array" (three 0s) take the words a line
// "WORDS <Int32|Int16|UInt16> <single> <a0> <a1> <a2>" gives them, each as the type holds it
// (-1 in a UInt16 is 65535); it answers "WORDS <kind>". "HELD <kind>" answers "HELD <kind>" and
// the single word and the array's three as the nodes hold them.
"use strict";
const path = require("path");
const readline = require("readline");
const { OPCUAServer, OPCUACertificateManager, Variant, VariantArrayType, DataType, DataValue, SecurityPolicy, MessageSecurityMode,
    StatusCodes } = require("node-opcua");
const { coerceStatusCode } = require("node-opcua-status-code");

async function main() {
    const port = parseInt(process.argv[2], 10);
    const pki = process.argv[3];
    const bulk = parseInt(process.argv[4] || "0", 10);
    const server = new OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        resourcePath: "/velquor/driver",
        serverCertificateManager: new OPCUACertificateManager({
            rootFolder: path.join(pki, "server"),
            automaticallyAcceptUnknownCertificate: true,
        }),
        userCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "user") }),
        securityPolicies: [SecurityPolicy.None],
        securityModes: [MessageSecurityMode.None],
        allowAnonymous: true,
        // The link-fault rows run side by side, a session each, and a session left behind a
        // proxy that holds its replies lives on until it times out: more than the default ten.
        maxAllowedSessionNumber: 50,
        maxConnectionsPerEndpoint: 50,
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Driver", nodeId: "s=Driver" });
    const firstValues = [];
    const variable = (name, dataType, value, options = {}) => {
        const variant = () =>
            new Variant({
                dataType,
                value,
                arrayType: options.array ? VariantArrayType.Array : VariantArrayType.Scalar,
            });
        const node = ns.addVariable({
            componentOf: folder,
            browseName: name,
            nodeId: "s=" + name,
            dataType,
            valueRank: options.array ? 1 : -1,
            accessLevel: options.readOnly ? "CurrentRead" : "CurrentRead | CurrentWrite",
            userAccessLevel: options.readOnly ? "CurrentRead" : "CurrentRead | CurrentWrite",
            minimumSamplingInterval: 100,
            value: variant(),
        });
        firstValues.push([node, variant]);
        return node;
    };
    variable("Bool", DataType.Boolean, false);
    variable("Byte", DataType.Byte, 7);
    variable("Int16", DataType.Int16, -12);
    variable("UInt16", DataType.UInt16, 60000);
    variable("Int32", DataType.Int32, -123456);
    variable("Int64", DataType.Int64, [0, 5]);
    variable("Float", DataType.Float, 1.5);
    variable("Double", DataType.Double, 3.25);
    variable("String", DataType.String, "hello");
    variable("Int32Array", DataType.Int32, new Int32Array([1, 2, 3]), { array: true });
    variable("Semi;colon", DataType.String, "semi");
    variable("ReadOnly", DataType.Int32, 1, { readOnly: true });
    variable("Spare", DataType.Int32, 9);
    variable("Spare2", DataType.Int32, 11);
    variable("Spare3", DataType.Int32, 13);
    variable("DateTime", DataType.DateTime, new Date("2026-05-01T12:34:56.789Z"));
    variable("DoubleArray", DataType.Double, new Float64Array([0.5, 1.5, 2.5]), { array: true });
    variable("BoolArray", DataType.Boolean, [true, false], { array: true });
    variable("StringArray", DataType.String, ["a", "b"], { array: true });
    variable("SmallIntArray", DataType.Int32, new Int32Array([1, 300, -2]), { array: true });
    variable("WideIntArray", DataType.Int32, new Int32Array([100000, -5, 7]), { array: true });
    variable("UInt32Array", DataType.UInt32, new Uint32Array([1, 4000000000, 3]), { array: true });
    variable("HugeDoubleArray", DataType.Double, new Float64Array([1e39, 0, 0]), { array: true });
    variable("WholeDoubleArray", DataType.Double, new Float64Array([1, 2, 3]), { array: true });
    for (let i = 0; i < bulk; ++i) variable("Bulk" + i, DataType.Int32, i);
    // Whole words of three integer types, a single one and an array of three each.
    const wordTypes = { Int32: [DataType.Int32, Int32Array], Int16: [DataType.Int16, Int16Array], UInt16: [DataType.UInt16, Uint16Array] };
    const wordNodes = {};
    for (const [kind, [dataType, ArrayOf]] of Object.entries(wordTypes)) {
        wordNodes[kind] = {
            dataType,
            ArrayOf,
            single: variable("Word" + kind, dataType, 0),
            array: variable("Word" + kind + "Array", dataType, new ArrayOf([0, 0, 0]), { array: true }),
        };
    }
    const firstWhen = new Date("2026-05-01T12:34:56.789Z");
    let when = firstWhen;
    let whenArray = [firstWhen, firstWhen];
    const nullDate = new Date(Date.UTC(1601, 0, 1));
    for (const [name, array] of [["When", false], ["WhenArray", true]]) {
        ns.addVariable({
            componentOf: folder,
            browseName: name,
            nodeId: "s=" + name,
            dataType: DataType.DateTime,
            valueRank: array ? 1 : -1,
            accessLevel: "CurrentRead",
            userAccessLevel: "CurrentRead",
            value: {
                get: () => array
                    ? new Variant({ dataType: DataType.DateTime, arrayType: VariantArrayType.Array, value: whenArray })
                    : new Variant({ dataType: DataType.DateTime, value: when }),
            },
        });
    }
    let empty = false;
    ns.addVariable({
        componentOf: folder,
        browseName: "Empty",
        nodeId: "s=Empty",
        dataType: DataType.Int32,
        accessLevel: "CurrentRead",
        userAccessLevel: "CurrentRead",
        value: {
            get: () => (empty ? new Variant({ dataType: DataType.Null }) : new Variant({ dataType: DataType.Int32, value: 4 })),
        },
    });
    ns.addVariable({
        componentOf: folder,
        browseName: "WriteTimesOut",
        nodeId: "s=WriteTimesOut",
        dataType: DataType.Int32,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Int32, value: 0 }),
            set: () => StatusCodes.BadTimeout,
        },
    });
    let writeStatus = 0;
    let refusedValue = 0;
    ns.addVariable({
        componentOf: folder,
        browseName: "WriteRefused",
        nodeId: "s=WriteRefused",
        dataType: DataType.Int32,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.Int32, value: refusedValue }),
            set: (variant) => {
                if (writeStatus !== 0) return coerceStatusCode(writeStatus);
                refusedValue = variant.value;
                return StatusCodes.Good;
            },
        },
    });
    const asked = [];
    const rowValues = {};
    for (const [name, dataType] of [["RowM1", DataType.Boolean], ["RowM2", DataType.Boolean], ["RowK", DataType.Int16], ["RowH", DataType.Int16], ["RowP", DataType.Int16]]) {
        rowValues[name] = dataType === DataType.Boolean ? false : 0;
        ns.addVariable({
            componentOf: folder,
            browseName: name,
            nodeId: "s=" + name,
            dataType,
            accessLevel: "CurrentRead | CurrentWrite",
            userAccessLevel: "CurrentRead | CurrentWrite",
            value: {
                get: () => {
                    asked.push("R " + name);
                    return new Variant({ dataType, value: rowValues[name] });
                },
                set: (variant) => {
                    rowValues[name] = variant.value;
                    asked.push("W " + name + " " + Number(variant.value));
                    return StatusCodes.Good;
                },
            },
        });
    }
    const spells = [];
    for (let k = 0; k < 40; ++k) {
        const spell = { code: 0, reads: 0 };
        spells.push(spell);
        ns.addVariable({
            componentOf: folder,
            browseName: "Spell" + k,
            nodeId: "s=Spell" + k,
            dataType: DataType.Int32,
            accessLevel: "CurrentRead",
            userAccessLevel: "CurrentRead",
            value: {
                timestamped_get: () => {
                    ++spell.reads;
                    const now = new Date();
                    if (spell.code !== 0)
                        return new DataValue({ statusCode: coerceStatusCode(spell.code), sourceTimestamp: now, serverTimestamp: now });
                    return new DataValue({
                        value: new Variant({ dataType: DataType.Int32, value: 100 + k }),
                        statusCode: StatusCodes.Good,
                        sourceTimestamp: now,
                        serverTimestamp: now,
                    });
                },
            },
        });
    }

    await server.start();
    process.stdout.write("READY " + server.getEndpointUrl() + "\n");

    let stopping = false;
    const stop = async () => {
        if (stopping) return;
        stopping = true;
        try {
            await server.shutdown(0);
        } finally {
            process.exit(0);
        }
    };
    process.on("SIGTERM", stop);
    process.stdin.on("end", stop);
    readline.createInterface({ input: process.stdin }).on("line", (line) => {
        const words = line.trim().split(/\s+/);
        if (words[0] === "SPELL" && spells[+words[1]]) {
            spells[+words[1]].code = Number(words[2]) >>> 0;
            process.stdout.write("SPELL " + words[1] + "\n");
            return;
        }
        if (words[0] === "WORDS" && wordNodes[words[1]]) {
            // The single word, then the array's three, each as the node's type holds it.
            const w = wordNodes[words[1]];
            const held = new w.ArrayOf(words.slice(2, 6).map(Number));
            w.single.setValueFromSource(new Variant({ dataType: w.dataType, value: held[0] }));
            w.array.setValueFromSource(new Variant({ dataType: w.dataType, arrayType: VariantArrayType.Array,
                value: new w.ArrayOf(held.slice(1, 4)) }));
            process.stdout.write("WORDS " + words[1] + "\n");
            return;
        }
        if (words[0] === "HELD" && wordNodes[words[1]]) {
            const w = wordNodes[words[1]];
            const list = Array.from(w.array.readValue().value.value);
            process.stdout.write("HELD " + words[1] + " " + [w.single.readValue().value.value, ...list].join(" ") + "\n");
            return;
        }
        if (words[0] === "ASKED") {
            process.stdout.write("ASKED " + asked.join(",") + "\n");
            return;
        }
        if (words[0] === "WRITESTATUS") {
            writeStatus = Number(words[1]) >>> 0;
            process.stdout.write("WRITESTATUS\n");
            return;
        }
        if (words[0] === "WHEN") {
            const at = words[1] === "null" ? nullDate : new Date(words[1]);
            when = at;
            whenArray = [at, firstWhen];
            process.stdout.write("WHEN\n");
            return;
        }
        if (words[0] === "EMPTY") {
            empty = words[1] === "1";
            process.stdout.write("EMPTY\n");
            return;
        }
        if (words[0] === "READS" && spells[+words[1]]) {
            process.stdout.write("READS " + words[1] + " " + spells[+words[1]].reads + "\n");
            return;
        }
        if (line.trim() !== "RESET") return;
        for (const [node, variant] of firstValues) node.setValueFromSource(variant());
        when = firstWhen;
        whenArray = [firstWhen, firstWhen];
        empty = false;
        process.stdout.write("RESET\n");
    });
}

main().catch((err) => {
    process.stderr.write("opcua_driver_server.js: " + (err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
