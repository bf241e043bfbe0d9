// The tag dock inside the main window: one list shared with the project, the editor hooks, the
// unsaved mark, published tags and live values.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include "core/json_codec.h"
#include "core/tag_value.h"

#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/panels/tag_browser_panel_test_support.h"
#include "hmi/project/project_test_support.h"

namespace velquor::test {
namespace {

using TagPanelInWindow = IsolatedSettings;

TEST_F(TagPanelInWindow, TheTagsTabEditsTheProjectsOwnList) {
    MainWindow w;
    auto* panel = qobject_cast<TagBrowserPanel*>(w._left_tabs->widget(1));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(w._left_tabs->tabText(1), "Tags");
    EXPECT_EQ(&panel->tags(), &w._project.tags);
    EXPECT_FALSE(w.windowTitle().startsWith('*'));

    const Json transfer{{"transfer_id", 1}, {"tag_a", "Pump1"}, {"tag_b", "Pump2"}, {"enabled", true}};
    const auto before = w._data.transfers->pairs(transfer);
    EditorHooks hooks = w._hooks.editor_hooks();
    EXPECT_EQ(hooks.add_tags(Json::parse(R"([{"name":"Pump1","data_type":"INT"},{"name":"Pump1.Bit0",
        "bit_of_tag":"Pump1"}])")),
              (std::vector<std::string>{"Pump1", "Pump1.Bit0"}));
    EXPECT_TRUE(w.windowTitle().startsWith('*'));
    EXPECT_NE(w._data.transfers->pairs(transfer), before);  // computed again for the new list
    EXPECT_EQ(w.published().available_tags(), w._project.tags);
    EXPECT_EQ(&hooks.tag_source(), &w._project.tags);

    EXPECT_EQ(hooks.rename_tags({{"Pump1", "Feed"}}), 1);
    EXPECT_EQ(w._project.tags[1]["bit_of_tag"], "Feed");
    EXPECT_TRUE(hooks.set_tag_initial_value("Feed", 3));
    EXPECT_EQ(w.published().available_tags()[0]["initial_value"], "3");
    EXPECT_EQ(hooks.remove_tags({"Feed"}), 2);
    EXPECT_TRUE(w.published().available_tags().empty());
    ASSERT_TRUE(hooks.find_tag_references);
    w._project.screen_nav_tag = "Level";
    EXPECT_EQ(hooks.find_tag_references({"Level", "Feed"}),
              (TagReferenceMap{{"Level", {"Screen Navigation Tag (project settings)"}}}));
}

// A STRING tag's Initial Value pasted into Add Tag and Edit Tag on a project opened from its file:
// the longest text a tag takes is taken whole and saved as pasted; one byte more is refused at OK
// with a box naming the field and the limit, the form opens again on the field holding the whole
// paste, and nothing of it reaches the project or its file.
TEST_F(TagPanelInWindow, AnInitialValueIsTakenWholeAndOneLongerThanATagTakesIsRefused) {
    const QString longest(static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES / 2), QChar(0xE9));  // é, 2 bytes
    const QString longer = longest + QStringLiteral("x");
    struct Row {
        const char* form;
        const QString& pasted;
    };
    const Row rows[] = {{"Add Tag", longest}, {"Add Tag", longer}, {"Edit Tag", longest}, {"Edit Tag", longer}};
    for (const Row& row : rows) {
        const bool taken = row.pasted.toUtf8().size() <= static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES);
        SCOPED_TRACE(std::string(row.form) + (taken ? ", the longest" : ", one byte more"));
        const std::filesystem::path file = dir / "Line1.hmi";
        Json doc = project_doc();
        doc["tags"] = Json::parse(R"([{"name":"Msg","data_type":"STRING","initial_value":"old","array_dim":1}])");
        write_json_file(file, doc);
        MainWindow w;
        w._files.open_project_path(file.string());
        ASSERT_EQ(w._project.tags.size(), 1u);
        int openings = 0;
        qsizetype kept = -1, kept_on_reopen = -1;
        bool on_field = false;
        std::vector<std::pair<std::string, std::string>> boxes;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            QWidget* top = QApplication::activeModalWidget();
            if (!top || top->property("answered").toBool()) return;
            top->setProperty("answered", true);
            if (auto* box = qobject_cast<QMessageBox*>(top)) {
                boxes.emplace_back(to_std(box->windowTitle()), to_std(box->text()));
                box->accept();
                return;
            }
            auto* d = qobject_cast<QDialog*>(top);
            if (!d || d->windowTitle() != QString::fromUtf8(row.form)) return;
            auto* init = d->findChild<QLineEdit*>(QStringLiteral("e_init"));
            if (++openings == 1) {
                if (std::string(row.form) == "Add Tag") d->findChild<QLineEdit*>(QStringLiteral("e_name"))->setText(QStringLiteral("Note"));
                QApplication::clipboard()->setText(row.pasted);
                init->selectAll();
                init->paste();
                kept = init->text().size();
                // Answered before a paint: drawing a megabyte of text in a line is slow, and no
                // part of what is checked.
                d->accept();
                d->setProperty("answered", false);  // the same form opens again after a refusal
                return;
            }
            kept_on_reopen = init->text().size();
            on_field = d->focusWidget() == init;
            d->reject();
        });
        tick.start();
        TagBrowserPanel* panel = w._tag_panel();
        if (std::string(row.form) == "Add Tag") panel->_btn_add->click();
        else panel->_show_tag_dialog(panel->_find_tag("Msg"));
        tick.stop();
        EXPECT_EQ(kept, row.pasted.size()) << "the field cut the paste";
        const std::string tag = std::string(row.form) == "Add Tag" ? "Note" : "Msg";
        if (taken) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(openings, 1);
            w._files.on_save();
            const Json saved = read_json_file(file);
            bool found = false;
            for (const Json& t : saved["tags"])
                if (t["name"] == tag) {
                    found = true;
                    EXPECT_TRUE(t["initial_value"] == to_std(row.pasted)) << "the file holds another value";
                }
            EXPECT_TRUE(found) << saved["tags"].dump().substr(0, 200);
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Initial Value");
        EXPECT_EQ(boxes[0].second,
                  "The Initial Value is 1048577 bytes long, longer than the 1048576 bytes a tag takes.");
        EXPECT_EQ(openings, 2) << "the form did not open again";
        EXPECT_EQ(kept_on_reopen, row.pasted.size());
        EXPECT_TRUE(on_field);
        // Compared as truths: a failure would print a megabyte.
        EXPECT_TRUE(w._project.tags == doc["tags"]) << "the refused value reached the project";
        EXPECT_TRUE(read_json_file(file)["tags"] == doc["tags"]) << "the refused value reached the file";
    }
}

