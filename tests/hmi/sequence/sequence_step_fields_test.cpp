// The step fields: the time and time-out row with its write-through into the project's tags, the
// step-target field and hint, the transition block and the rename of a step's automatic tags.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "hmi/main_window/main_window.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/sequence/sequence_step_editors.h"

namespace velquor {
namespace {

std::string initial_value_of(MainWindow& w, const std::string& name) {
    for (const Json& t : w._hooks.editor_hooks().tag_source())
        if (json_text(t, "name") == name) return json_member(t, "initial_value").dump();
    return "<no tag>";
}

struct RowFixture {
    MainWindow w;
    EditorHooks hooks = w._hooks.editor_hooks();
    std::vector<std::pair<std::string, Json>> writes;
    std::unique_ptr<TimeTimeoutRow> row;

    RowFixture() {
        hooks.add_tags(Json::parse(R"([{"name": "Fill_Settings_Time.Open", "data_type": "DINT"},
                                       {"name": "Fill_Settings_Time_Max.Open", "data_type": "DINT"},
                                       {"name": "Tank1", "data_type": "DINT"},
                                       {"name": "Tank1_Time", "data_type": "DINT"}])"));
        hooks.set_tag_initial_value("Fill_Settings_Time.Open", "2");
        hooks.set_tag_initial_value("Fill_Settings_Time_Max.Open", "30");
        hooks.set_tag_initial_value("Tank1", "99");
        row = std::make_unique<TimeTimeoutRow>(hooks.tag_source, [this](const std::string& n, const Json& v) {
            writes.emplace_back(n, v);
            return hooks.set_tag_initial_value(n, v);
        });
    }
};

TEST(TimeTimeoutRow, LoadTakesTheTagsValuesAndEditsWriteThrough) {
    RowFixture f;
    Json step = Json::parse(R"({"step_number": 10, "name": "Open", "time_secs": 10,
                                "time_tag": "Fill_Settings_Time.Open", "timeout_tag": "Fill_Settings_Time_Max.Open"})");
    QSignalSpy changed(f.row.get(), &TimeTimeoutRow::changed);
    f.row->set_step(&step);
    EXPECT_EQ(step["time_secs"], 2.0);
    EXPECT_EQ(step["timeout_secs"], 30.0);
    EXPECT_DOUBLE_EQ(f.row->_spin_time->value(), 2.0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(f.writes.empty());
    EXPECT_TRUE(f.row->_btn_time_clear->isEnabled());

    f.row->_spin_time->setValue(5);
    EXPECT_EQ(step["time_secs"], 5.0);
    ASSERT_EQ(f.writes.size(), 1u);
    EXPECT_EQ(f.writes[0].first, "Fill_Settings_Time.Open");
    EXPECT_EQ(f.writes[0].second, 5);
    EXPECT_EQ(initial_value_of(f.w, "Fill_Settings_Time.Open"), "\"5\"");
    EXPECT_EQ(changed.count(), 1);

    // DINT seconds: the whole number, half to even.
    f.row->_spin_timeout->setValue(2.5);
    EXPECT_EQ(step["timeout_secs"], 2.5);
    EXPECT_EQ(f.writes.back().second, 2);
    f.row->_spin_timeout->setValue(3.5);
    EXPECT_EQ(f.writes.back().second, 4);
}

TEST(TimeTimeoutRow, TypedNamesAreStoredAtOnceAndWrittenThroughWhenComplete) {
    RowFixture f;
    Json step = Json::parse(R"({"step_number": 20, "time_secs": 12})");
    f.row->set_step(&step);
    EXPECT_FALSE(f.row->_btn_time_clear->isEnabled());
    QSignalSpy changed(f.row.get(), &TimeTimeoutRow::changed);
    f.row->show();
    f.row->_e_time_tag->setFocus();
    QTest::keyClicks(f.row->_e_time_tag, " Tank1_Time ");
    EXPECT_EQ(step["time_tag"], "Tank1_Time");
    EXPECT_TRUE(f.writes.empty());  // "Tank1" was passed on the way and keeps its value
    emit f.row->_e_time_tag->editingFinished();
    ASSERT_EQ(f.writes.size(), 1u);
    EXPECT_EQ(f.writes[0], (std::pair<std::string, Json>{"Tank1_Time", 12}));
    EXPECT_EQ(initial_value_of(f.w, "Tank1"), "\"99\"");
    EXPECT_EQ(changed.count(), 12);
    EXPECT_TRUE(f.row->_btn_time_clear->isEnabled());

    f.row->_btn_time_clear->click();
    EXPECT_EQ(step["time_tag"], "");
    EXPECT_FALSE(f.row->_btn_time_clear->isEnabled());
    emit f.row->_e_time_tag->editingFinished();
    EXPECT_EQ(f.writes.size(), 1u);

    // A pick in the browser is complete at once; a cancelled one changes nothing.
    std::optional<QString> answer = QStringLiteral("Tank1");
    QString current;
    f.row->browse_tag = [&](QWidget*, const Json& tags, const TagBrowserDialog::AddTags&, const QString& cur,
                            const QString&) {
        EXPECT_FALSE(tags.empty());
        current = cur;
        return answer;
    };
    f.row->_e_timeout_tag->setText("Old");
    f.row->_browse(f.row->_e_timeout_tag);
    EXPECT_EQ(current, "Old");
    EXPECT_EQ(step["timeout_tag"], "Tank1");
    EXPECT_EQ(f.writes.back(), (std::pair<std::string, Json>{"Tank1", 0}));
    answer.reset();
    f.row->_browse(f.row->_e_time_tag);
    EXPECT_EQ(step["time_tag"], "");
}

TEST(TimeTimeoutRow, InitialValuesThatAreNoNumberKeepTheStoredSeconds) {
    RowFixture f;
    f.hooks.set_tag_initial_value("Tank1", "abc");
    f.hooks.set_tag_initial_value("Tank1_Time", "");
    for (const char* tag : {"Tank1", "Tank1_Time", "Missing"}) {
        Json step = {{"time_secs", 10}, {"time_tag", tag}};
        f.row->set_step(&step);
        EXPECT_EQ(step["time_secs"], 10) << tag;
        EXPECT_DOUBLE_EQ(f.row->_spin_time->value(), 10.0) << tag;
    }
    // Before any step nothing is stored or emitted.
    TimeTimeoutRow unbound;
    QSignalSpy changed(&unbound, &TimeTimeoutRow::changed);
    unbound._spin_time->setValue(3);
    unbound._e_time_tag->setText("X");
    EXPECT_EQ(changed.count(), 0);
}

TEST(StepTargetField, HintsAndStoredValues) {
    std::vector<std::int64_t> steps{10, 20};
    const ValidStepsSource valid = [&steps] { return steps; };
    struct Case {
        int value;
        bool shown;
    };
    std::unique_ptr<QLabel> hint(make_step_target_hint());
    EXPECT_TRUE(hint->isHidden());
    for (const Case c : std::vector<Case>{{-1, false}, {10, false}, {7, true}, {0, true}, {9999, true}, {20, false}}) {
        update_step_target_hint(hint.get(), c.value, valid);
        EXPECT_EQ(!hint->isHidden(), c.shown) << c.value;
    }
    update_step_target_hint(hint.get(), 7, valid);
    EXPECT_EQ(hint->text(), QString::fromUtf8("⚠ No step #7 yet — the arrow will appear once one is added."));
    steps = {0, 9999};
    update_step_target_hint(hint.get(), 9999, valid);
    EXPECT_TRUE(hint->isHidden());
    update_step_target_hint(hint.get(), 10, {});
    EXPECT_FALSE(hint->isHidden());

    EXPECT_EQ(step_target_value(-1), Json(nullptr));
    EXPECT_EQ(step_target_value(0), 0);
    EXPECT_EQ(step_target_of(Json("5")), -1);
    EXPECT_EQ(step_target_of(Json(30)), 30);
}

TEST(StepTargetField, FocusSelectsTheWholeText) {
    std::unique_ptr<StepTargetSpinBox> spin(new_step_target_spin());
    spin->setValue(-1);
    EXPECT_EQ(spin->text(), "(none)");
    spin->show();
    QApplication::setActiveWindow(spin.get());
    spin->setFocus();
    QTest::qWait(20);
    QTest::keyClick(spin.get(), Qt::Key_5);
    EXPECT_EQ(spin->value(), 5);
}

TEST(StepTargetField, TransitionBlockEditsTheBoundRecord) {
    Json step = Json::parse(R"({"transitions": [{"target_step": null}, {"target_step": 20, "terms": []}]})");
    TransitionGroup t1("T1", {}, {}, {}, [] { return std::vector<std::int64_t>{10, 20}; });
    QSignalSpy changed(&t1, &TransitionGroup::changed);
    // Unbound: only the hint follows.
    t1._spin_target->setValue(7);
    EXPECT_FALSE(t1._lbl_target_hint->isHidden());
    EXPECT_EQ(changed.count(), 0);

    t1.set_transition(&step["transitions"][0]);
    EXPECT_EQ(t1._spin_target->text(), "(none)");
    EXPECT_TRUE(t1._lbl_target_hint->isHidden());
    ASSERT_TRUE(step["transitions"][0]["terms"].is_array());
    EXPECT_EQ(changed.count(), 0);
    t1._spin_target->setValue(20);
    EXPECT_EQ(step["transitions"][0]["target_step"], 20);
    t1._spin_target->setValue(-1);
    EXPECT_EQ(step["transitions"][0]["target_step"], Json(nullptr));
    t1._table->_add_row();
    EXPECT_EQ(step["transitions"][0]["terms"].size(), 1u);
    EXPECT_EQ(changed.count(), 3);

    t1.set_transition(&step["transitions"][1]);
    EXPECT_EQ(t1._spin_target->value(), 20);
    t1.set_transition(nullptr);
    t1._table->_add_row();
    EXPECT_EQ(step["transitions"][1]["terms"].size(), 0u);
}

TEST(StepTargetField, RenameOfTheSixAutomaticTags) {
    struct Case {
        const char* step;
        std::string old_name, new_name;
        size_t renamed;
        const char* time_tag;
        const char* timeout_tag;
    };
    const std::vector<Case> cases{
        {R"({"step_number": 10, "name": "Open", "time_tag": "Fill_Settings_Time.Open",
             "timeout_tag": "Fill_Settings_Time_Max.Open"})",
         "Open", "Close", 6, "Fill_Settings_Time.Close", "Fill_Settings_Time_Max.Close"},
        // The sequence was renamed since: the prefix still comes from the time tag.
        {R"({"step_number": 10, "time_tag": "Old_Settings_Time.Step10", "timeout_tag": "Mine"})", "", "Run", 6,
         "Old_Settings_Time.Run", "Mine"},
        {R"({"step_number": 10, "time_tag": "Fill_Settings_Time.Run"})", "Run", " ", 6, "Fill_Settings_Time.Step10",
         ""},
        {R"({"step_number": 10, "time_tag": "Hand_Picked"})", "Open", "Close", 0, "Hand_Picked", ""},
        // A step named with blanks only got the numbered tags; renaming it finds them.
        {R"({"step_number": 10, "time_tag": "Fill_Settings_Time.Step10"})", "   ", "Run", 6, "Fill_Settings_Time.Run",
         ""},
        {R"({"step_number": 10})", "Open", "Close", 0, "", ""},
        {R"({"step_number": 10, "time_tag": "F_Settings_Time.Open"})", "Open", "Open", 0, "F_Settings_Time.Open", ""},
    };
    for (const Case& c : cases) {
        Json step = Json::parse(c.step);
        std::vector<TagRenamePairs> calls;
        _rename_step_auto_tags(step, c.old_name, c.new_name, [&](const TagRenamePairs& m) {
            calls.push_back(m);
            return static_cast<int>(m.size());
        });
        EXPECT_EQ(calls.empty() ? 0 : calls[0].size(), c.renamed) << c.step;
        EXPECT_LE(calls.size(), 1u);
        EXPECT_EQ(json_text(step, "time_tag"), c.time_tag) << c.step;
        EXPECT_EQ(json_text(step, "timeout_tag"), c.timeout_tag) << c.step;
    }
    Json step = Json::parse(R"({"time_tag": "Fill_Settings_Time.Open"})");
    _rename_step_auto_tags(step, "Open", "Close", {});
    EXPECT_EQ(step["time_tag"], "Fill_Settings_Time.Open");
}

}  // namespace
}  // namespace velquor
