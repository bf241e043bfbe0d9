// The window's label tag bridge: published at the first turn of the event loop with its discovery
// file, reached by the label program's client code, and withdrawn when the window closes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include "core/json_codec.h"
#include "core/process_spawn.h"
#include "core/text_budget.h"
#include "hmi/project/project_test_support.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "support/modal_boxes.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

struct LabelBridge : IsolatedSettings {
    std::optional<ScopedEnv> local, env_url, env_token;
    std::unique_ptr<MainWindow> w;
    fs::path discovery;

    void SetUp() override {
        IsolatedSettings::SetUp();
        local.emplace("LOCALAPPDATA", (dir / "local").c_str());
        // The client trusts a discovery file only from a running studio program, which this test
        // program is not: it is handed the bridge's variables, as a label program the studio
        // starts is (the studio's own file is tested with the real studio).
        env_url.emplace(label::hmi::ENV_URL, nullptr);
        env_token.emplace(label::hmi::ENV_TOKEN, nullptr);
        discovery = dir / "local" / "Velquor" / "hmi_tag_bridge.json";
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir.path();
        w->_project.tags = Json::parse(R"([{"name": "Speed", "data_type": "INT", "description": "Line speed", "internal": true},
                                              {"name": "Batch", "data_type": "STRING"}])");
        w->_publish_available_tags();
        w->set_current_file((dir / "Line 3.hmi").string());
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }
    void publish() {
        const auto vars = w->_labels.ensure_bridge();
        env_url.emplace(label::hmi::ENV_URL, vars.at(label::hmi::ENV_URL).c_str());
        env_token.emplace(label::hmi::ENV_TOKEN, vars.at(label::hmi::ENV_TOKEN).c_str());
    }
    // The label program's request, made on a thread of its own while the window's event loop
    // turns: the bridge answers a write once the window has made it.
    Json post(const std::string& path, const Json& body) {
        auto answer = std::async(std::launch::async, [&] { return label::hmi::request(path, body); });
        while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QCoreApplication::processEvents();
        return answer.get();
    }
    // The detail of a write the bridge did not answer "ok", or "" when it did.
    std::string refusal_of(const std::string& name, const Json& value) {
        try {
            post("/write", Json{{"name", name}, {"value", value}});
        } catch (const label::BridgeError& e) {
            return e.what();
        }
        return "";
    }
    // What the bridge queues reaches the window only while its event loop turns.
    static bool delivered(const std::function<bool()>& condition) {
        return wait_until([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
};

}  // namespace

TEST_F(LabelBridge, TheFirstTurnOfTheEventLoopPublishesTheBridgeForTheLabelProgram) {
    LogCapture log;
    EXPECT_EQ(w->_labels.bridge, nullptr);  // nothing listens while the window is being built
    QCoreApplication::processEvents();
    ASSERT_NE(w->_labels.bridge, nullptr);
    ASSERT_TRUE(w->_labels.bridge->is_running());
    const std::string url = w->_labels.bridge->url();
    const std::string token = w->_labels.bridge->token();

    ASSERT_TRUE(fs::is_regular_file(discovery));
    const Json info = read_json_file(discovery);
    EXPECT_EQ(json_dumps(info), json_dumps(Json{{"url", url},
                                                {"token", token},
                                                {"pid", static_cast<std::int64_t>(::getpid())},
                                                // with its start, so that a file left by a process
                                                // that is gone is never trusted
                                                {"pid_start", static_cast<std::int64_t>(
                                                                  process_start_ticks(::getpid()).value())},
                                                {"project", "Line 3"}}));
    struct stat st {};
    ASSERT_EQ(::stat(discovery.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the token
    EXPECT_EQ(label::hmi::bridge_url(), "");  // a test program is no studio

    // A later publication (a label program launched) keeps the one bridge and its variables.
    const auto vars = w->_labels.ensure_bridge();
    EXPECT_EQ(vars, (std::map<std::string, std::string>{{"VELQUOR_HMI_BRIDGE", url},
                                                         {"VELQUOR_HMI_BRIDGE_TOKEN", token}}));
    EXPECT_EQ(w->_labels.bridge->url(), url);
    EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr(token)));
}

TEST_F(LabelBridge, TheLabelProgramReadsWritesAndSubscribesStudioTags) {
    publish();
    w->_set_cached_tag_value("Speed", 40);

    EXPECT_EQ(label::hmi::request("/ping"), Json::parse(R"({"ok": true, "project": "Line 3"})"));
    EXPECT_EQ(label::hmi::request("/tags")["tags"], Json::parse(R"([
        {"name": "Speed", "data_type": "INT", "description": "Line speed", "value": 40},
        {"name": "Batch", "data_type": "STRING", "description": "", "value": null}])"));
    EXPECT_EQ(post("/read", Json{{"names", {"Speed", "Batch", "Nope"}}}),
              Json::parse(R"({"values": {"Speed": 40, "Batch": ""}, "unknown": ["Nope"]})"));
    EXPECT_THROW(post("/write", Json{{"name", "Nope"}, {"value", 1}}), label::NotFoundError);

    // The write goes through the tag pipeline on the GUI thread, where the text is coerced to the
    // tag's type, and is answered once it was made.
    EXPECT_EQ(post("/write", Json{{"name", "Speed"}, {"value", "55"}}), Json::parse(R"({"ok": true})"));
    EXPECT_TRUE(delivered([&] { return w->published().tag_value("Speed") == Json(55); }))
        << w->published().tag_value("Speed").value_or("none").dump();
    EXPECT_EQ(w->_labels.extra_tags, Json::array({"Speed", "Batch"}));

    // The label print status and a label handed over by the label program.
    const Json status = label::hmi::get_label_project();
    EXPECT_EQ(status["project"], "Line 3");
    EXPECT_EQ(status["assigned"], false);
    EXPECT_EQ(label::hmi::remove_label_project(), Json::parse(R"({"ok": true})"));
    w->_unsaved = false;
    EXPECT_TRUE(delivered([&] { return w->_unsaved; }));  // the removal reached the window
}

// A write the studio does not take is answered with the studio's reason, never "ok", and the tag
// keeps its value: a text the texts have no room for (told in the log), a tag whose device
// has no connection. Once there is room, the same write is taken and read back.
TEST_F(LabelBridge, AWriteTheStudioDoesNotTakeIsAnsweredWithItsReasonAndTheTagKeepsItsValue) {
    w->_project.tags[1]["internal"] = true;
    w->_project.tags.push_back(Json{{"name", "Valve"}, {"data_type", "BOOL"}, {"plc_address", "CO:1"}});
    w->_publish_available_tags();
    publish();
    w->_set_cached_tag_value("Batch", "B-1");
    const std::string longer = "B-" + std::string(5000, '7');
    {
        LogCapture log;
        CountedTextBytes full(MAX_LIVE_TEXT_BYTES);
        EXPECT_EQ(refusal_of("Batch", longer), std::string("tag 'Batch' was not written: ") + TEXTS_TOO_LARGE);
        EXPECT_EQ(w->_tag_value_cache.at("Batch"), Json("B-1"));
        EXPECT_EQ(post("/read", Json{{"names", {"Batch"}}})["values"]["Batch"], "B-1");
        EXPECT_THAT(log.text(), ::testing::HasSubstr("Write to \"Batch\" from the label bridge refused: texts held together"));
    }
    EXPECT_EQ(refusal_of("Valve", true), "tag 'Valve' was not written: there is no connection to its device");
    EXPECT_EQ(refusal_of("Batch", longer), "") << "room again";
    EXPECT_EQ(w->_tag_value_cache.at("Batch"), Json(longer));
    EXPECT_EQ(post("/read", Json{{"names", {"Batch"}}})["values"]["Batch"], longer);
}

TEST_F(LabelBridge, TheBridgeOutlivesNewAndStopsWithTheWindowRemovingOnlyItsOwnFile) {
    publish();
    const std::string url = w->_labels.bridge->url();
    w->_unsaved = false;
    w->_files.panel_model_picker = {};  // no panel model: the default grid
    w->_files.on_new();
    ASSERT_TRUE(w->_labels.bridge->is_running());
    EXPECT_EQ(w->_labels.bridge->url(), url);
    EXPECT_EQ(label::hmi::request("/ping")["project"], "Untitled");

    ModalBoxes boxes;
    w->_unsaved = false;
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(fs::exists(discovery));
    EXPECT_FALSE(w->_labels.bridge->is_running());
    {
        ScopedEnv u(label::hmi::ENV_URL, url.c_str());
        EXPECT_THROW(label::hmi::request("/ping"), label::BridgeError);
    }

    // A later studio took the file over: closing this one leaves it.
    MainWindow first;
    first._labels.ensure_bridge();
    MainWindow second;
    second._labels.ensure_bridge();
    EXPECT_EQ(read_json_file(discovery)["url"], second._labels.bridge->url());
    EXPECT_TRUE(first.close());
    EXPECT_EQ(read_json_file(discovery)["url"], second._labels.bridge->url());
    EXPECT_TRUE(second.close());
    EXPECT_FALSE(fs::exists(discovery));
}

TEST_F(LabelBridge, ADiscoveryFileThatCannotBeWrittenIsLoggedAndTheBridgeStillRuns) {
    std::ofstream(dir / "plain") << "x";
    ScopedEnv below_a_file("LOCALAPPDATA", (dir / "plain").c_str());
    LogCapture log;
    const auto vars = w->_labels.ensure_bridge();
    ASSERT_TRUE(w->_labels.bridge->is_running());
    EXPECT_EQ(vars.at("VELQUOR_HMI_BRIDGE"), w->_labels.bridge->url());
    EXPECT_THAT(log.text(), ::testing::HasSubstr("Could not write HMI tag bridge discovery file: "));
    ScopedEnv u(label::hmi::ENV_URL, vars.at("VELQUOR_HMI_BRIDGE").c_str());
    ScopedEnv t(label::hmi::ENV_TOKEN, vars.at("VELQUOR_HMI_BRIDGE_TOKEN").c_str());
    EXPECT_EQ(label::hmi::request("/ping")["ok"], true);
}

// The studio refuses, on its own, a label that no printer takes: the label program hears why and
// the project keeps no label. (The label program checks first; this is a program that does not.)
TEST_F(LabelBridge, ALabelNoPrinterTakesIsRefusedAndNotAssigned) {
    publish();
    const Json plc{{"connection", {{"plc_type", "hmi"}, {"host", "hmi"}}},
                   {"trigger", {{"name", "Print"}, {"address", "Print"}, {"data_type", "bool"}}}};
    const Json connection{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", 9}};
    const auto project = [&](const char* type, const Json& spec) {
        return Json{{"printer_type", type}, {"spec", spec}, {"plc", plc}, {"connection", connection}};
    };
    struct Case {
        const char* type;
        Json spec;
        std::string detail;
    };
    for (const Case& c : {Case{"zebra", Json{{"width_mm", 50}, {"height_mm", 30}, {"dpi", 0}}, "'dpi' is past"},
                          Case{"zebra", Json{{"width_mm", 50}, {"height_mm", 30}, {"speed", 1e15}}, "'speed' is past"},
                          Case{"tsc",
                               Json{{"width_mm", 50},
                                    {"height_mm", 30},
                                    {"elements", {{{"type", "text"}, {"x_mm", 1}, {"y_mm", 1}, {"font_size_mm", 1e9}}}}},
                               "'font_size_mm' is past"},
                          Case{"zebra", Json{{"height_mm", 30}}, "Missing field 'width_mm'"},
                          Case{"epson", Json{{"width_mm", 50}, {"height_mm", 30}}, "Unknown printer_type 'epson'"}}) {
        try {
            label::hmi::send_label_project("Pallet", project(c.type, c.spec));
            ADD_FAILURE() << c.spec.dump();
        } catch (const label::BridgeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.detail, 0), 0u) << e.what();
        }
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->_project.label_project_data.is_null());

    EXPECT_EQ(label::hmi::send_label_project("Pallet", project("zebra", Json{{"width_mm", 50}, {"height_mm", 30}})),
              Json::parse(R"({"ok": true})"));
    EXPECT_TRUE(delivered([&] { return !w->_project.label_project_data.is_null(); }));
}
