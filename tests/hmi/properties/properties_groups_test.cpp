// The common groups: General with the numeric display's tag range, Visibility, Authorization,
// Rotation, Font and Geometry with zone addresses; and the row builders behind them.
#include <cfloat>
#include <map>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "hmi/properties/properties_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/capture_probe_test_support.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {
namespace {

// Commits a text as a user leaving the field would: setText alone does not emit editingFinished,
// so the signal is raised by hand. A null edit fails here and returns from this helper only; the
// calling test runs on.
void commit_group_edit(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    emit edit->editingFinished();
}

// Count is listed twice, INT before BOOL, so a lookup shows which entry it took: a maximum of
// 32767 means the first, 1 the second. Text, When, Motor1 and the entry without a data_type are
// there to give no range.
Json tag_list() {
    return Json::array({Json{{"name", "Count"}, {"data_type", "INT"}}, Json{{"name", "Flag"}, {"data_type", "BOOL"}},
                        Json{{"name", "Level"}, {"data_type", "REAL"}}, Json{{"name", "Big"}, {"data_type", "LREAL"}},
                        Json{{"name", "Text"}, {"data_type", "STRING"}}, Json{{"name", "When"}, {"data_type", "DATE_TIME"}},
                        Json{{"name", "Motor1"}, {"data_type", "MotorUDT"}}, Json{{"name", "Count"}, {"data_type", "BOOL"}},
                        Json{{"name", "Untyped"}}});
}

TEST_F(PanelTest, TypeRangesComeFromTheFirstTagOfThatName) {
    tags = tag_list();
    // Looks the name up afresh on each call, so the last check sees the replaced tag source rather
    // than an earlier result.
    auto range = [&](const std::string& n) { return panel->_type_range_for_tag(n); };
    ASSERT_TRUE(range("Count"));
    EXPECT_EQ(range("Count")->first, Json(-32768));
    EXPECT_EQ(range("Count")->second, Json(32767));
    EXPECT_EQ(range("Flag")->second, Json(1));
    // The REAL limit is the short decimal 3.4028235e+38, compared exactly as a double. FLT_MAX
    // widened to double is slightly smaller and would not be equal.
    EXPECT_EQ(range("Level")->second.get<double>(), 3.4028235e+38);
    EXPECT_EQ(range("Big")->first.get<double>(), -DBL_MAX);
    // A name gives no range when its type has none, when it has no type, or when it matches no
    // tag. "count" is in the list because matching is case-sensitive.
    for (const char* none : {"Text", "When", "Motor1", "Untyped", "", "count", "Missing"}) EXPECT_FALSE(range(none)) << none;
    panel->set_tag_source({});
    EXPECT_FALSE(range("Count"));
}

// A Value cell takes its tag's range while its limits are still 0 and 100. Taking it changes those
// limits, so the same test stops a second take: Count turns 0..100 into -32768..32767, and the
// next call returns false.
TEST_F(PanelTest, GridValueCellsTakeTheirTagRangeOnce) {
    tags = tag_list();
    Json cell = {{"cell_type", "Value"}, {"tag_name", "Count"}, {"value_min", 0.0}, {"value_max", 100.0}};
    EXPECT_TRUE(panel->_maybe_default_cell_value_range(cell));
    EXPECT_EQ(cell["value_min"], Json(-32768));
    EXPECT_FALSE(panel->_maybe_default_cell_value_range(cell));
    Json flag = {{"cell_type", "Value"}, {"tag_name", "Flag"}, {"value_min", 0.0}, {"value_max", 100.0}};
    EXPECT_TRUE(panel->_maybe_default_cell_value_range(flag));
    // The cell now holds Flag's 0..1, which no longer looks untouched, so pointing it at Count
    // leaves the maximum at 1.
    flag["tag_name"] = "Count";
    EXPECT_FALSE(panel->_maybe_default_cell_value_range(flag));
    EXPECT_EQ(flag["value_max"], Json(1));
    // Each of these cells fails one condition: the wrong cell type, a maximum of 50 instead of
    // 100, and a STRING tag without a range. A refused cell must come back unchanged, not just
    // with a false result.
    for (Json other : {Json{{"cell_type", "Bar"}, {"tag_name", "Count"}, {"value_min", 0.0}, {"value_max", 100.0}},
                       Json{{"cell_type", "Value"}, {"tag_name", "Count"}, {"value_min", 0.0}, {"value_max", 50.0}},
                       Json{{"cell_type", "Value"}, {"tag_name", "Text"}, {"value_min", 0.0}, {"value_max", 100.0}}}) {
        const Json before = other;
        EXPECT_FALSE(panel->_maybe_default_cell_value_range(other));
        EXPECT_EQ(other, before);
    }
}

// Qt clamps a value to the range in force when it is set, and a new QDoubleSpinBox ends at 99.99,
// so a factory that set the value first would lose larger ones. The boxes have no parent here,
// hence the unique_ptr owners.
TEST_F(PanelTest, SpinBoxFactoriesSetTheRangeBeforeTheValue) {
    std::unique_ptr<QDoubleSpinBox> d(panel->_dspin());
    EXPECT_EQ(d->minimum(), -1000000.0);
    EXPECT_EQ(d->maximum(), 1000000.0);
    EXPECT_EQ(d->decimals(), 2);
    // 5000000 lies above the upper limit and is clamped to 1000000; the -3 given to the integer
    // box below is raised to 0 in the same way.
    std::unique_ptr<QDoubleSpinBox> big(panel->_dspin(5000000.0));
    EXPECT_EQ(big->value(), 1000000.0);
    std::unique_ptr<QSpinBox> i(panel->_ispin(-3));
    EXPECT_EQ(i->value(), 0);
    EXPECT_EQ(i->maximum(), 999);
    // The JSON number's kind decides the text: a real keeps its decimal point even when whole, so
    // 2.0 reads "2.0" while the integer 7 reads "7".
    std::unique_ptr<QLineEdit> real(panel->_styled_edit(Json(2.0)));
    EXPECT_EQ(real->text(), "2.0");
    std::unique_ptr<QLineEdit> integer(panel->_styled_edit(Json(7)));
    EXPECT_EQ(integer->text(), "7");
}

// The last two arguments of _tag_row are the browse function and whether a double click calls it.
// The three rows cover a flag without a function, a function without the flag, and both together.
TEST_F(PanelTest, TagRowsBrowseAsAsked) {
    tags = tag_list();
    QWidget host;
    auto* form = new QFormLayout(&host);
    std::vector<QString> seen;
    int browsed = 0;
    // The three rows share this list, so the final comparison also proves that clicking and
    // browsing in the other two reported no edit.
    auto on_change = [&](const QString& t) { seen.push_back(t); };
    // The flag asks for double-click browsing but there is no function to call, so the row falls
    // back to an ordinary line edit, whose double click selects a word.
    QLineEdit* plain = panel->_tag_row(form, "A:", "one two", on_change, {}, true);
    QLineEdit* button_only = panel->_tag_row(form, "B:", "", on_change, [&](QLineEdit*) { ++browsed; }, false);
    QLineEdit* both = panel->_tag_row(form, "C:", "", on_change, [&](QLineEdit*) { ++browsed; }, true);
    // The rows get their real sizes when the host is shown; the click positions below depend on
    // them.
    host.show();
    EXPECT_EQ(qobject_cast<TagLineEdit*>(plain), nullptr);
    // Four pixels from the left edge falls inside "one", so the normal word selection stops before
    // the space.
    QTest::mouseDClick(plain, Qt::LeftButton, {}, QPoint(4, plain->height() / 2));
    EXPECT_EQ(plain->selectedText(), "one");
    QTest::mouseDClick(button_only, Qt::LeftButton);
    EXPECT_EQ(browsed, 0);
    QTest::mouseDClick(both, Qt::LeftButton);
    EXPECT_EQ(browsed, 1);
    // The browse button is found through the edit's parent, which holds both. It works although
    // double clicking does not, taking the count from 1 to 2.
    button_only->parentWidget()->findChild<QPushButton*>()->click();
    EXPECT_EQ(browsed, 2);
    // Each finished edit reports the whole text, also unchanged and empty.
    commit_group_edit(plain, "");
    commit_group_edit(plain, "");
    EXPECT_EQ(seen, (std::vector<QString>{"", ""}));

    // The standard browse: a pick is written and reported even when unchanged; a cancel is not.
    std::vector<QString> picked;
    // The row starts at "Count" so that the pick below is an unchanged one. The double-click flag
    // is left to its default.
    QLineEdit* picker = panel->_tag_row(
        form, "D:", "Count", [&](const QString& t) { picked.push_back(t); }, panel->_browse());
    {
        // The prepared answer has to exist before the browser is opened, and the block limits it
        // to this one call. The null QString in the next block stands for a cancel.
        auto pick = answer_tag("Count");
        panel->_open_tag_browser(picker);
    }
    {
        auto cancel = answer_tag(QString());
        panel->_open_tag_browser(picker);
    }
    EXPECT_EQ(picked, std::vector<QString>{"Count"});
    EXPECT_EQ(picker->text(), "Count");
}

// Committing a tag name on a numeric display also writes the range of the tag's type, to the whole
// selection. The form shows the widget selected last, here nd, and sibling receives the same edit.
TEST_F(PanelTest, NumericDisplayTagCommitTakesTheTagTypeRange) {
    tags = tag_list();
    auto* sibling = add(new NumericDisplay, QPoint(300, 100));
    auto* nd = add(new NumericDisplay);
    select({sibling, nd});
    commit_group_edit(field_as<QLineEdit>("General", "Tag:"), "Count");
    EXPECT_EQ(nd->tag_name, "Count");
    EXPECT_EQ(nd->tag_min.value(), -32768.0);
    EXPECT_EQ(sibling->tag_max.value(), 32767.0);
    EXPECT_EQ(changes, 2);  // the tag, then the range
    settle();                // the deferred rebuild
    // Fields are looked up again after settle, because the rebuild replaces the controls and an
    // earlier pointer would no longer be valid.
    EXPECT_EQ(field_as<QDoubleSpinBox>("General", "Min:")->value(), -32768.0);

    // Committing the same name again puts the range back over a hand-set one.
    field_as<QDoubleSpinBox>("General", "Max:")->setValue(50.0);
    EXPECT_EQ(nd->tag_max.value(), 50.0);
    commit_group_edit(field_as<QLineEdit>("General", "Tag:"), "Count");
    EXPECT_EQ(nd->tag_max.value(), 32767.0);
    settle();
    // A name that gives no range is still stored as the tag, but the limits stay as the previous
    // tag left them: 32767 throughout this loop.
    for (const char* no_range : {"Text", "When", "Motor1", "Nope", ""}) {
        commit_group_edit(field_as<QLineEdit>("General", "Tag:"), no_range);
        EXPECT_EQ(nd->tag_name, no_range);
        EXPECT_EQ(nd->tag_max.value(), 32767.0) << no_range;
    }

    // The range follows the tag on a numeric display but not on a gauge: Flag would give a maximum
    // of 1, and the gauge keeps 100.
    auto* gauge = add(new Gauge, QPoint(100, 300));
    select({gauge});
    commit_group_edit(field_as<QLineEdit>("General", "Tag:"), "Flag");
    EXPECT_EQ(gauge->tag_name, "Flag");
    EXPECT_EQ(gauge->tag_max.value(), 100.0);
}

// The registered kinds that do not show one value of their tag, each with what its tag is to it:
// bound to an array whole they get no note. Every other kind shows one value.
const std::map<std::string, const char*> kNotOneValueKinds = {
    {"StaticLabel", "the value's text, a whole list's too"},
    {"DualAxisTrendChart", "two histories, bound in its own section"},
    {"BarChartWidget", "a bar per tag, bound in its own section"},
    {"XYChartWidget", "points of two tags, bound in its own section"},
    {"StoredXYChartWidget", "stored points, no live value"},
    {"GridView", "cells bound one by one"},
    {"AlarmBannerWidget", "the alarms' own tags"},
    {"RecipeWidget", "a recipe's tags"},
    {"ReportListWidget", "the reports' list"},
    {"ImageWidget", "a picture"},
    {"CameraWidget", "a camera's pictures and results"},
    {"DigitalTwinWidget", "a twin's own bindings"},
    {"LeakTestTwinWidget", "a twin's own bindings"},
    {"TwinChartsWidget", "a twin's charts"},
};

// Every registered kind, bound as a designer binds it (the Tag field committed, and a form built
// on a widget already bound): a kind that shows one value is told beside the field when bound to
// an array whole, one that shows a number also when bound to a text tag, and the note goes when a
// tag that gives one is bound. A kind that shows no single value is never told.
TEST_F(PanelTest, EveryKindThatShowsOneValueSaysBesideItsTagWhenTheTagGivesItNone) {
    // Levels is the array case, Batch the text case, and the last two are plain tags that must
    // cause no note.
    tags = Json::array({Json{{"name", "Levels"}, {"data_type", "REAL"}, {"array_dim", 4}},
                        Json{{"name", "Batch"}, {"data_type", "STRING"}}, Json{{"name", "Level"}, {"data_type", "REAL"}},
                        Json{{"name", "Flag"}, {"data_type", "BOOL"}}});
    const QString whole = QString::fromUtf8(
        "\"Levels\" is an array of 4 values, and this widget shows one value: bind one element, such as \"Levels[0]\".");
    const QString dashes = QString::fromUtf8(" Bound whole it shows \"--\".");
    const QString text =
        QString::fromUtf8("\"Batch\" is a STRING tag, and this widget shows a number: it shows \"--\" while the text is not one.");
    // Returns an empty text when the group or label is missing or the label is hidden, so all
    // three count as no note. isVisibleTo asks about visibility relative to the group, so the
    // panel itself need not be on screen.
    const auto note = [&]() -> QString {
        QGroupBox* g = group("General");
        auto* label = g ? g->findChild<QLabel*>(QStringLiteral("binding_problem")) : nullptr;
        return label && label->isVisibleTo(g) ? label->text() : QString();
    };
    // Guards the table itself: a row for a kind that is no longer registered would otherwise go
    // unnoticed, since the loop below walks the registry.
    for (const auto& [kind, why] : kNotOneValueKinds) EXPECT_TRUE(WIDGET_REGISTRY().contains(kind)) << kind;
    for (const std::string& type : WIDGET_REGISTRY().keys()) {
        if (type == CaptureProbe::TYPE) continue;  // another test's own probe
        SCOPED_TRACE(type);
        const bool one_value = kNotOneValueKinds.count(type) == 0;
        // A new kind fails here until shows_one_value and the table agree about it, so adding a
        // widget forces a decision on which side it belongs.
        EXPECT_EQ(shows_one_value(type), one_value) << "a kind that shows one value, or a row of what its tag is to it";
        // The registry returns an owning pointer; release hands the raw widget on to add.
        HMIWidget* w = add(WIDGET_REGISTRY().create(type).release());
        select({w});
        auto* field = field_as<QLineEdit>("General", "Tag:");
        // A kind without a Tag field has nowhere to put the note, which is acceptable only for
        // kinds in the table.
        if (!field) {
            EXPECT_FALSE(one_value) << "a kind that shows one value has a Tag field";
            select({});
            continue;
        }
        // What a text that is no number shows: "--" on the kinds that show one, and the date.
        const QString bound_whole =
            whole + (shows_one_number(type) || type == "DateTimeEntryWidget" ? dashes : QString());
        // The names that cause a note come first, so the later rows also prove that it disappears.
        // DateTimeEntryWidget shows why the two cases are separate: if it shows one value but no
        // number, Levels is told with the dashes and Batch gets no note.
        const std::vector<std::pair<const char*, QString>> told = {
            {"Levels", one_value ? bound_whole : QString()},
            {"Batch", shows_one_number(type) ? text : QString()},
            {"Level", QString()}, {"Levels[2]", QString()}, {"Flag", QString()}, {"Nope", QString()}, {"", QString()}};
        for (const auto& [tag, expected] : told) {
            SCOPED_TRACE(std::string("bound to \"") + tag + "\"");
            // The field is fetched on each pass because the previous pass rebuilt the form by
            // selecting the widget again.
            commit_group_edit(field_as<QLineEdit>("General", "Tag:"), QString::fromUtf8(tag));
            settle();
            EXPECT_EQ(note(), expected);
            // The form of a widget selected already bound.
            select({});
            select({w});
            EXPECT_EQ(note(), expected);
        }
        select({});
    }
}

TEST_F(PanelTest, RealAndLrealRangesShowInPythonsShortFormAndExponentsCanBeTyped) {
    tags = tag_list();
    auto* nd = add(new NumericDisplay);
    select({nd});
    commit_group_edit(field_as<QLineEdit>("General", "Tag:"), "Level");
    settle();
    auto* mn = field_as<QDoubleSpinBox>("General", "Min:");
    auto* mx = field_as<QDoubleSpinBox>("General", "Max:");
    // With the spin box's two fixed decimals this limit would be a row of 39 digits; very large
    // values switch to the exponent form instead.
    EXPECT_EQ(mn->text(), "-3.4028235e+38");
    EXPECT_EQ(mx->text(), "3.4028235e+38");
    EXPECT_EQ(mx->value(), 3.4028235e+38);
    commit_group_edit(field_as<QLineEdit>("General", "Tag:"), "Big");
    settle();
    mx = field_as<QDoubleSpinBox>("General", "Max:");
    EXPECT_EQ(mx->text(), "1.7976931348623157e+308");
    // A spin box sizes itself from the texts of its limits as well as its value, so a long
    // fixed-point limit would widen the whole form even while the value is short.
    EXPECT_LT(mx->sizeHint().width(), 300) << "no row of 309 digits";

    // Ordinary values keep the spin box's two decimals.
    commit_group_edit(field_as<QLineEdit>("General", "Tag:"), "Count");
    settle();
    mx = field_as<QDoubleSpinBox>("General", "Max:");
    EXPECT_EQ(mx->text(), "32767.00");
    // Typing an exponent form sets the value; a half-typed one waits.
    mx->selectAll();
    QTest::keyClicks(mx, "1e");
    EXPECT_EQ(nd->tag_max.value(), 1.0);  // "1" was a number already
    // The text is now 1e20, a complete number, and the value follows at once. Return then rewrites
    // the text in the normal form, 1e+20.
    QTest::keyClicks(mx, "20");
    EXPECT_EQ(nd->tag_max.value(), 1e20);
    QTest::keyClick(mx, Qt::Key_Return);
    EXPECT_EQ(mx->text(), "1e+20");
}

TEST_F(PanelTest, GeometryRowsFollowAMouseMoveAndResize) {
    auto* w = add(new StaticLabel, QPoint(110, 51));
    select({w});
    // Zones are 35 wide and 25 high, starting at (40, 26). From (110, 51) that gives column (110 -
    // 40) / 35 = 2 and row (51 - 26) / 25 = 1, both counted from zero, hence C2.
    EXPECT_EQ(field_as<QLineEdit>("Geometry", "Grid:")->text(), "C2");
    // Finds the box anew on each call, so it stays usable when the form is rebuilt; -1 means that
    // the row is missing.
    auto spin = [this](const char* row) {
        auto* box = field_as<QSpinBox>("Geometry", row);
        return box ? box->value() : -1;
    };

    w->set_selected(true);
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(115, 75));  // the bottom-right handle
    settle();  // the press selects the widget again: the form may be rebuilt
    // The pointer moves 30 each way from the press at (115, 75), so the widget grows from 120 by
    // 80 to 150 by 110. The rows must follow before the button is released.
    QTest::mouseMove(w, QPoint(145, 105));
    ASSERT_EQ(w->size(), QSize(150, 110));
    EXPECT_EQ(spin("W:"), 150);
    EXPECT_EQ(spin("H:"), 110);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(145, 105));
    settle();
    // Taken after the drag has settled, so that changes reported by the resize are not counted
    // against the move below.
    const int before = changes;

    // (215, 101) is five columns and three rows from the origin: 40 + 5 * 35 and 26 + 3 * 25,
    // which is F4.
    w->move(215, 101);  // as a drag does
    EXPECT_EQ(spin("X:"), 215);
    EXPECT_EQ(spin("Y:"), 101);
    EXPECT_EQ(field_as<QLineEdit>("Geometry", "Grid:")->text(), "F4");
    // Showing the new geometry edits nothing: the rows' own handlers did not run.
    EXPECT_EQ(w->pos(), QPoint(215, 101));
    EXPECT_EQ(changes, before);
}

