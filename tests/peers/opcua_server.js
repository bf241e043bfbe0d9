// A node-opcua server for the OPC UA client tests and the benchmark: 127.0.0.1 only, security
// policy None, anonymous users and the user "operator" with the password "secret" (sent in plain
// text: there is no message security to protect it).
//
//   node opcua_server.js <port> <pki folder>
//
// Namespace 1 holds the folder "Peer" with variables of the basic types (node ids "ns=1;s=<name>");
// only "Setpoint" (Double) is writable. Prints "READY <endpoint url>" once it listens and serves
// until SIGTERM or until its standard input closes.
"use strict";
const path = require("path");
const {
    OPCUAServer, OPCUACertificateManager, Variant, VariantArrayType, DataType, SecurityPolicy, MessageSecurityMode,
    UserTokenPolicy, UserTokenType,
} = require("node-opcua");

async function main() {
    const port = parseInt(process.argv[2], 10);
    const pki = process.argv[3];
    const server = new OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        resourcePath: "/velquor/peer",
        serverCertificateManager: new OPCUACertificateManager({
            rootFolder: path.join(pki, "server"),
            automaticallyAcceptUnknownCertificate: true,
        }),
        userCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "user") }),
        securityPolicies: [SecurityPolicy.None],
        securityModes: [MessageSecurityMode.None],
        allowAnonymous: true,
        userManager: { isValidUser: (user, password) => user === "operator" && password === "secret" },
    });
    await server.initialize();
    // OPCUAServer does not pass allowUnsecurePassword on to its endpoints: offer the plain user
    // name token on the None endpoint here.
    for (const endpoint of server.endpoints) {
        for (const description of endpoint.endpointDescriptions()) {
            description.userIdentityTokens.push(new UserTokenPolicy({
                policyId: "username_unsecure", tokenType: UserTokenType.UserName, securityPolicyUri: null,
            }));
        }
    }
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Peer", nodeId: "s=Peer" });
    const constant = (name, dataType, value, extra = {}) =>
        ns.addVariable({
            componentOf: folder,
            browseName: name,
            nodeId: "s=" + name,
            dataType,
            accessLevel: "CurrentRead",
            userAccessLevel: "CurrentRead",
            value: new Variant({ dataType, value, ...extra }),
        });
    constant("Bool", DataType.Boolean, true);
    constant("Byte", DataType.Byte, 200);
    constant("Int16", DataType.Int16, -12);
    constant("UInt16", DataType.UInt16, 60000);
    constant("Int32", DataType.Int32, -123456);
    constant("UInt32", DataType.UInt32, 4000000000);
    constant("Int64", DataType.Int64, [0x7fff, 0xffffffff], { arrayType: VariantArrayType.Scalar });
    constant("Float", DataType.Float, 1.5);
    constant("Double", DataType.Double, 3.25);
    constant("String", DataType.String, "hello");
    constant("DateTime", DataType.DateTime, new Date(Date.UTC(2024, 4, 1, 12, 0, 0)));
    constant("ByteString", DataType.ByteString, Buffer.from([1, 2, 3]));
    ns.addVariable({
        componentOf: folder,
        browseName: "Int32Array",
        nodeId: "s=Int32Array",
        dataType: DataType.Int32,
        valueRank: 1,
        accessLevel: "CurrentRead",
        userAccessLevel: "CurrentRead",
        value: new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: new Int32Array([1, 2, 3]) }),
    });
    ns.addVariable({
        componentOf: folder,
        browseName: "Setpoint",
        nodeId: "s=Setpoint",
        dataType: DataType.Double,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        minimumSamplingInterval: 100,
        value: new Variant({ dataType: DataType.Double, value: 0 }),
    });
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
    process.stdin.resume();
}

main().catch((err) => {
    process.stderr.write("opcua_server.js: " + (err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
