// The frame of the label program's API: routing, the page under /ui, the no-cache layer, errors,
// request models, the cross-origin layer and the checks that keep other pages and users out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "backend/models.h"
#include "peers/printer_peer.h"
#include "backend/api_client.h"
#include "support/raw_http.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;
using velquor::backend::VornelApi;

namespace {

// A 422 reply carries a list in "detail", one entry for each problem, with its place, message and
// type.
Json body_problems(const Reply& r) { return r.json().at("detail"); }

// Keeps the order of the reply, so comparing with a full list checks the number and order of
// problems as well as their places.
std::vector<Json> locs(const Reply& r) {
    std::vector<Json> out;
    for (const auto& p : body_problems(r)) out.push_back(p.at("loc"));
    return out;
}

// A small label spec that the API accepts, so a refusal in a test that uses it comes from
// something else.
Json label() {
    return Json{{"width_mm", 50},
                {"height_mm", 30},
                {"elements", {{{"type", "text"}, {"x_mm", 2}, {"y_mm", 3}, {"text", "Lot {{lot}}"}}}}};
}

}  // namespace

TEST(VornelApiFrame, RoutingAnswersUnknownPathsAndMethods) {
    ApiServer s;
    Reply r = s.get("/api/nothing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.detail(), "Not Found");
    // The page lives under /ui only; the root has nothing to serve.
    r = s.get("/");
    EXPECT_EQ(r.status, 404);

    // The path is known but the method is not, which gives 405 instead of 404, and Allow lists the
    // methods the path does take.
    r = s.send("PUT", "/api/projects/Pallet");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "GET, POST, DELETE");
    EXPECT_EQ(s.send("DELETE", "/api/hmi/label-project").status, 405);
    EXPECT_EQ(s.get("/api/heartbeat").status, 405);
    // Below /ui only GET and HEAD are served.
    EXPECT_EQ(s.send("POST", "/ui/app.js").status, 405);
    EXPECT_EQ(s.send("DELETE", "/ui/").status, 405);
}

TEST(VornelApiFrame, IndexPageIsStampedAndNeverCached) {
    ApiServer s;
    write_file(s.dir / "frontend" / "index.html",
               "<link href=\"style.css\"><script src=\"app.js\"></script>\n"
               "<script src='app.js'></script><script src=\"./app.js\"></script>\n"
               "<p>app.js \"style.css\" \"app.js\"</p>\n");
    // Stamping is plain text replacement of the two names in double quotes, so even the quoted
    // names in the paragraph change. Single quotes, a "./" prefix and a bare name do not match and
    // stay as they are.
    const std::string stamped =
        "<link href=\"style.css?v=1700000000\"><script src=\"app.js?v=1700000000\"></script>\n"
        "<script src='app.js'></script><script src=\"./app.js\"></script>\n"
        "<p>app.js \"style.css?v=1700000000\" \"app.js?v=1700000000\"</p>\n";
    // A version in the request's own query has no influence: ?v=123 still gets the server's stamp.
    for (const char* path : {"/ui/", "/ui/index.html", "/ui/?v=123", "/ui/index.html?v=99"}) {
        const Reply r = http("GET", s.base() + path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, stamped) << path;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << path;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    }
    // Read anew for every request.
    write_file(s.dir / "frontend" / "index.html", "<b>new</b>");
    EXPECT_EQ(http("GET", s.base() + "/ui/").body, "<b>new</b>");

    // Without an index page, or with one that is not UTF-8: the generic error, and the no-cache
    // layer does not see it.
    write_file(s.dir / "frontend" / "index.html", "caf\xe9");
    // The byte E9 starts a three-byte sequence in UTF-8, and the file ends right after it, so the
    // text is invalid.
    Reply bad = http("GET", s.base() + "/ui/");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.detail(), "Internal Server Error");
    EXPECT_FALSE(bad.has_header("Cache-Control"));
    std::filesystem::remove(s.dir / "frontend" / "index.html");
    // A missing index page is a server error, not the 404 that other missing files get.
    EXPECT_EQ(http("GET", s.base() + "/ui/index.html").status, 500);
}