TEST_F(PanelTest, VisibilityRowsEditTheirFieldsAndDisableNothing) {
    auto* w = add(new StaticLabel);
    select({w});
    // The boxes come in form order: the first is the enabling switch, the second the inversion.
    auto boxes = controls<QCheckBox>("Visibility (Run Mode)");
    ASSERT_EQ(boxes.size(), 2u);
    boxes[0]->setChecked(false);
    EXPECT_FALSE(w->visibility_enabled);
    EXPECT_TRUE(w->isVisible());  // the designer still shows it
    auto* tag = field_as<QLineEdit>("Visibility (Run Mode)", "Visibility Tag:");
    // Switching visibility control off leaves its tag editable, so the tag can be filled in
    // beforehand.
    EXPECT_TRUE(tag->isEnabled());
    EXPECT_NE(qobject_cast<TagLineEdit*>(tag), nullptr);
    commit_group_edit(tag, "Door_Open");
    boxes[1]->setChecked(true);
    EXPECT_EQ(w->visibility_tag, "Door_Open");
    EXPECT_TRUE(w->visibility_invert);
    // One change for each of the three edits: the two boxes and the tag.
    EXPECT_EQ(changes, 3);
}

TEST_F(PanelTest, AuthorizationListsGroupsAndMarksOnesNoLongerDefined) {
    auto* w = add(new StaticLabel);
    select({w});
    // The hint is searched for among all labels of the group, because it is not the field of a
    // named row.
    bool hint = false;
    for (QLabel* l : group("Authorization (Run Mode)")->findChildren<QLabel*>())
        hint |= l->text() == QString::fromUtf8("No groups defined.\nSee Project \u2192 User Management\u2026");
    EXPECT_TRUE(hint);
    EXPECT_TRUE(controls<QCheckBox>("Authorization (Run Mode)").empty());
    EXPECT_EQ(field("Authorization (Run Mode)", "If unauthorized:"), nullptr);

    Json groups = Json::array({"A", "B"});
    // The source captures groups by reference, so assigning to the variable and refreshing is
    // enough to change what the form lists.
    panel->set_groups_source([&] { return groups; });
    panel->refresh();
    settle();
    auto boxes = controls<QCheckBox>("Authorization (Run Mode)");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(field_as<QComboBox>("Authorization (Run Mode)", "If unauthorized:")->currentText(), "Hidden");
    // B is ticked before A to show that allowed_groups keeps the order of ticking, not the order
    // in which the boxes are listed.
    boxes[1]->setChecked(true);
    boxes[0]->setChecked(true);
    EXPECT_EQ(w->allowed_groups, (std::vector<std::string>{"B", "A"}));
    boxes[1]->setChecked(false);
    EXPECT_EQ(w->allowed_groups, std::vector<std::string>{"A"});

    // "A" is deleted from the project: still listed, ticked and marked, and can be cleared.
    groups = Json::array({"B"});
    panel->refresh();
    settle();
    // The boxes are collected again because the old ones belonged to the previous form. Defined
    // groups now come first, so B is at index 0 and the leftover A at index 1.
    boxes = controls<QCheckBox>("Authorization (Run Mode)");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1]->text(), "A (not defined)");
    EXPECT_TRUE(boxes[1]->isChecked());
    boxes[0]->setChecked(true);
    EXPECT_EQ(w->allowed_groups, (std::vector<std::string>{"A", "B"}));
    boxes[1]->setChecked(false);
    EXPECT_EQ(w->allowed_groups, std::vector<std::string>{"B"});

    auto* mode = field_as<QComboBox>("Authorization (Run Mode)", "If unauthorized:");
    mode->setCurrentText("Read-only");
    EXPECT_EQ(w->auth_mode, "Read-only");
    // A stored mode that the list does not offer is shown as "Hidden". Filling the form must not
    // write that back, so "Locked" stays and no change is reported.
    w->auth_mode = "Locked";
    const int before = changes;
    panel->refresh();
    settle();
    EXPECT_EQ(field_as<QComboBox>("Authorization (Run Mode)", "If unauthorized:")->currentText(), "Hidden");
    EXPECT_EQ(w->auth_mode, "Locked");
    EXPECT_EQ(changes, before);
}

