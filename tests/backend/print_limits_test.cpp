// A label no printer takes, through every route that would print it or hand it on: each label of
// the printer-command table that the engine refuses is answered 400 naming its field, and nothing
// reaches the printer's raw port or the studio's label bridge.
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "label_engine/command_limit_cases.h"
#include "label_engine/plc/hmi.h"
#include "peers/bridge_peer.h"
#include "peers/printer_peer.h"

using namespace velquor;
using namespace velquor::test;

// Sends each refused spec through five routes and expects every answer to be 400, then checks both
// peers for traffic. The accepted label at the end is the control: it shows that the printer and
// the bridge could be reached, so their earlier silence came from the refusals.
TEST(VornelPrintLimits, EveryCommandNumberNoPrinterTakesIsRefusedAndNothingIsSent) {
    ApiServer s;
    ScopedEnv local("LOCALAPPDATA", (s.dir / "appdata").c_str());
    label::hmi::set_provider({}, {});
    // The bridge answers any request with success, so a label project that slipped past the limits
    // would be taken and show up in requests() as a POST.
    BridgePeer studio([](const BridgePeer::Request&) { return BridgePeer::Answer{200, R"({"ok": true})"}; });
    ScopedEnv url(label::hmi::ENV_URL, studio.url().c_str()), token(label::hmi::ENV_TOKEN, "bridge-secret");
    PrinterPeer printer;
    const Json connection{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
    const Json plc{{"plc_type", "hmi"}, {"host", "hmi"}};

    int refused = 0;
    for (const auto& [key, c] : command_limit_cases()) {
        const auto language = std::get<0>(key);
        const std::string where = language_name(language) + " " + std::get<1>(key) + " " + std::to_string(std::get<2>(key));
        // A ZPL case runs under two printer types and any other language under "tsc" alone, so one
        // refused spec makes ten calls or five.
        const std::vector<std::string> types = language == label::PrinterLanguage::zpl
                                                   ? std::vector<std::string>{"zebra", "honeywell_zpl"}
                                                   : std::vector<std::string>{"tsc"};
        for (const Json& spec : c.refused) {
            const std::string field = command_limit_field(c, spec);
            for (const std::string& type : types) {
                // The same spec sits at the place each route reads it from. The batch carries one
                // empty row because a batch without rows is refused for that reason instead, which
                // would hide the limit.
                const std::vector<std::pair<std::string, Json>> calls = {
                    {"/api/generate", {{"printer_type", type}, {"spec", spec}}},
                    {"/api/print", {{"printer_type", type}, {"spec", spec}, {"connection", connection}}},
                    {"/api/print-batch",
                     {{"printer_type", type}, {"spec", spec}, {"connection", connection}, {"rows", {Json::object()}}}},
                    {"/api/plc/watch/start",
                     {{"plc", plc},
                      {"trigger", {{"name", "Print"}, {"address", "Print"}, {"data_type", "bool"}}},
                      {"tags", Json::array()},
                      {"printer_type", type},
                      {"spec", spec},
                      {"connection", connection}}},
                    {"/api/hmi/label-project",
                     {{"name", "Pallet"},
                      {"project",
                       {{"printer_type", type},
                        {"spec", spec},
                        {"connection", connection},
                        {"plc",
                         {{"connection", plc},
                          {"trigger", {{"name", "Print"}, {"address", "Print"}, {"data_type", "bool"}}}}}}}}},
                };
                for (const auto& [path, body] : calls) {
                    const Reply r = s.post(path, body);
                    EXPECT_EQ(r.status, 400) << where << " " << path << " " << spec.dump() << ": " << r.body;
                    // The wrong status is already recorded as a failure; such a reply may have no
                    // detail to parse, and it must not count as refused.
                    if (r.status != 400) continue;
                    // rfind with position 0 matches only at the start, so 0 means that the detail
                    // begins with the quoted field name; what follows the colon is left open.
                    EXPECT_EQ(r.detail().get<std::string>().rfind("'" + field + "' is past what a label printer prints: ", 0), 0u)
                        << where << " " << path << ": " << r.body;
                    ++refused;
                }
            }
        }
    }
    // Guards against a table that is empty or has shrunk, with which the loops above would pass
    // without testing anything.
    EXPECT_GT(refused, 400);
    // Has to be read before the edge label below is printed, since that one does connect.
    EXPECT_EQ(printer.connections(), 0);
    // Only a POST counts as handing a label on; requests with other methods are tolerated.
    for (const auto& r : studio.requests()) EXPECT_NE(r.method, "POST") << r.target << " " << r.body;

    // The same routes take a label at the edges of what the printers take, and send it.
    const Json edge{{"width_mm", 4000}, {"height_mm", 30}, {"speed", 14}, {"copies", 99999999}, {"dpi", 100},
                    {"elements", {{{"type", "box"}, {"x_mm", 0}, {"y_mm", 0}, {"width_mm", 8000}}}}};
    const Reply ok = s.post("/api/print", {{"printer_type", "zebra"}, {"spec", edge}, {"connection", connection}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(printer.wait_jobs(1).size(), 1u);
    const Reply sent = s.post("/api/hmi/label-project",
                              {{"name", "Pallet"}, {"project", {{"printer_type", "zebra"}, {"spec", edge}}}});
    EXPECT_EQ(sent.status, 200) << sent.body;
    // back() on an empty list is undefined, so this has to stop the test rather than merely record
    // a failure.
    ASSERT_FALSE(studio.requests().empty());
    EXPECT_EQ(studio.requests().back().method, "POST");
}