TEST_F(TagPanelInWindow, AReplacedListIsShownAgainAndLiveValuesReachIt) {
    MainWindow w;
    auto* panel = qobject_cast<TagBrowserPanel*>(w._left_tabs->widget(1));
    ASSERT_NE(panel, nullptr);
    w._project.tags = Json::parse(R"([{"name":"A"},{"name":"B"}])");
    w._reload_tag_panel();
    EXPECT_EQ(top_count(*panel), 2);
    EXPECT_EQ(w.published().available_tags().size(), 2u);
    EXPECT_FALSE(w.windowTitle().startsWith('*'));  // showing a list is no change to it

    w._set_cached_tag_value("B", Json(13));
    EXPECT_EQ(w._hooks.editor_hooks().live_tag_value("B"), Json(13));
    EXPECT_TRUE(w._hooks.editor_hooks().live_tag_value("A").is_null());
}

TEST_F(TagPanelInWindow, TheValueColumnShowsWhatTheRouterFansOut) {
    MainWindow w;
    auto* panel = qobject_cast<TagBrowserPanel*>(w._left_tabs->widget(1));
    ASSERT_NE(panel, nullptr);
    w._project.tags = Json::parse(R"([{"name":"Word","data_type":"DINT"},
        {"name":"Ready","data_type":"BOOL","bit_of_tag":"Word","bit_index":3},{"name":"Idle","data_type":"INT"}])");
    w._reload_tag_panel();
    place(w, 30, 30)->tag_name = "Ready";
    place(w, 30, 90)->tag_name = "Word";
    w._conn.connect_simulation_mode();
    ASSERT_NE(w._conn.driver, nullptr);

    // A driver reports a bit tag with its whole source word: the panel shows the bit.
    emit w._tag_value_received(QStringLiteral("Ready"), Json(8));
    EXPECT_EQ(row_of(*panel, "Ready")->text(1), "True");
    // A value that passes no driver signal (initial read, soft PLC, System Data).
    w._tag_io.router->on_tag_received("Word", Json(5));
    EXPECT_EQ(row_of(*panel, "Word")->text(1), "5");
    // A bit written by an operator: its word shows the new state.
    w._on_widget_write(QStringLiteral("Ready"), Json(true));
    EXPECT_EQ(row_of(*panel, "Word")->text(1), "13");
    // A tag nothing on the screens or in the services uses gets no value.
    emit w._tag_value_received(QStringLiteral("Idle"), Json(4));
    EXPECT_EQ(row_of(*panel, "Idle")->text(1), "");
}

}  // namespace
}  // namespace velquor::test