TEST_F(PanelTest, RotationShowsWholeDegreesAndAppliesOnlyWhenTheAngleIsCommitted) {
    auto* tank = add(new TankWidget);
    // Halves round to the even degree, so 44.5 shows 44 and 45.5 shows 46. Angles outside 0 to 359
    // are clamped, not wrapped: 450 shows 359, not 90. The stored angle stays as it was in each
    // case.
    for (auto [stored, shown] : {std::pair{44.5, 44}, {45.5, 46}, {450.0, 359}, {-90.0, 0}}) {
        tank->rotation = stored;
        select({tank});
        EXPECT_EQ(field_as<QSpinBox>("Rotation", "Angle:")->value(), shown) << stored;
        EXPECT_EQ(tank->rotation.value(), stored);
    }
    tank->rotation = 0.0;
    select({tank});
    QSpinBox* angle = field_as<QSpinBox>("Rotation", "Angle:");
    angle->setFocus();
    angle->selectAll();
    QTest::keyClicks(angle, "35");  // typing alone applies nothing
    EXPECT_EQ(tank->rotation.value(), 0.0);
    QTest::keyClick(angle, Qt::Key_Return);
    EXPECT_EQ(tank->rotation.value(), 35.0);
    // A tank keeps its frame when it turns, unlike the piston in the next test.
    EXPECT_EQ(tank->size(), QSize(120, 80));
    EXPECT_EQ(changes, 1);
}