TEST(VornelApiFrame, StaticFilesBelowUi) {
    ApiServer s;
    // secret.txt lies beside the front-end folder, one level up: the target that the escaping
    // paths further down try to reach.
    const auto fe = s.dir / "frontend";
    write_file(fe / "img" / "logo.svg", "<svg/>");
    write_file(fe / "help" / "index.html", "help");
    write_file(s.dir / "secret.txt", "secret");

    Reply r = http("GET", s.base() + "/ui/app.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "console.log('designer');\n");
    EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(http("GET", s.base() + "/ui/img/logo.svg").header("Content-Type"), "image/svg+xml");

    // HEAD: the headers of GET without the body.
    const Reply head = http("HEAD", s.base() + "/ui/app.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The length is that of the GET body although HEAD sends none.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(r.body.size()));

    // Conditional requests.
    const std::string etag = r.header("ETag");
    ASSERT_NE(etag, "<none>");
    Reply cond = http("GET", s.base() + "/ui/app.js", "", {"If-None-Match: " + etag});
    EXPECT_EQ(cond.status, 304);
    EXPECT_EQ(cond.body, "");
    // The no-cache layer covers a 304 too, not only full answers.
    EXPECT_EQ(cond.header("Cache-Control"), "no-store");
    EXPECT_EQ(http("GET", s.base() + "/ui/app.js", "", {"If-Modified-Since: " + r.header("Last-Modified")}).status, 304);
    // A tag that does not match means the client's copy is stale, so the full file is sent.
    EXPECT_EQ(http("GET", s.base() + "/ui/app.js", "", {"If-None-Match: \"other\""}).status, 200);

    // Folders: a redirect to the path with "/", then their index page.
    Reply dir = http("GET", s.base() + "/ui/help?x=1");
    // http() does not follow redirects, so the 307 itself is seen here. The query must survive it.
    EXPECT_EQ(dir.status, 307);
    EXPECT_EQ(dir.header("Location"), "/ui/help/?x=1");
    EXPECT_EQ(http("GET", s.base() + "/ui/help/").body, "help");
    EXPECT_EQ(http("GET", s.base() + "/ui").status, 307);

    // Missing files, and paths that would leave the folder.
    Reply missing = http("GET", s.base() + "/ui/nothing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("Cache-Control"), "no-store");
    // The first path arrives unchanged only because http() turns off curl's path clean-up. The
    // others hide the dots, the slash or a backslash behind percent escapes, which the server
    // decodes.
    for (const char* p : {"/ui/../secret.txt", "/ui/%2e%2e/secret.txt", "/ui/img/..%2f..%2fsecret.txt",
                          "/ui/..%5csecret.txt"}) {
        const Reply out = http("GET", s.base() + p);
        EXPECT_EQ(out.status, 404) << p;
        EXPECT_EQ(out.body.find("secret"), std::string::npos) << p;
    }
    // The link's own name is inside the folder but its target is not, so checking the name alone
    // would not be enough.
    std::filesystem::create_symlink(s.dir / "secret.txt", fe / "link.txt");
    EXPECT_EQ(http("GET", s.base() + "/ui/link.txt").status, 404);

    // The page's own 404 page when it has one.
    write_file(fe / "404.html", "<h1>gone</h1>");
    // The server was already running when 404.html was written, so it is looked up while serving.
    // The status stays 404 although a file is sent.
    missing = http("GET", s.base() + "/ui/nothing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<h1>gone</h1>");
}

TEST(VornelApiFrame, ApiAnswersCarryNoCacheHeaderOfTheirOwn) {
    ApiServer s;
    const Reply r = s.get("/api/printers");
    EXPECT_EQ(r.status, 200);
    // The no-store header belongs to the page under /ui; answers of the API go out without it.
    EXPECT_FALSE(r.has_header("Cache-Control"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.json(), (Json{{"printers", Json::array()}, {"windows_available", false}}));
}

TEST(VornelApiFrame, FrontendFolderIsRequired) {
    TempDir dir;
    // The folder does not exist yet, so construction itself fails instead of the first page
    // request. The same options work once the folder is there.
    EXPECT_THROW(VornelApi(backend::ApiOptions{dir / "frontend", dir / "Projects", dir.path(), dir / "vornel", "t", ""}),
                 std::runtime_error);
    write_minimal_frontend(dir / "frontend");
    VornelApi api(backend::ApiOptions{dir / "frontend", dir / "Projects", dir.path(), dir / "vornel", "t", ""});
    // The asset version is the start second.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // An empty version option makes the API use its start time. Two seconds of leeway cover a
    // change of second between construction and reading the clock.
    EXPECT_LE(std::abs(std::stoll(api.asset_version()) - now), 2);
}

TEST(VornelApiModels, BodiesAreCheckedBeforeTheHandler) {
    ApiServer s;
    // A connection with only `mode` is complete: the handler sees host null.
    Reply r = s.post("/api/test-connection", {{"mode", "network"}});
    // 400 comes from the handler and 422 from the model check, so the status shows how far the
    // request got.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "Printer IP address is required");
    // Wrapped under an outer key, `mode` is missing at the top level.
    r = s.post("/api/test-connection", {{"connection", {{"mode", "network"}}}});
    // Fatal before reading the problems, because another kind of reply need not hold a list in
    // "detail".
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(locs(r), (std::vector<Json>{Json::array({"body", "mode"})}));
    EXPECT_EQ(body_problems(r)[0]["msg"], "Field required");

    // Every problem is listed, each with its place.
    r = s.post("/api/print", {{"printer_type", 5}, {"connection", {{"mode", "network"}, {"port", 91.5}}}});
    ASSERT_EQ(r.status, 422);
    // The order follows the model, not the request: the missing spec is listed between
    // printer_type and the connection's port. A fraction such as 91.5 is no port.
    EXPECT_EQ(locs(r), (std::vector<Json>{Json::array({"body", "printer_type"}), Json::array({"body", "spec"}),
                                          Json::array({"body", "connection", "port"})}));

    // Not JSON, not an object, no body at all.
    r = s.post_text("/api/generate", "{\"printer_type\": ");
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(body_problems(r)[0]["type"], "json_invalid");
    r = s.post_text("/api/generate", "[1, 2]");
    ASSERT_EQ(r.status, 422);
    // An array is valid JSON of the wrong kind, so the place is the body as a whole.
    EXPECT_EQ(locs(r), (std::vector<Json>{Json::array({"body"})}));
    r = s.post_text("/api/generate", "");
    ASSERT_EQ(r.status, 422);
    // An empty body counts as missing, not as broken JSON.
    EXPECT_EQ(body_problems(r)[0]["type"], "missing");

    // The PLC host is required and not nullable; its port may be null.
    r = s.post("/api/plc/test-connection", {{"plc_type", "siemens"}, {"host", nullptr}});
    ASSERT_EQ(r.status, 422);
    // An explicit null is reported at the same place as a missing field would be.
    EXPECT_EQ(locs(r), (std::vector<Json>{Json::array({"body", "host"})}));
    r = s.post("/api/plc/watch/start", {{"plc", {{"plc_type", "hmi"}, {"host", "hmi"}}},
                                        {"trigger", {{"name", "t"}, {"address", "T"}}},
                                        {"printer_type", "zebra"},
                                        {"spec", label()},
                                        {"connection", {{"mode", "network"}}}});
    ASSERT_EQ(r.status, 422);
    // Only `tags` is absent, so exactly one problem is expected. The connection without a host
    // passes, as the model allows that to be null.
    EXPECT_EQ(locs(r), (std::vector<Json>{Json::array({"body", "tags"})}));
    r = s.post("/api/plc/read-tags", {{"plc", {{"plc_type", "hmi"}, {"host", "x"}}}, {"tags", {{{"name", "A"}}, 7}}});
    ASSERT_EQ(r.status, 422);
    // List positions count from 0 and are part of the place: entry 0 lacks its address, while
    // entry 1 is the number 7 where an object belongs.
    EXPECT_EQ(locs(r), (std::vector<Json>{Json::array({"body", "tags", 0, "address"}),
                                          Json::array({"body", "tags", 1})}));
}

TEST(VornelApiModels, MapFormsDefaultsAndConversions) {
    using namespace velquor::backend;
    // Shared by the calls below, and problems are appended to it. An empty list after several
    // calls therefore shows that none of them found one.
    Json errors = Json::array();
    const Json loc = Json::array({"body"});
    Json c = validate_model(ConnectionModel, {{"mode", "network"}, {"extra", 1}}, loc, errors);
    // Unknown keys are dropped and absent optional fields are filled with null. Comparing the
    // dumped text also fixes the order of the fields.
    EXPECT_EQ(c.dump(), R"({"mode":"network","host":null,"port":null,"printer_name":null})");

    const Json w = validate_model(
        WatchStartRequest,
        {{"plc", {{"plc_type", "siemens"}, {"host", "10.0.0.1"}, {"rack", 0}, {"slot", 1}, {"port", nullptr}}},
         {"trigger", {{"name", "t"}, {"address", "DB1,X0.0"}}},
         {"tags", Json::array()},
         {"printer_type", "zebra"},
         {"spec", {{"a", nullptr}}},
         {"connection", {{"mode", "network"}, {"port", "9101"}}}},
        loc, errors);
    ASSERT_TRUE(errors.empty()) << errors.dump();
    // `poll_ms`, `string_tags` and the trigger's `data_type` were not given; these are the model's
    // defaults.
    EXPECT_EQ(w["poll_ms"], 300);
    EXPECT_EQ(w["string_tags"], Json::array());
    EXPECT_EQ(w["trigger"]["data_type"], "int");
    EXPECT_EQ(w["connection"]["port"], 9101);
    // The text "9101" must come out as a real integer, not merely as something equal to one.
    EXPECT_TRUE(w["connection"]["port"].is_number_integer());
    // The spec is a free map: its content passes through unchanged, null included.
    EXPECT_EQ(w["spec"].dump(), R"({"a":null})");
    // The monitor request has its own default for the same field: 1000 where a watch has 300.
    // Values checked earlier are fed in again, so the output of a model must be valid input for
    // it.
    EXPECT_EQ(validate_model(MonitorStartRequest, {{"plc", w["plc"]}, {"tags", Json::array()}}, loc, errors)["poll_ms"],
              1000);
    const Json plc = validate_model(ProjectPlcModel, {{"connection", w["plc"]}, {"trigger", w["trigger"]}}, loc, errors);
    EXPECT_EQ(plc["tags"], Json::array());
    EXPECT_EQ(plc["poll_ms"], 300);

    // Without null fields, at every depth of the models, but not inside free maps.
    const Json project = validate_model(ProjectSaveRequest,
                                        {{"printer_type", "tsc"},
                                         {"spec", {{"dpi", nullptr}}},
                                         {"connection", {{"mode", "network"}, {"host", "10.0.0.9"}}},
                                         {"plc", plc}},
                                        loc, errors);
    // Also covers the monitor and PLC calls above, since they appended to the same list.
    ASSERT_TRUE(errors.empty()) << errors.dump();
    // The unset printer name and both null ports disappear, one of them two levels down, but the
    // null `dpi` stays because it sits in the free map `spec`.
    EXPECT_EQ(without_null_fields(ProjectSaveRequest, project).dump(),
              R"({"printer_type":"tsc","spec":{"dpi":null},"connection":{"mode":"network","host":"10.0.0.9"},)"
              R"("plc":{"connection":{"plc_type":"siemens","host":"10.0.0.1","rack":0,"slot":1},)"
              R"("trigger":{"name":"t","address":"DB1,X0.0","data_type":"int"},"tags":[],"poll_ms":300,"string_tags":[]}})");
    const Json bare = validate_model(ProjectSaveRequest, {{"printer_type", "tsc"}, {"spec", Json::object()}}, loc, errors);
    // Optional parts that were never given vanish as whole keys and are not written as null.
    EXPECT_EQ(without_null_fields(ProjectSaveRequest, bare).dump(), R"({"printer_type":"tsc","spec":{}})");

    // What reads as an integer is taken; what does not is refused.
    struct Case {
        Json port;
        bool ok;
    };
    // 9100.0 passes because it has no fraction, and blanks around digits are ignored. "-5" passes
    // because the model checks the form and not the port range. The last number has 20 digits and
    // does not fit in 64 bits. A bool is refused although C++ would convert it.
    for (const Case& k : {Case{9100, true}, Case{9100.0, true}, Case{" 9100 ", true}, Case{"-5", true},
                          Case{9100.5, false}, Case{"9100.5", false}, Case{"x", false}, Case{true, false},
                          Case{Json::array(), false}, Case{"99999999999999999999", false}}) {
        // Emptied for each case, so one refusal does not count against the next.
        errors = Json::array();
        validate_model(ConnectionModel, {{"mode", "network"}, {"port", k.port}}, loc, errors);
        EXPECT_EQ(errors.empty(), k.ok) << k.port.dump();
    }
    // A required field that is null is refused; strings are not made from numbers.
    errors = Json::array();
    validate_model(GenerateRequest, {{"printer_type", nullptr}, {"spec", Json::object()}}, loc, errors);
    // Exactly one: the null printer type. An empty spec is accepted.
    EXPECT_EQ(errors.size(), 1u);
    errors = Json::array();
    validate_model(TagModel, {{"name", 5}, {"address", "D1"}}, loc, errors);
    EXPECT_EQ(errors.size(), 1u);
}

TEST(VornelApiSafety, OnlyRequestsAddressedToThisProgramAreServed) {
    ApiServer s;
    const std::string port = std::to_string(s.server->port());
    // A page of another site whose name resolves to 127.0.0.1 sends its own name.
    for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "evil.example", "127.0.0.1:1", "127.0.0.2:" + port}) {
        // The token is sent each time, so the host name is the only reason for a refusal, and the
        // page is covered as well as the API.
        for (const char* path : {"/api/printers", "/ui/"}) {
            const Reply r = s.get(path, {"Host: " + host});
            EXPECT_EQ(r.status, 400) << host << path;
            EXPECT_EQ(r.detail(), "Invalid host header");
        }
    }
    // Both names of the local machine are accepted with the right port, in any letter case.
    EXPECT_EQ(s.get("/api/printers", {"Host: localhost:" + port}).status, 200);
    EXPECT_EQ(s.get("/api/printers", {"Host: LOCALHOST:" + port}).status, 200);
    EXPECT_EQ(s.get("/api/printers", {"Host: 127.0.0.1:" + port}).status, 200);
}

TEST(VornelApiSafety, ApiCallsNeedTheLaunchToken) {
    ApiServer s;
    for (const std::vector<std::string>& headers :
         std::vector<std::vector<std::string>>{{}, {"X-Vornel-Token: wrong"}, {"X-Vornel-Token: "}}) {
        const Reply r = http("POST", s.base() + "/api/bye", "", headers);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.detail(), "Missing or wrong access token: open the designer from Vornel itself");
        // Reading needs the token as much as changing something does.
        EXPECT_EQ(http("GET", s.base() + "/api/projects", "", headers).status, 401);
    }
    // The refused calls must leave no trace: a bye that counted here would tell the program that
    // its page had closed.
    EXPECT_FALSE(s.api->lifetime().bye_at());
    // The page itself loads without it.
    EXPECT_EQ(http("GET", s.base() + "/ui/").status, 200);
    EXPECT_EQ(s.send("POST", "/api/bye").status, 200);
    EXPECT_TRUE(s.api->lifetime().bye_at());
}

TEST(VornelApiSafety, JsonRoutesNeedTheJsonContentType) {
    ApiServer s;
    // The body is valid, so the refusals below come from the content type alone.
    const std::string body = json_dumps(Json{{"printer_type", "zebra"}, {"spec", label()}});
    for (const char* ct : {"", "Content-Type: text/plain", "Content-Type: application/x-www-form-urlencoded",
                           "Content-Type: multipart/form-data; boundary=x"}) {
        std::vector<std::string> h{s.token_header()};
        // The empty entry stands for no header at all; http() then also keeps curl from adding its
        // own.
        if (*ct) h.emplace_back(ct);
        const Reply r = http("POST", s.base() + "/api/generate", body, h);
        EXPECT_EQ(r.status, 415) << ct;
        EXPECT_EQ(r.detail(), "Content-Type must be application/json");
    }
    // Letter case and a charset parameter do not matter; only the media type is compared.
    const Reply ok = http("POST", s.base() + "/api/generate", body,
                          {s.token_header(), "Content-Type: Application/JSON; charset=utf-8"});
    EXPECT_EQ(ok.status, 200);
}

TEST(VornelApiSafety, ForeignOriginsGetNoPermissionAndCannotChangeState) {
    ApiServer s;
    // An origin includes the port, so another port on the same machine is foreign too. Browsers
    // send "null" for pages without an origin of their own, such as sandboxed frames.
    for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
        const std::string o = std::string("Origin: ") + origin;
        // The valid token is sent along, so the refusal rests on the origin alone.
        Reply r = s.send("POST", "/api/bye", {o});
        EXPECT_EQ(r.status, 403) << origin;
        EXPECT_EQ(r.detail(), "Cross-origin request refused");
        EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
        r = s.post("/api/projects/Evil", {{"printer_type", "zebra"}, {"spec", label()}}, {o});
        EXPECT_EQ(r.status, 403);
        r = s.send("DELETE", "/api/projects/Evil", {o});
        EXPECT_EQ(r.status, 403);
        // Reads answer, without permission for the page to see them.
        r = s.get("/api/printers", {o});
        EXPECT_EQ(r.status, 200);
        // Without this header a browser keeps the answer from the page that asked, so answering
        // the read reveals nothing to it.
        EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
        // Its preflight is refused by the layer itself.
        r = http("OPTIONS", s.base() + "/api/bye", "",
                 {o, "Access-Control-Request-Method: POST", "Access-Control-Request-Headers: x-vornel-token"});
        // A preflight carries no token, yet the answer is 400 and not 401: it is handled before
        // the token check.
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
    }
    // Checked after all the origins: the status codes alone would not show that nothing was done.
    EXPECT_FALSE(s.api->lifetime().bye_at());
    EXPECT_FALSE(std::filesystem::exists(s.dir / "Projects" / "Evil.json"));

    // The program's own origin.
    const std::string own = "Origin: " + s.origin();
    Reply r = http("OPTIONS", s.base() + "/api/projects/P", "",
                   {own, "Access-Control-Request-Method: POST", "Access-Control-Request-Headers: content-type,x-vornel-token"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), s.origin());
    EXPECT_FALSE(r.has_header("Access-Control-Allow-Credentials"));
    // The browser asks in lower case and the server answers in its own spelling; header names are
    // compared without case.
    EXPECT_NE(r.header("Access-Control-Allow-Headers").find("X-Vornel-Token"), std::string::npos);
    // The program's own origin may send only the listed headers, so x-other fails its preflight.
    EXPECT_EQ(http("OPTIONS", s.base() + "/api/bye", "",
                   {own, "Access-Control-Request-Method: POST", "Access-Control-Request-Headers: x-other"})
                  .status,
              400);
    r = s.send("POST", "/api/heartbeat", {own});
    EXPECT_EQ(r.status, 200);
    // The permission must be on the actual answer too, not just on the preflight, or the browser
    // would withhold it.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), s.origin());
    EXPECT_TRUE(s.api->lifetime().last_seen());
    const std::string localhost = "http://localhost:" + std::to_string(s.server->port());
    // The page may have been opened as localhost, so that origin counts as the program's own when
    // the port matches.
    EXPECT_EQ(s.send("POST", "/api/bye", {"Origin: " + localhost}).status, 200);
}

