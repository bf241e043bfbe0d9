// A counter in a routine, its tag made by the routine editor's Auto-Fill Tags in a saved project,
// keeps counting where it stopped: across leaving Run mode, a restart of the studio, and a kill -9
// of the unattended runtime (losing at most one flush interval).
#include <QAction>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "comms/soft_plc_retention_db.h"
#include "core/json_codec.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/run_mode/run_mode_test_support.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/modal_boxes.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* COUNTER_SOURCE =
    "VAR\n\nEND_VAR\n\nVAR_IN_OUT\n    Count : DINT;\nEND_VAR\n\nCount := Count + 1;\n";

// A saved project whose Main routine counts once a scan, its variable still unbound.
fs::path save_counter_project(const fs::path& folder, const Json& plc_connection) {
    ProjectState state = blank_project_state(nullptr, Json::array());
    for (Json& r : state.logic_routines)
        if (r.value("is_main", false)) r["source"] = COUNTER_SOURCE;
    state.plc_connection = plc_connection;
    const fs::path file = folder / "counter.hmi";
    write_json_file(file, project_to_document(state));
    return file;
}

Json main_routine_id(const MainWindow& w) {
    for (const Json& r : w._project.logic_routines)
        if (r.value("is_main", false)) return r["routine_id"];
    return nullptr;
}

struct RoutineCounterRetention : RunWindow {
    fs::path file;

    void open_studio() {
        make_window();
        use_fake_prompter();
        w->_files.open_project_path(file.string());
        w->show();
    }
    // The user binds the routine's variable with Auto-Fill Tags, saves the routine and the project.
    void auto_fill_and_save() {
        w->_items._jump_to_routine(main_routine_id(*w));
        auto* editor = qobject_cast<LogicRoutineEditorDialog*>(w->_items._routine_editors.find(main_routine_id(*w)));
        ASSERT_NE(editor, nullptr);
        ModalBoxes boxes;
        editor->auto_fill_button()->click();
        editor->save_and_close();
        w->_files.on_save();
        ASSERT_FALSE(w->_unsaved);
    }
    Json count_tag() const {
        for (const Json& t : w->_project.tags)
            if (json_text(t, "name") == "Count") return t;
        return nullptr;
    }
    std::int64_t count() const {
        const auto it = w->_tag_value_cache.find("Count");
        return it == w->_tag_value_cache.end() || !it->second.is_number() ? -1 : it->second.get<std::int64_t>();
    }
    // Run mode until the counter has passed `at_least`; returns where it stood on leaving.
    std::int64_t run_until(std::int64_t at_least) {
        w->_shell.act_edit->setChecked(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return count() > at_least; }, 10000)) << count();
        w->_shell.act_edit->setChecked(false);
        return count();
    }
};

// Without a main connection Run falls back to the simulator, which starts every address at 0:
// the tag is made where the routine's value is kept. With the soft PLC the main connection keeps
// it itself, and the tag stays on it.
TEST_F(RoutineCounterRetention, TheCounterGoesOnAcrossRunExitsAndStudioRestarts) {
    struct Row {
        const char* what;
        Json plc_connection;
        bool internal;
        const char* store;
    };
    const std::vector<Row> rows = {
        {"no main connection", Json::object(), true, "counter_internal_retain.db"},
        {"simulator", Json{{"driver_type", "simulator"}, {"kwargs", Json::object()}}, true, "counter_internal_retain.db"},
        {"soft PLC", Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}}, false, "counter_soft_plc_retain.db"},
    };
    for (const Row& row : rows) {
        const fs::path folder = dir / row.store / row.what;
        fs::create_directories(folder);
        file = save_counter_project(folder, row.plc_connection);
        open_studio();
        auto_fill_and_save();
        const Json tag = count_tag();
        ASSERT_TRUE(tag.is_object()) << row.what;
        EXPECT_EQ(tag.value("internal", false), row.internal) << row.what << tag.dump();
        EXPECT_EQ(tag.value("retentive", false), true) << row.what;

        // Counting from 0 again would take longer than the wait below to come back to these.
        const std::int64_t first = run_until(40);
        EXPECT_TRUE(fs::exists(folder / row.store)) << row.what;
        // The next Run goes on from there, not from 0.
        w->_shell.act_edit->setChecked(true);
        QTest::qWait(300);
        EXPECT_GT(count(), first) << row.what;
        const std::int64_t second = run_until(first + 40);

        // A new start of the studio on the saved file.
        w.reset();
        soft_plc_retention_db::close_database();
        open_studio();
        w->_shell.act_edit->setChecked(true);
        QTest::qWait(300);
        EXPECT_GT(count(), second) << row.what;
        w->_shell.act_edit->setChecked(false);
        w.reset();
        soft_plc_retention_db::close_database();
    }
}

// The runtime program ends by kill -9: at most the last flush interval of counting is lost, on
// either route that keeps values (an Internal tag, a tag of the soft PLC).
TEST_F(RoutineCounterRetention, AKilledRuntimeLosesAtMostOneFlushInterval) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(VELQUOR_RUNTIME_EXE, bin / "run_runtime", ec);
    if (ec) fs::copy_file(VELQUOR_RUNTIME_EXE, bin / "run_runtime");
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(),
                                          "HOME=" + (dir / "home").string(),
                                          "XDG_CONFIG_HOME=" + (dir / "config").string()};
    struct Row {
        const char* what;
        Json plc_connection;
        const char* store;
    };
    const std::vector<Row> rows = {
        {"internal", Json::object(), "counter_internal_retain.db"},
        {"soft PLC", Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}}, "counter_soft_plc_retain.db"},
    };
    for (const Row& row : rows) {
        const fs::path folder = dir / "work" / row.store;
        fs::create_directories(folder);
        file = save_counter_project(folder, row.plc_connection);
        open_studio();
        auto_fill_and_save();
        w.reset();
        const fs::path store = folder / row.store;
        const auto stored = [&]() -> std::int64_t {
            soft_plc_retention_db::close_database();
            std::error_code e;
            if (!fs::exists(store, e)) return -1;
            try {
                const auto values = soft_plc_retention_db::load_values(store);
                const auto it = values.find("Count");
                return it == values.end() || it->second.empty() ? -1 : std::stoll(it->second);
            } catch (const std::exception&) {
                return -1;
            }
        };
        std::int64_t at_kill = -1;
        {
            ChildProcess runtime((bin / "run_runtime").string(), {file.string()}, env, dir / "stderr1.txt");
            ASSERT_TRUE(wait_until([&] { return stored() > 100 || !runtime.running(); }, std::chrono::seconds(60)))
                << row.what << read_file(dir / "stderr1.txt");
            ASSERT_TRUE(runtime.running()) << row.what;
            runtime.signal(SIGKILL);
            runtime.stop();
            at_kill = stored();
        }
        ASSERT_GT(at_kill, 100) << row.what;
        {
            ChildProcess runtime((bin / "run_runtime").string(), {file.string()}, env, dir / "stderr2.txt");
            // Its first save after the restart goes on from the kept value.
            ASSERT_TRUE(wait_until([&] { return stored() != at_kill || !runtime.running(); }, std::chrono::seconds(60)))
                << row.what << read_file(dir / "stderr2.txt");
            EXPECT_GT(stored(), at_kill) << row.what << ": restarted from 0 instead of going on";
            runtime.signal(SIGTERM);
            EXPECT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20))) << row.what;
        }
        soft_plc_retention_db::close_database();
    }
}

}  // namespace
}  // namespace velquor::test