TEST_F(PanelTest, PistonAngleSwapsItsFrameAndRebuildsTheForm) {
    auto* other = add(new PistonWidget, QPoint(400, 400), QSize(200, 60));
    auto* piston = add(new PistonWidget, QPoint(100, 100), QSize(200, 60));
    // The order matters: piston is last and is the widget the form edits, while other only
    // receives the copied value.
    select({other, piston});
    field_as<QSpinBox>("Rotation", "Angle:")->setValue(90);
    settle();
    // The swap keeps the centre. The frame at (100, 100), 200 by 60, has its centre at (200, 130);
    // turned to 60 by 200, its corner is (200 - 30, 130 - 100) = (170, 30).
    EXPECT_EQ(piston->geometry(), QRect(170, 30, 60, 200));
    EXPECT_EQ(piston->font_size(), 10);
    EXPECT_EQ(field_as<QSpinBox>("Geometry", "W:")->value(), 60);
    EXPECT_EQ(field_as<QSpinBox>("Geometry", "H:")->value(), 200);
    EXPECT_EQ(other->rotation.value(), 90.0);  // the angle is copied, the frame is not swapped
    EXPECT_EQ(other->size(), QSize(200, 60));
    // One degree past upright swaps the frame back, and the exact original rectangle shows that
    // the round trip loses nothing.
    field_as<QSpinBox>("Rotation", "Angle:")->setValue(91);
    settle();
    EXPECT_EQ(piston->geometry(), QRect(100, 100, 200, 60));
}

