// The studio link routes against a stand-in for the studio's label bridge on 127.0.0.1.
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "label_engine/plc/hmi.h"
#include "peers/bridge_peer.h"
#include "support/studio_stand_in.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// A fake studio bridge answers canned replies here, and the tests drive the server's studio routes
// against three situations: no studio at all, a studio whose bridge has closed, and a live one.
// Requests go from the test client through the API server to this function, which picks its reply
// from the token, the path and, for a project, the body. The fixture empties the in-process tag
// provider and redirects LOCALAPPDATA, so what each test puts in the environment or the discovery
// file decides which studio is found.
BridgePeer::Answer studio(const BridgePeer::Request& r) {
    if (r.token != "bridge-secret") return {403, R"({"detail": "bad bridge token"})"};
    if (r.target == "/tags") return {200, R"({"tags": [{"name": "Lot", "data_type": "STRING", "value": "A1"}]})"};
    if (r.target == "/label-project" && r.method == "GET")
        return {200, R"({"assigned": true, "name": "Pallet", "from_file": false, "running": true, "print_count": 4, "last_error": null})"};
    // GET was answered above, so this branch takes both the save and the remove, which differ only
    // in their body.
    if (r.target == "/label-project") {
        const Json body = json_loads(r.body);
        // A remove request carries no name, and a missing key must not be looked up in a const
        // Json, hence contains first.
        if (body.contains("name") && body["name"] == "Refused") return {400, R"({"detail": "No studio project is open"})"};
        return {200, R"({"ok": true})"};
    }
    return {404, R"({"detail": "not found"})"};
}

class VornelStudioRoutes : public ::testing::Test {
protected:
    // The initializer reads s.dir, so s has to stay declared before local: members are built in
    // declaration order.
    VornelStudioRoutes() : local("LOCALAPPDATA", (s.dir / "appdata").c_str()) { label::hmi::set_provider({}, {}); }
    ApiServer s;
    ScopedEnv local;
};

}  // namespace

TEST_F(VornelStudioRoutes, WithoutAStudio) {
    ScopedEnv url(label::hmi::ENV_URL, nullptr), token(label::hmi::ENV_TOKEN, nullptr);
    Reply r = s.get("/api/hmi/tags");
    // Reading without a studio is a normal state and answers 200 with available false; the two
    // changes below answer 400 instead.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"available":false,"project":"","tags":[]})");
    EXPECT_EQ(s.get("/api/hmi/label-project").body, R"({"available":false,"assigned":false})");
    r = s.post("/api/hmi/label-project", {{"name", "P"}, {"project", {{"printer_type", "zebra"}, {"spec", {{"width_mm", 50}, {"height_mm", 30}}}}}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "HMI project tags need Velquor Studio (Dev Tool or Runtime) running on this PC — none found");
    EXPECT_EQ(s.send("POST", "/api/hmi/label-project/remove").status, 400);
}

TEST_F(VornelStudioRoutes, StudioThatHasGone) {
    // A running studio's discovery file whose bridge has closed.
    const StudioStandIn running(s.dir / "bin");
    std::uint16_t port;
    {
        // The inner scope closes the peer at its end, which leaves a port number that was real but
        // no longer has this listener.
        BridgePeer gone(studio);
        port = static_cast<std::uint16_t>(std::stoi(gone.url().substr(gone.url().rfind(':') + 1)));
    }
    ScopedEnv url(label::hmi::ENV_URL, nullptr), token(label::hmi::ENV_TOKEN, nullptr);
    write_file(label::hmi::discovery_path(),
               json_dumps(running.named_in(Json{{"url", "http://127.0.0.1:" + std::to_string(port)}, {"token", "bridge-secret"}})));
    const std::string prefix = "Velquor Studio / Runtime is not reachable (is it running?): ";
    Reply r = s.get("/api/hmi/tags");
    EXPECT_EQ(r.json()["available"], false);
    // Only the start is compared, since rfind from position 0 yields 0 just when the text begins
    // with the prefix; the connection error after it may vary.
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind(prefix, 0), 0u) << r.body;
    r = s.get("/api/hmi/label-project");
    EXPECT_EQ(r.json()["assigned"], false);
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind(prefix, 0), 0u);
    r = s.post("/api/hmi/label-project", {{"name", "P"}, {"project", {{"printer_type", "zebra"}, {"spec", {{"width_mm", 50}, {"height_mm", 30}}}}}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail().get<std::string>().rfind(prefix, 0), 0u);
}

TEST_F(VornelStudioRoutes, WithTheStudio) {
    BridgePeer peer(studio);
    ScopedEnv url(label::hmi::ENV_URL, peer.url().c_str()), token(label::hmi::ENV_TOKEN, "bridge-secret");
    EXPECT_EQ(s.get("/api/hmi/tags").body,
              R"({"available":true,"project":"","tags":[{"name":"Lot","data_type":"STRING","value":"A1"}]})");
    EXPECT_EQ(s.get("/api/hmi/label-project").body,
              R"({"available":true,"assigned":true,"name":"Pallet","from_file":false,"running":true,"print_count":4,"last_error":null})");

    // The project goes without null fields, except inside the label spec.
    const Json project{{"printer_type", "zebra"},
                       {"spec", {{"width_mm", 50}, {"height_mm", 30}, {"speed", nullptr}}},
                       {"connection", {{"mode", "network"}, {"host", "10.1.1.5"}, {"port", nullptr}}},
                       {"plc", nullptr}};
    Reply r = s.post("/api/hmi/label-project", {{"name", "Pallet"}, {"project", project}, {"extra", 1}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    auto reqs = peer.requests();
    // back() on an empty vector is undefined, so the test stops here if nothing reached the
    // bridge.
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().method, "POST");
    // Parsing and dumping again removes differences in spacing. The null port and plc are gone,
    // the null speed in the spec stays, and the unknown "extra" field is not passed on.
    EXPECT_EQ(json_loads(reqs.back().body).dump(),
              R"({"name":"Pallet","project":{"printer_type":"zebra","spec":{"width_mm":50,"height_mm":30,"speed":null},)"
              R"("connection":{"mode":"network","host":"10.1.1.5"}}})");

    r = s.post("/api/hmi/label-project", {{"name", "Refused"}, {"project", project}});
    EXPECT_EQ(r.status, 400);
    // The bridge's own status and detail reach the client unchanged.
    EXPECT_EQ(r.detail(), "No studio project is open");

    r = s.send("POST", "/api/hmi/label-project/remove");
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    // Removal has its own route here but travels to the bridge as a body with a remove flag.
    EXPECT_EQ(json_loads(peer.requests().back().body), (Json{{"remove", true}}));
}