TEST(VornelApiFrame, SlowHandlersDoNotHoldUpOtherRequests) {
    ApiServer s;
    PrinterPeer stalled(true);
    // A printer that takes no data: the print waits out the transport's time-out.
    const Json req{{"printer_type", "zebra"},
                   {"spec", {{"width_mm", 50}, {"height_mm", 30},
                             {"elements", {{{"type", "text"}, {"x_mm", 1}, {"y_mm", 1}, {"text", std::string(4 << 20, 'x')}}}}}},
                   {"connection", {{"mode", "network"}, {"host", "127.0.0.1"}, {"port", stalled.port()}}}};
    // The label text is 4 MiB (4 << 20 characters), far more than socket buffers usually take, so
    // sending blocks on a printer that does not read. The request runs on its own thread to leave
    // this one free.
    auto slow = std::async(std::launch::async, [&] { return s.post("/api/print", req); });
    // Once the printer has a connection, the slow handler is known to be running; heartbeats sent
    // earlier would prove nothing.
    ASSERT_TRUE(wait_until([&] { return stalled.connections() > 0; }, std::chrono::seconds(10)));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.send("POST", "/api/heartbeat").status, 200);
    // The limit is for all five heartbeats together. Waiting behind the print would take far
    // longer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    const Reply r = slow.get();
    EXPECT_EQ(r.status, 400);
    // Only the start is compared, since the port that follows differs from run to run.
    EXPECT_EQ(r.detail().get<std::string>().rfind("Could not reach 127.0.0.1:", 0), 0u) << r.body;
}