TEST_F(PanelTest, AnAngleCommittedByLeavingTheFormForAnotherWidgetLeavesOneCleanForm) {
    auto* piston = add(new PistonWidget, QPoint(100, 100), QSize(200, 60));
    auto* next = add(new StaticLabel, QPoint(500, 100));
    select({piston});
    // A widget receives keyboard focus only in an active window, and without focus there would be
    // no focus loss to commit the angle.
    panel->activateWindow();
    QApplication::setActiveWindow(panel.get());
    QSpinBox* angle = field_as<QSpinBox>("Rotation", "Angle:");
    angle->setFocus();
    angle->selectAll();
    // No Return is sent, so the 90 is still pending when the selection changes.
    QTest::keyClicks(angle, "90");
    ASSERT_TRUE(angle->hasFocus());
    select({next});  // the spin box loses focus while the form is replaced
    // The late commit must reach the piston the form was built for, not the newly selected label.
    EXPECT_EQ(piston->rotation.value(), 90.0);
    EXPECT_EQ(piston->size(), QSize(60, 200));
    EXPECT_EQ(panel->shown_widget(), next);
    // The piston's commit asks for a rebuild while the label's form is being built. These counts
    // show that the rows were not added twice and that the label's browse signal was connected
    // once.
    EXPECT_EQ(panel->_form_layout->count(), 2);
    EXPECT_EQ(next->browse_receivers(), 1);
    EXPECT_EQ(titles().front(), "General");
    EXPECT_EQ(group("Rotation"), nullptr);
}

TEST_F(PanelTest, FontRowsShowAndEdit) {
    auto* w = add(new StaticLabel);
    w->font_family = "tahoma";
    w->set_font_size(4);
    select({w});
    auto* family = field_as<QComboBox>("Font", "Family:");
    // The stored "tahoma" is shown as Segoe UI, and size 4 is raised to the box's minimum of 6.
    // Both are display only; the widget keeps its own values.
    EXPECT_EQ(family->currentText(), "Segoe UI");
    EXPECT_EQ(field_as<QSpinBox>("Font", "Size:")->value(), 6);
    EXPECT_EQ(w->font_family, "tahoma");
    EXPECT_EQ(w->font_size(), 4);
    // Choosing what the box already shows emits no change, so the stored "tahoma" is still not
    // overwritten.
    family->setCurrentText("Segoe UI");
    EXPECT_EQ(changes, 0);
    family->setCurrentText("Arial");
    EXPECT_EQ(w->font_family, "Arial");
    // The boxes come in form order, bold first and italic second.
    auto styles = controls<QCheckBox>("Font");
    styles[0]->setChecked(true);
    styles[1]->setChecked(true);
    EXPECT_TRUE(w->font_bold);
    EXPECT_TRUE(w->font_italic);

    auto* color = field_as<QPushButton>("Font", "Text color:");
    {
        // The chosen colour is stored as lower-case hex text and also goes into the button's style
        // sheet, so the button shows it.
        auto pick = answer_color(QColor(0xAB, 0xCD, 0xEF));
        color->click();
    }
    EXPECT_EQ(w->text_color, "#abcdef");
    EXPECT_TRUE(color->styleSheet().contains("#abcdef"));
    const int before = changes;
    {
        // An invalid QColor is how a cancelled dialog answers; it must neither change the text
        // colour nor report an edit.
        auto cancel = answer_color(QColor());
        color->click();
    }
    EXPECT_EQ(w->text_color, "#abcdef");
    EXPECT_EQ(changes, before);
}