// A POST announcing a body of 31 MB that never comes: what the header alone refuses is answered
// at once, so no body is ever read (and none held in memory) for it.
TEST(VornelApiSafety, RefusalsOnTheHeaderComeBeforeAnyBodyIsRead) {
    ApiServer s;
    const std::string port = std::to_string(s.server->port());
    // These pieces end in CR LF so that they can be joined into a raw request header.
    const std::string token = s.token_header() + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    // Each case gets one thing wrong and the rest right, so the status tells which check refused
    // it.
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {json, 401},                                       // no token
        {"X-Vornel-Token: wrong\r\n" + json, 401},
        {token, 415},                                      // no JSON content type
        {token + json + "Origin: http://evil.example\r\n", 403},
        {token + json + "Host: evil.example:" + port + "\r\n", 400},
    };
    for (const auto& c : cases) {
        RawConnection conn(s.server->port());
        // A case that brings its own Host line must not get a second one.
        const bool own_host = c.headers.find("Host:") == std::string::npos;
        conn.send("POST /api/projects/P HTTP/1.1\r\n" + std::string(own_host ? "Host: 127.0.0.1:" + port + "\r\n" : "") +
                  c.headers + "Content-Length: 31000000\r\n\r\n");
        // A server that waited for the announced body would still be silent after three seconds,
        // and no status could be read.
        EXPECT_EQ(raw_status(conn.read_reply(std::chrono::milliseconds(3000))), c.status) << c.headers;
    }
    // A request that passes the checks is given the time to send its body.
    RawConnection waiting(s.server->port());
    waiting.send("POST /api/projects/P HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + token + json +
                 "Content-Length: 31000000\r\n\r\n");
    // Silence is the expected result: the header was accepted and the server is waiting for the
    // body.
    EXPECT_EQ(waiting.read_reply(std::chrono::milliseconds(300)), "");
    EXPECT_FALSE(fs::exists(s.dir / "Projects" / "P.json"));
}