// Column letters count from A without a zero digit: one letter covers 0 to 25, two letters 26 to
// 701, and 702 starts three. AA is therefore 26, not 0.
TEST(ZoneAddress, ColumnLettersAndParsing) {
    for (auto [n, text] : {std::pair{0LL, "A"}, {1LL, "B"}, {25LL, "Z"}, {26LL, "AA"}, {27LL, "AB"}, {51LL, "AZ"},
                           {52LL, "BA"}, {701LL, "ZZ"}, {702LL, "AAA"}})
        EXPECT_EQ(_col_lbl(n), text);
    using Z = std::optional<std::pair<long long, long long>>;
    // The result is column then row, both counted from zero, so B3 gives 1 and 2.
    EXPECT_EQ(_parse_zone("B3"), (Z{{1, 2}}));
    EXPECT_EQ(_parse_zone("  b3 "), (Z{{1, 2}}));
    EXPECT_EQ(_parse_zone("AA10"), (Z{{26, 9}}));
    // Row 0 is accepted and becomes -1; the parser does not limit the row to the canvas.
    EXPECT_EQ(_parse_zone("A0"), (Z{{0, -1}}));
    EXPECT_EQ(_parse_zone("B003"), (Z{{1, 2}}));
    // The literal for the non-ASCII letter is split before the 3 because a hex escape would
    // otherwise take that digit in. The last two have the right form but are refused for their
    // size.
    for (const char* bad : {"3B", "B", "B 3", "B-3", "", "B3x", "\xc3\x84" "3", "ZZZZZZZZ1", "A99999999999"})
        EXPECT_EQ(_parse_zone(bad), std::nullopt) << bad;
}

TEST_F(PanelTest, GridAddressShowsAndMovesToItsZone) {
    auto* w = add(new StaticLabel);
    // A position left of or above the first zone is shown as A1, the nearest one, and 950 = 40 +
    // 26 * 35 is the first column with two letters.
    for (auto [pos, text] : {std::pair{QPoint(40, 26), "A1"}, {QPoint(110, 51), "C2"}, {QPoint(0, 0), "A1"},
                             {QPoint(950, 26), "AA1"}}) {
        w->move(pos);
        select({w});
        EXPECT_EQ(field_as<QLineEdit>("Geometry", "Grid:")->text(), text);
    }
    auto* grid = field_as<QLineEdit>("Geometry", "Grid:");
    // B3 is column 1 and row 2: 40 + 35 = 75 and 26 + 2 * 25 = 76. Both coordinates move in one
    // reported change, and the typed lower case is left in the field.
    commit_group_edit(grid, "b3");
    EXPECT_EQ(w->pos(), QPoint(75, 76));
    EXPECT_EQ(field_as<QSpinBox>("Geometry", "X:")->value(), 75);
    EXPECT_EQ(field_as<QSpinBox>("Geometry", "Y:")->value(), 76);
    EXPECT_EQ(grid->text(), "b3");
    EXPECT_EQ(changes, 1);
    // Row -1 lands one zone above the first: 26 - 25 = 1. The refused texts below must leave the
    // widget there.
    commit_group_edit(grid, "A0");
    EXPECT_EQ(w->pos(), QPoint(40, 1));
    for (const char* bad : {"3B", "B", "B 3", ""}) {
        commit_group_edit(grid, bad);
        EXPECT_EQ(w->pos(), QPoint(40, 1));
    }
    commit_group_edit(grid, "ZZ999");
    // The address is not limited to the range of the X and Y rows: 40 + 701 * 35 = 24575, while
    // the X box can show no more than 4000.
    EXPECT_EQ(w->pos(), QPoint(24575, 24976));
    EXPECT_EQ(field_as<QSpinBox>("Geometry", "X:")->value(), 4000);

    canvas->_set_zoom(2.0);
    select({w});
    commit_group_edit(field_as<QLineEdit>("Geometry", "Grid:"), "B3");
    // At zoom 2 the zone size doubles but the (40, 26) origin does not: 40 + 70 = 110 and 26 + 2 *
    // 50 = 126. The logical position is the screen position divided by the zoom, 55 and 63.
    EXPECT_EQ(w->pos(), QPoint(110, 126));
    EXPECT_EQ(w->_logical_x.value(), 55.0);
    EXPECT_EQ(w->_logical_y.value(), 63.0);

    // Zones are defined by the canvas, so without one the Grid row is left out while the plain
    // coordinates stay.
    panel->set_canvas(nullptr);
    panel->refresh();
    settle();
    EXPECT_EQ(field("Geometry", "Grid:"), nullptr);
    EXPECT_NE(field("Geometry", "X:"), nullptr);
}

}  // namespace
}  // namespace velquor::test