TEST(VornelApiSafety, OversizedTrailersEndOnlyTheirOwnConnections) {
    ApiServer s;
    // One for each of the server's threads, and one more.
    for (int i = 0; i < 3; ++i) {
        RawConnection conn(s.server->port());
        // The token is included so that the request passes the header checks and its 70000-byte
        // trailer is what gets refused.
        conn.send(oversized_trailer_request("/api/heartbeat", 70000, "127.0.0.1:" + std::to_string(s.server->port()),
                                            s.token_header() + "\r\n"));
        EXPECT_EQ(raw_status(conn.read_reply()), 431) << i;
    }
    // If each bad trailer had cost the server a thread, none would be left to answer this.
    EXPECT_EQ(s.send("POST", "/api/heartbeat").status, 200);
}

// The label program's API has the servers' limits: an address holding 300 idle connections keeps
// its 16 and the designer page on another address is still answered.
TEST(VornelApiFrame, ThePageIsServedWhileAnotherAddressHoldsThreeHundredIdleConnections) {
    ApiServer s;
    SilentPeer flood(s.server->port(), 300);
    // All 300 get connected at first; the server closes the surplus afterwards, which is why the
    // next check waits.
    ASSERT_EQ(flood.connected(), 300u);
    EXPECT_TRUE(wait_until([&] { return flood.still_open() == protocols::HTTP_MAX_CONNECTIONS_PER_PEER; }));
    EXPECT_EQ(s.get("/ui/").status, 200);
    // A 404 is a full answer of the API, so the routes beyond the page are reachable too.
    EXPECT_EQ(s.get("/api/nothing").status, 404);
}

// One local program holding its address's limit of silent connections (127.0.0.1 is every local
// client): the designer page on the same address is still answered, each request at once.
TEST(VornelApiFrame, ALocalProgramHoldingItsLimitDoesNotLockThePageOut) {
    ApiServer s;
    // The peer is bound to the loopback address that http() also comes from, so both count against
    // the same limit.
    SilentPeer local(s.server->port(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER, "127.0.0.1");
    ASSERT_EQ(local.connected(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them taken
    // http() opens a new connection for each call, so every one of the five has to be given a
    // place although the address is at its limit.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.get("/ui/").status, 200) << i;
    // Room was made by closing at least one silent connection, not by raising the limit for the
    // page.
    EXPECT_LT(local.still_open(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER) << "the longest idle gave way";
}
