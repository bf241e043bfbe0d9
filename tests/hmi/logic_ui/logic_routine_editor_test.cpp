// The routine editor dialog: construction, validation, the binding table, Save && Close, auto-bind,
// auto-fill, the AI hooks and the two context menus.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTest>
#include <QTimer>

#include "hmi/logic_ui/find_replace_bar.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/qt_text.h"
#include "support/modal_boxes.h"
#include "hmi/qt_text.h"

namespace velquor {
namespace {

// Runs f on the next modal widget of type T, once.
template <class T>
void answer_next(std::function<void(T*)> f) {
    // A modal box blocks its caller in an event loop of its own, so the answer has to come from a
    // timer that fires inside that loop. Arm it before the call that opens the box. It polls every
    // 10 ms and ignores modal widgets of other types; until a T appears it stays armed, so each
    // answer needs its box.
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, f] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before f runs, because f may start another event loop in which the timer
            // would fire again. It is released with deleteLater since its own signal is still
            // being handled.
            t->stop();
            t->deleteLater();
            f(w);
        }
    });
    t->start();
}

// The button named must be one the box has, since button() returns null for others.
void click_box(QMessageBox::StandardButton which) {
    answer_next<QMessageBox>([which](QMessageBox* box) { box->button(which)->click(); });
}

struct RoutineProject {
    Json routines = Json::array();
    Json udts = Json::array();
    Json tags = Json::array();
    int tag_source_calls = 0;
    std::vector<Json> add_calls;

    // Ids follow the position, so id 1 is routines[0], and an id in the passed record is
    // overwritten. The returned reference is good only until the list next grows.
    Json& add(Json r) {
        r["routine_id"] = static_cast<int>(routines.size()) + 1;
        routines.push_back(std::move(r));
        return routines.back();
    }
    // The hooks point back to this project and count or record their calls. Without with_add the
    // add_tags hook stays unset, as for a host that cannot create tags.
    RoutineEditorHooks hooks(bool with_add = true) {
        RoutineEditorHooks h;
        h.tag_source = [this] {
            ++tag_source_calls;
            return tags;
        };
        if (with_add)
            h.add_tags = [this](const Json& entries) {
                add_calls.push_back(entries);
                std::vector<std::string> added;
                for (const Json& e : entries) {
                    const std::string n = e["name"].get<std::string>();
                    bool exists = false;
                    // Names are compared exactly, so one that differs only in letter case is
                    // accepted as new.
                    for (const Json& t : tags) exists = exists || t["name"] == n;
                    if (!exists) {
                        tags.push_back(e);
                        added.push_back(n);
                    }
                }
                // Holds only the names that were created; auto-fill binds from this list.
                return added;
            };
        return h;
    }
    // The id must be that of a routine in the list. The dialog gets its own set of hooks, so a
    // test can adjust them first.
    std::unique_ptr<LogicRoutineEditorDialog> open(int id, RoutineEditorHooks h) {
        return std::make_unique<LogicRoutineEditorDialog>(routine_by_id(routines, Json(id)), udts, std::move(h));
    }
};

// Column 2 holds the tag. A missing item and an empty one both read as "", so the tests cannot
// tell them apart.
std::vector<std::string> tag_column(QTableWidget* t) {
    std::vector<std::string> out;
    for (int r = 0; r < t->rowCount(); ++r) out.push_back(t->item(r, 2) ? t->item(r, 2)->text().toStdString() : "");
    return out;
}

// Column 0 holds the variable path and is read without a null check, so every row must have an
// item there.
std::vector<std::string> var_column(QTableWidget* t) {
    std::vector<std::string> out;
    for (int r = 0; r < t->rowCount(); ++r) out.push_back(t->item(r, 0)->text().toStdString());
    return out;
}

TEST(LogicRoutineEditorTest, OpensFromTheRecordWithItsDefaults) {
    RoutineProject p;
    // The record holds nothing but the id that add gives it, so every value checked below is a
    // default.
    p.add(Json::object());
    auto d = p.open(1, p.hooks());
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Logic Routine \u2014 "));
    EXPECT_TRUE(d->enabled_check()->isChecked());
    EXPECT_FALSE(d->main_check()->isChecked());
    EXPECT_EQ(d->editor()->toPlainText(), "");
    EXPECT_EQ(d->status_label()->text(), "");
    // The tags are fetched once while the dialog opens; the second dialog below brings the count
    // to 2.
    EXPECT_EQ(p.tag_source_calls, 1);
    // The AI panel is built when first asked for.
    EXPECT_TRUE(d->ai_button()->isEnabled());
    EXPECT_EQ(d->ai_panel(), nullptr);
    EXPECT_FALSE(d->auto_fill_button()->toolTip().contains("under device"));

    RoutineEditorHooks h = p.hooks();
    h.device_name = "Press";
    auto d2 = p.open(1, std::move(h));
    EXPECT_TRUE(d2->auto_fill_button()->toolTip().endsWith(" New tags are created under device \"Press\"."));
    EXPECT_EQ(p.tag_source_calls, 2);
}

TEST(LogicRoutineEditorTest, SystemRoutineKeepsItsNameAndMainFlag) {
    RoutineProject p;
    p.add(Json{{"name", "STARTUP"}, {"system_role", "startup"}, {"is_main", false}, {"source", "VAR_INPUT a : BOOL; END_VAR"}});
    auto d = p.open(1, p.hooks());
    EXPECT_TRUE(d->name_edit()->isReadOnly());
    EXPECT_TRUE(d->main_check()->isHidden());
    bool note = false;
    // The note has no accessor, so it is looked for by its text among all labels.
    for (QLabel* l : d->findChildren<QLabel*>()) note = note || l->text() == "Runs once at runtime launch";
    EXPECT_TRUE(note);
    // A read-only line edit still accepts setText, and a hidden check box setChecked. This forces
    // changes a user could not make, to show that saving ignores them for a system routine.
    d->name_edit()->setText("Other");
    d->main_check()->setChecked(true);
    d->enabled_check()->setChecked(false);
    d->bind_variable_from_ai("a", "x");  // unknown tag: refused
    // T1 is in no tag list either. A name put into the cell is saved as it is; the check for known
    // tags belongs to the AI binding.
    d->table()->setItem(0, 2, new QTableWidgetItem("T1"));
    d->save_and_close();
    const Json& r = p.routines[0];
    EXPECT_EQ(r["name"], "STARTUP");
    EXPECT_EQ(r["is_main"], false);
    // The enabled flag is not locked: it is the one setting of the three that saving takes over.
    EXPECT_EQ(r["enabled"], false);
    EXPECT_EQ(r["var_bindings"], (Json{{"a", "T1"}}));
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST(LogicRoutineEditorTest, SaveTrimsNamesAndTagCells) {
    struct Case {
        Json record;
        QString field;
        std::string name;
    };
    // A typed name is trimmed, a blank one falls back to the stored name, and with no stored name
    // either the result is "Routine".
    const std::vector<Case> cases{
        {Json{{"name", "Old"}}, "  New  ", "New"},
        {Json{{"name", "Old"}}, "   ", "Old"},
        {Json::object(), "", "Routine"},
    };
    for (const Case& c : cases) {
        RoutineProject p;
        Json rec = c.record;
        rec["source"] = "VAR_INPUT a : BOOL; b : BOOL; c : INT; END_VAR";
        p.add(rec);
        auto d = p.open(1, p.hooks());
        d->name_edit()->setText(c.field);
        // Three rows, three cases: blanks only count as unbound, "Tag_b " is trimmed, and the row
        // of c is never touched. Only b ends up in the bindings.
        d->table()->setItem(0, 2, new QTableWidgetItem("  "));
        d->table()->setItem(1, 2, new QTableWidgetItem("Tag_b "));
        d->save_and_close();
        EXPECT_EQ(p.routines[0]["name"], c.name);
        EXPECT_EQ(p.routines[0]["var_bindings"], (Json{{"b", "Tag_b"}}));
        // The record had no is_main, so saving writes the flag even when it was missing.
        EXPECT_EQ(p.routines[0]["is_main"], false);
    }
}

TEST(LogicRoutineEditorTest, SyntaxErrorAtSaveAsksAndNoKeepsTheRecord) {
    RoutineProject p;
    p.add(Json{{"name", "R"}, {"source", "x := 1;"}});
    auto d = p.open(1, p.hooks());
    d->show();
    d->editor()->setPlainText("ok := 1;\nx := ;");
    std::string asked;
    // The answer is armed before save_and_close, which does not return until the box is closed.
    answer_next<QMessageBox>([&](QMessageBox* box) {
        asked = box->windowTitle().toStdString() + "|" + box->text().toStdString();
        box->button(QMessageBox::No)->click();
    });
    d->save_and_close();
    // rfind with start position 0 succeeds only at the very beginning, so this tests a prefix. The
    // column is left open.
    EXPECT_EQ(asked.rfind("Syntax Error|line 2, column ", 0), 0u) << asked;
    EXPECT_NE(asked.find("\n\nSave anyway? (the routine will be skipped at Run mode until fixed)"), std::string::npos);
    EXPECT_EQ(p.routines[0]["source"], "x := 1;");
    EXPECT_TRUE(d->isVisible());
    // The refused save marks the faulty line in the editor.
    ASSERT_EQ(d->editor()->extraSelections().size(), 1);
    EXPECT_EQ(d->editor()->extraSelections()[0].cursor.blockNumber(), 1);

    // With Yes the faulty text is written as it stands and the dialog is accepted.
    click_box(QMessageBox::Yes);
    d->save_and_close();
    EXPECT_EQ(p.routines[0]["source"], "ok := 1;\nx := ;");
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST(LogicRoutineEditorTest, SaveOfANeverValidatedSourceKeepsTheStoredBindings) {
    RoutineProject p;
    // The colon is missing from the start, so no check ever succeeds and the table never gets
    // rows.
    p.add(Json{{"source", "VAR_INPUT a BOOL"}, {"var_bindings", Json{{"a", "T_a"}, {"b", "T_b"}}}, {"keep", 5}});
    auto d = p.open(1, p.hooks());
    EXPECT_TRUE(d->status_label()->text().startsWith("Syntax error at line "));
    EXPECT_EQ(d->table()->rowCount(), 0);
    click_box(QMessageBox::Yes);
    d->save_and_close();
    // The empty table must not be taken for "nothing bound": writing it out would wipe both
    // bindings.
    EXPECT_EQ(p.routines[0]["var_bindings"], (Json{{"a", "T_a"}, {"b", "T_b"}}));
    // Saving updates the record in place, so a key the dialog does not know survives.
    EXPECT_EQ(p.routines[0]["keep"], 5);
    EXPECT_EQ(p.routines[0]["source"], "VAR_INPUT a BOOL");
}

// A variable declared with the tag list's SINT (the clock tags' type) is never left out of the
// bindings table silently: the check says it has no row and how to declare it, on every check,
// and the INT variable it names instead has its row.
TEST(LogicRoutineEditorTest, ASintDeclarationIsNamedInsteadOfLeftOutSilently) {
    RoutineProject p;
    p.add(Json{{"source", "VAR_INPUT Sec : SINT; Go : BOOL; END_VAR\nVAR_OUTPUT Minute : sint; END_VAR"}});
    auto d = p.open(1, p.hooks());
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "Validate pressed" : "a quiet check");
        // The check succeeds even so, because a SINT declaration is no syntax error.
        ASSERT_TRUE(d->validate(shown));
        EXPECT_EQ(var_column(d->table()), std::vector<std::string>{"Go"});
        const QString text = d->status_label()->text();
        EXPECT_TRUE(text.contains("Line 1: Sec is declared SINT")) << to_std(text);
        EXPECT_TRUE(text.contains("Line 2: Minute is declared SINT")) << to_std(text);
        EXPECT_TRUE(text.contains("declare it INT")) << to_std(text);
    }
    // With the type changed the variable gets its row, and the status returns to the plain OK
    // text.
    d->editor()->setPlainText("VAR_INPUT Sec : INT; Go : BOOL; END_VAR");
    ASSERT_TRUE(d->validate());
    EXPECT_EQ(var_column(d->table()), (std::vector<std::string>{"Sec", "Go"}));
    EXPECT_EQ(d->status_label()->text(), QString::fromUtf8("OK \u2014 no syntax errors."));
}

TEST(LogicRoutineEditorTest, RebuildsCarryBindingsOverByPath) {
    RoutineProject p;
    p.udts.push_back(Json{{"name", "M"}, {"source", "TYPE M : STRUCT Run : BOOL; When : DT; END_STRUCT END_TYPE"}});
    p.tags = Json::array({Json{{"name", "Made"}}});
    // The output is declared before the inputs and the TON is a plain local. The rows come out as
    // inputs, then outputs, with arrays and structures split into single elements and no row for
    // the timer.
    p.add(Json{{"source", "VAR_OUTPUT o : M; END_VAR\nVAR_INPUT Start : BOOL; Arr : ARRAY[1..2] OF INT; END_VAR\nVAR t : TON; END_VAR"},
               {"var_bindings", Json{{"Start", " Motor1_Start "}}}});
    auto d = p.open(1, p.hooks());
    EXPECT_EQ(var_column(d->table()), (std::vector<std::string>{"Start", "Arr[1]", "Arr[2]", "o.Run", "o.When"}));
    // DT is a short form, and the type column shows its full name.
    EXPECT_EQ(d->table()->item(4, 1)->text(), "DATE_TIME");
    // Stored blanks are shown unchanged; trimming happens when the dialog is saved.
    EXPECT_EQ(tag_column(d->table())[0], " Motor1_Start ");
    // The flags lack ItemIsEditable, so the variable path cannot be typed over.
    EXPECT_EQ(d->table()->item(0, 0)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);

    ASSERT_TRUE(d->bind_variable_from_ai("Arr[1]", "Made").first);
    // StartCmd and Arr2 only resemble the old names. Bindings are carried over by the exact path,
    // so both new rows start empty.
    d->editor()->setPlainText("VAR_INPUT StartCmd : BOOL; Arr2 : INT; END_VAR");
    ASSERT_TRUE(d->validate());
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{"", ""}));
    d->editor()->setPlainText("VAR_INPUT Start : BOOL; Arr : ARRAY[1..2] OF INT; END_VAR");
    ASSERT_TRUE(d->validate());
    // The stored binding comes back; the one made in the dialog and lost in between does not.
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{" Motor1_Start ", "", ""}));

    // A failed validation leaves rows and cells alone and bands the error line.
    d->editor()->setPlainText("VAR_INPUT x : BOOL; END_VAR\nbad :=");
    // The text already declares x, but the table still shows the rows of the last text that
    // passed.
    EXPECT_FALSE(d->validate());
    EXPECT_EQ(var_column(d->table()), (std::vector<std::string>{"Start", "Arr[1]", "Arr[2]"}));
    EXPECT_EQ(d->status_label()->styleSheet(), "color:#cc2222; font-weight:bold;");
    // Marking a line replaces the error band, and the new mark has its own colour.
    d->goto_line(1);
    EXPECT_EQ(d->editor()->extraSelections()[0].format.background().color().name(), "#fff2b2");
    d->editor()->setPlainText("VAR_INPUT x : BOOL; END_VAR");
    EXPECT_TRUE(d->validate());
    EXPECT_EQ(d->status_label()->text(), QString::fromUtf8("OK \u2014 no syntax errors."));
    // A successful check also removes the line mark.
    EXPECT_TRUE(d->editor()->extraSelections().isEmpty());
    d->goto_line(5);
    EXPECT_TRUE(d->editor()->extraSelections().isEmpty());
}

TEST(LogicRoutineEditorTest, EditsSurviveTheRoutineListGrowingAndADeletedRoutineSavesNothing) {
    RoutineProject p;
    p.add(Json{{"name", "A"}, {"source", ""}});
    auto d = p.open(1, p.hooks());
    // Fifty more records make the array move its elements in memory, so a pointer taken when the
    // dialog opened would no longer be valid. The save must still reach routine 1.
    for (int k = 0; k < 50; ++k) p.add(Json{{"name", "other"}});
    d->editor()->setPlainText("x := 1;");
    d->save_and_close();
    EXPECT_EQ(p.routines[0]["source"], "x := 1;");
    EXPECT_EQ(d->routine_record()["source"], "x := 1;");

    auto gone = p.open(2, p.hooks());
    // Index 1 is the routine with id 2, whose dialog is still open.
    p.routines.erase(1);
    test::ModalBoxes boxes;
    gone->save_and_close();
    // The user is told with one box, and the dialog does not count as saved.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_FALSE(gone->saved());
}

TEST(LogicRoutineEditorTest, AutoBindBindsExactNamesAndReviewsCloseOnes) {
    RoutineProject p;
    // MOTORSTART and motor.start are equal once case and separators are ignored, and the earlier
    // one in the list is used. The empty name must never be offered.
    p.tags = Json::array({Json{{"name", "MOTORSTART"}}, Json{{"name", "motor.start"}}, Json{{"name", "MotorStop"}},
                          Json{{"name", "Valve_7"}}, Json{{"name", ""}}});
    p.add(Json{{"source", "VAR_INPUT Motor_Start : BOOL; MtrStart : BOOL; Bound : BOOL; Other_Thing : INT; END_VAR"},
               {"var_bindings", Json{{"Bound", "Keep"}}}});
    auto d = p.open(1, p.hooks());
    std::vector<std::string> offered;
    // Notes each offered row as variable=tag@score, then ticks the first and applies it. Column 0
    // carries the tick.
    answer_next<LogicAutoBindSuggestionsDialog>([&](LogicAutoBindSuggestionsDialog* dlg) {
        for (int r = 0; r < dlg->table()->rowCount(); ++r)
            offered.push_back(dlg->table()->item(r, 1)->text().toStdString() + "=" +
                              dlg->table()->item(r, 3)->text().toStdString() + "@" +
                              dlg->table()->item(r, 4)->text().toStdString());
        dlg->table()->item(0, 0)->setCheckState(Qt::Checked);
        dlg->apply();
    });
    d->auto_bind_by_name();
    // Motor_Start matched by name and Bound already had a tag, so neither is offered. Other_Thing
    // is close to no tag.
    EXPECT_EQ(offered, (std::vector<std::string>{"MtrStart=MOTORSTART@89%"}));
    // The same tag may serve two variables: Motor_Start took it by name, and MtrStart by the
    // accepted suggestion.
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{"MOTORSTART", "MOTORSTART", "Keep", ""}));
    EXPECT_EQ(d->status_label()->text(), "Auto-bound 1 variable(s) by name (case/separator-insensitive). Applied 1 "
                                         "suggested binding(s).");
    EXPECT_EQ(d->status_label()->styleSheet(), "color:#1a8a4a; font-weight:bold;");

    // Nothing left to match: only the information box, the status line stays.
    test::ModalBoxes boxes;
    // Only Other_Thing is still unbound, and nothing resembles it.
    d->auto_bind_by_name();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "No unbound variables matched an existing tag, exactly or closely.");
    EXPECT_EQ(d->status_label()->text(), "");  // the silent validation's empty status
}

TEST(LogicRoutineEditorTest, DeclinedSuggestionsShowNothingFurther) {
    RoutineProject p;
    p.tags = Json::array({Json{{"name", "MotorStart"}}});
    p.add(Json{{"source", "VAR_INPUT MtrStart : BOOL; END_VAR"}});
    auto d = p.open(1, p.hooks());
    answer_next<LogicAutoBindSuggestionsDialog>([](LogicAutoBindSuggestionsDialog* dlg) { dlg->reject(); });
    test::ModalBoxes boxes;
    d->auto_bind_by_name();
    // A suggestion was found and declined, so the box saying that nothing matched would be wrong
    // here.
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{""}));
}

// A 0 ms timer fires only while the search lets events through, which it does only with a
// progress dialog; Stop at the checkpoint of entry 10 keeps the suggestions of entries 0 to 9.
TEST(LogicRoutineEditorTest, LongSearchesShowAProgressDialogThatStops) {
    // The two counts lie on either side of the limit: 50 unmatched variables are searched without
    // a progress dialog, 51 with one.
    for (const int unmatched : {50, 51}) {
        RoutineProject p;
        std::string src = "VAR_INPUT\n";
        for (int i = 0; i < unmatched; ++i) {
            // "Sig7x" is close to the tag "Sig7" but not equal to it, so nothing binds by name and
            // each variable goes through the search.
            src += "Sig" + std::to_string(i) + "x : BOOL;\n";
            p.tags.push_back(Json{{"name", "Sig" + std::to_string(i)}});
        }
        p.add(Json{{"source", src + "END_VAR"}});
        auto d = p.open(1, p.hooks());
        d->show();
        std::vector<int> values;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* pd = d->findChild<QProgressDialog*>();
            // Once cancelled, the dialog is no longer sampled, so 10 stays the last value.
            if (pd && !pd->wasCanceled()) {
                values.push_back(pd->value());
                if (pd->value() == 10) pd->cancel();
            }
        });
        probe.start();
        // Stays at -1 if the suggestions dialog never appears, which differs from a dialog with no
        // rows.
        int offered = -1;
        // The progress dialog is of another type, so this answer waits for the suggestions behind
        // it.
        answer_next<LogicAutoBindSuggestionsDialog>([&](LogicAutoBindSuggestionsDialog* dlg) {
            offered = dlg->table()->rowCount();
            dlg->reject();
        });
        d->auto_bind_by_name();
        if (unmatched == 50) {
            // No value was sampled, so no progress dialog was there while events ran.
            EXPECT_TRUE(values.empty());
            EXPECT_EQ(offered, 50);
        } else {
            ASSERT_FALSE(values.empty());
            EXPECT_EQ(values.front(), 0);
            EXPECT_EQ(values.back(), 10);
            // Entries 0 to 9 were finished when the stop was noticed, which makes ten suggestions.
            EXPECT_EQ(offered, 10);
        }
    }
}

TEST(LogicRoutineEditorTest, AutoFillCreatesTypedTagsOnceAndBindsThem) {
    RoutineProject p;
    p.udts.push_back(Json{{"name", "MotorUdt"}, {"source", "TYPE MotorUdt : STRUCT Run : BOOL; Speed : REAL; END_STRUCT END_TYPE"}});
    // The device name becomes the prefix of each new tag, so this name collides with the one
    // wanted for Taken and the hook refuses it.
    p.tags = Json::array({Json{{"name", "Line2:Taken"}}});
    p.add(Json{{"source", "VAR_INPUT Start : BOOL; Taken : TIME; END_VAR\nVAR_OUTPUT Motor : MotorUdt; END_VAR\n"
                          "VAR_IN_OUT Sp : ARRAY[0..1] OF INT; END_VAR\nVAR t : TON; END_VAR"}});
    RoutineEditorHooks h = p.hooks();
    h.device_name = "Line2";
    h.device_id = "d7";
    auto d = p.open(1, std::move(h));
    d->auto_fill_tags();
    ASSERT_EQ(p.add_calls.size(), 1u);
    // Start, Taken, two members of Motor and two elements of Sp; the local timer t has no entry.
    EXPECT_EQ(p.add_calls[0].size(), 6u);
    EXPECT_EQ(p.add_calls[0][1], Json::parse(R"({"name":"Line2:Taken","data_type":"TIME","device_id":"d7"})"));
    // A refused name is not bound, even though a tag of that name exists, so the second row stays
    // empty.
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{"Line2:Start", "", "Line2:Motor.Run", "Line2:Motor.Speed",
                                                                "Line2:Sp[0]", "Line2:Sp[1]"}));
    EXPECT_EQ(d->status_label()->text(), "Auto-Fill Tags: created and bound 5 new tag(s).");
    // One tag from before and five created: the dialog's own tag list has to follow.
    EXPECT_EQ(d->tag_list().size(), 1u + 5u);
    {
        // Only the taken name is left: nothing new is created.
        test::ModalBoxes boxes;
        d->auto_fill_tags();
        // The only unbound row asks for the taken name again, so a box says so instead of the
        // status line.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "No new tags were created.");
    }
    // Auto-bind now finds the tags auto-fill made.
    EXPECT_TRUE(logic::has_tag_named(d->tag_list(), "Line2:Sp[1]"));

    RoutineProject q;
    q.add(Json{{"source", "VAR_INPUT a : BOOL; END_VAR"}});
    // These hooks have no add_tags, so the dialog can only report that tags cannot be created.
    auto none = q.open(1, q.hooks(false));
    test::ModalBoxes boxes2;
    none->auto_fill_tags();
    ASSERT_EQ(boxes2.seen.size(), 1u);
    EXPECT_EQ(boxes2.seen[0].text, "Tag creation isn't available from here.");
}

TEST(LogicRoutineEditorTest, AiHooksApplySourceAndBindOnlyKnownTags) {
    RoutineProject p;
    p.tags = Json::array({Json{{"name", "Line1_Start"}}});
    p.add(Json{{"source", "VAR_INPUT Old : BOOL; END_VAR"}});
    auto d = p.open(1, p.hooks());
    // The table still has only the row for Old. The refusal lists the names that can be bound, so
    // the caller can correct itself.
    auto r = d->bind_variable_from_ai("Start_PB", "Line1_Start");
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second, "'Start_PB' is not a bindable variable in the current routine. Bindable variables: Old");
    // Applying a source also validates it and rebuilds the rows, so it has to come before binding
    // its variables.
    r = d->apply_ai_source("VAR_INPUT Start_PB : BOOL; END_VAR");
    EXPECT_EQ(r, (std::pair<bool, QString>{true, QString::fromUtf8("OK \u2014 no syntax errors.")}));
    // The variable name must match in letter case too.
    EXPECT_FALSE(d->bind_variable_from_ai("start_pb", "Line1_Start").first);
    r = d->bind_variable_from_ai("Start_PB", "Nope");
    EXPECT_EQ(r.second, "'Nope' is not a known project tag.");
    r = d->bind_variable_from_ai("Start_PB", "Line1_Start");
    EXPECT_EQ(r, (std::pair<bool, QString>{true, "Bound 'Start_PB' to tag 'Line1_Start'."}));
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{"Line1_Start"}));
    // The bad text still goes into the editor; only the result reports the error.
    r = d->apply_ai_source("VAR_INPUT x BOOL");
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.startsWith("Syntax error at line "));
    // One undo brings back the previous text, so applying a source has to be a single undoable
    // edit rather than a reset of the document.
    d->editor()->undo();
    EXPECT_EQ(d->editor()->toPlainText(), "VAR_INPUT Start_PB : BOOL; END_VAR");

    // The same through the hooks the chat panel will be given, which read the state when called.
    const RoutineAiHooks ai = d->ai_hooks();
    EXPECT_TRUE(ai.apply_source("VAR_IN_OUT Level : REAL; END_VAR").first);
    EXPECT_EQ(ai.get_source(), "VAR_IN_OUT Level : REAL; END_VAR");
    // The list follows the source applied just before, although the hooks were fetched earlier.
    EXPECT_EQ(ai.list_bindable_vars(), (std::vector<logic::BindableLeaf>{{"Level", "REAL"}}));
    EXPECT_TRUE(ai.bind_variable("Level", "Line1_Start").first);
    EXPECT_EQ(ai.tag_source().size(), 1u);
}

TEST(LogicRoutineEditorTest, EscapeClosesTheDialogUnlessTheFindBarTakesIt) {
    RoutineProject p;
    p.add(Json{{"source", "x := 1;"}});
    auto d = p.open(1, p.hooks());
    d->show();
    // Key presses and focus handling depend on the active window, so it is set explicitly.
    QApplication::setActiveWindow(d.get());
    d->find_bar()->show_find(true);
    // The find bar uses up this Escape, so the dialog must still be open afterwards.
    QTest::keyClick(d->find_bar()->find_edit(), Qt::Key_Escape);
    EXPECT_FALSE(d->find_bar()->isVisible());
    EXPECT_TRUE(d->isVisible());
    // Now the key reaches the dialog. Nothing was edited, so it closes without a question; no
    // answer is armed for one.
    QTest::keyClick(d->editor(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(p.routines[0]["source"], "x := 1;");
}

TEST(LogicRoutineEditorTest, EscapeWithEditsAsksAndWithTheCompletionListOpenOnlyClosesTheList) {
    RoutineProject p;
    const std::string opened = "VAR\n    Level : REAL;\nEND_VAR\nLevel := 1.0;\n";
    p.add(Json{{"name", "Fill"}, {"source", opened}});
    auto d = p.open(1, p.hooks());
    d->show();
    QApplication::setActiveWindow(d.get());
    d->editor()->setFocus();
    d->editor()->moveCursor(QTextCursor::End);
    // Level is declared in the source, so typing "Le" opens the completion list.
    QTest::keyClicks(d->editor(), "Le");
    ASSERT_TRUE(d->editor()->completer()->popup()->isVisible());
    // This Escape belongs to the list. No answer is armed, so a question from the dialog would
    // block the test here.
    QTest::keyClick(d->editor(), Qt::Key_Escape);
    EXPECT_FALSE(d->editor()->completer()->popup()->isVisible());
    EXPECT_TRUE(d->isVisible());
    // The typed "Le" is still in the text, so the next Escape has unsaved edits to ask about.
    ASSERT_TRUE(d->has_unsaved_edits());

    // Keep editing: the box's Cancel leaves the dialog and its text as they were.
    click_box(QMessageBox::Cancel);
    QTest::keyClick(d->editor(), Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->editor()->toPlainText().toStdString(), opened + "Le");

    // The window's close button asks the same; Save writes the record.
    const std::string fixed = opened + "Level := 2.0;\n";
    // The new text is valid ST, so Save is not followed by a second box about a syntax error.
    d->editor()->setPlainText(QString::fromStdString(fixed));
    click_box(QMessageBox::Save);
    d->close();
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(d->saved());
    EXPECT_EQ(p.routines[0]["source"], fixed);
}

TEST(LogicRoutineEditorTest, DiscardAndTheCancelButtonCloseWithoutWriting) {
    RoutineProject p;
    p.add(Json{{"name", "Fill"}, {"source", "x := 1;"}});
    {
        auto d = p.open(1, p.hooks());
        d->show();
        // Changing only the name counts as an edit, just as changing the source does.
        d->name_edit()->setText("Renamed");
        click_box(QMessageBox::Discard);
        QTest::keyClick(d->name_edit(), Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Rejected);
    }
    {
        // Cancel is the user's own choice to throw the edits away: no question.
        auto d = p.open(1, p.hooks());
        d->show();
        d->enabled_check()->setChecked(false);
        test::ModalBoxes boxes;
        // The button has no accessor and is found by its label.
        QPushButton* cancel = nullptr;
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "Cancel") cancel = b;
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        QApplication::processEvents();
        EXPECT_FALSE(d->isVisible());
        // An edit was pending, and still no box was shown.
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(p.routines[0]["name"], "Fill");
    // The record never had this key, so its absence shows that neither dialog wrote anything back.
    EXPECT_FALSE(p.routines[0].contains("enabled"));
}

// A tag browser without a window: pick_tag returns the prepared answer and remembers which tag it
// was opened with. A missing answer means the user cancelled.
struct FakeTagBrowser : TagPickerSeam {
    std::optional<std::string> answer;
    std::string last_current;
    std::optional<Json> created;
    std::optional<std::string> pick_tag(QWidget*, const Json&, const std::string& current) override {
        last_current = current;
        return answer;
    }
    std::optional<Json> prompt_new_tag(QWidget*, const logic::AddTagsFn& add, const std::string& initial) override {
        const Json e{{"name", initial}, {"data_type", "BOOL"}, {"plc_address", ""}, {"description", ""}};
        // The add function returns the names it created, so an empty result means the name was
        // refused and no tag is reported.
        if (add(Json::array({e})).empty()) return std::nullopt;
        return e;
    }
};

// Gives a point inside the first occurrence of word; the 1 moves the cursor past its first letter.
// Callers pass text such as "Start AND" to get past the declaration of the same name. Text that is
// not found gives -1 + 1 = 0, the start of the document.
QPoint point_of(StCompletingEditor* e, const QString& word) {
    QTextCursor c(e->document());
    c.setPosition(static_cast<int>(e->toPlainText().indexOf(word)) + 1);
    return e->cursorRect(c).center();
}

// Separators are left out and disabled entries are marked, so one comparison covers both text and
// state.
QStringList entries(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions())
        if (!a->isSeparator()) out << a->text() + (a->isEnabled() ? "" : " (disabled)");
    return out;
}

TEST(LogicRoutineEditorTest, ContextMenusOfferCrossReferencesAndNewTags) {
    RoutineProject p;
    // motor1 differs from the Motor1 in the source only in letter case, which matters for the
    // offer to create a tag.
    p.tags = Json::array({Json{{"name", "Direct"}}, Json{{"name", "motor1"}}});
    p.add(Json{{"source", "VAR_INPUT Start : BOOL; END_VAR\nx := Start AND Direct AND Motor1 AND end_if_x;\nIF x THEN x := FALSE; END_IF;"},
               {"var_bindings", Json{{"Start", "Motor1_Start"}}}});
    auto browser = std::make_shared<FakeTagBrowser>();
    RoutineEditorHooks h = p.hooks();
    std::vector<std::string> looked_up;
    h.find_tag_references = [&](const std::string& t) {
        looked_up.push_back(t);
        // No references are reported, which is why the cross reference entries below are expected
        // to be disabled.
        return Json::array();
    };
    h.tag_picker = browser;
    auto d = p.open(1, std::move(h));
    // The menus are found by pixel position, so the dialog gets a size at which the words and rows
    // are laid out in view.
    d->resize(1180, 680);
    d->show();
    const QString ell = QString::fromUtf8("\u2026");
    std::unique_ptr<QMenu> m(d->make_editor_context_menu(point_of(d->editor(), "Start AND")));
    // For a bound variable the lookup uses the tag it is bound to, not the variable's own name.
    EXPECT_TRUE(entries(m.get()).contains("Cross Reference 'Motor1_Start'" + ell + " (disabled)"));
    EXPECT_TRUE(entries(m.get()).contains("Create New Tag \"Start\"" + ell));
    m.reset(d->make_editor_context_menu(point_of(d->editor(), "Direct")));
    EXPECT_TRUE(entries(m.get()).contains("Cross Reference 'Direct'" + ell + " (disabled)"));
    // Direct is already a tag, so creating it is not offered.
    EXPECT_FALSE(entries(m.get()).join('|').contains("Create New Tag"));
    m.reset(d->make_editor_context_menu(point_of(d->editor(), "Motor1 ")));
    // Tag names are case-sensitive here: motor1 exists, but Motor1 can still be created.
    EXPECT_TRUE(entries(m.get()).contains("Create New Tag \"Motor1\"" + ell));
    // END_IF is a keyword and cannot become a tag.
    m.reset(d->make_editor_context_menu(point_of(d->editor(), "END_IF;")));
    EXPECT_FALSE(entries(m.get()).join('|').contains("Create New Tag"));

    // Goes through the fake browser and the add hook; afterwards the dialog must know the new tag
    // and resolve the word to it.
    d->create_new_tag("Pump2_Run");
    EXPECT_TRUE(logic::has_tag_named(d->tag_list(), "Pump2_Run"));
    EXPECT_EQ(d->tag_for_word("Pump2_Run"), "Pump2_Run");

    // The binding table's menu and browsing.
    const int y = d->table()->visualItemRect(d->table()->item(0, 0)).center().y();
    // An x of 5 is in the first column, and y is the middle of the only row.
    m.reset(d->make_bindings_context_menu(QPoint(5, y)));
    ASSERT_TRUE(m);
    EXPECT_EQ(entries(m.get()), (QStringList{"Browse Tag" + ell, "Cross Reference 'Motor1_Start'" + ell + " (disabled)"}));
    {
        auto bare = p.open(1, p.hooks());
        bare->show();
        std::unique_ptr<QMenu> only(bare->make_bindings_context_menu(QPoint(5, y)));
        ASSERT_TRUE(only);
        // Without a tag picker, browsing is shown but disabled; without a reference lookup, its
        // entry is missing altogether.
        EXPECT_EQ(entries(only.get()), (QStringList{"Browse Tag" + ell + " (disabled)"}));
    }
    // This point is below the last row, so there is no menu at all.
    EXPECT_FALSE(d->make_bindings_context_menu(QPoint(5, y + 200)));
    browser->answer = "Picked";
    // The chosen tag goes into the tag cell even though the call names column 1.
    d->browse_tag_for_row(0, 1);
    EXPECT_EQ(browser->last_current, "Motor1_Start");
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{"Picked"}));
    // A cancelled choice leaves the cell as it was, and so does row 3, which does not exist.
    browser->answer = std::nullopt;
    d->browse_tag_for_row(0, 2);
    d->browse_tag_for_row(3, 2);
    EXPECT_EQ(tag_column(d->table()), (std::vector<std::string>{"Picked"}));
    // Browsing changes only the table; the record is written when the dialog is saved.
    EXPECT_TRUE(p.routines[0]["var_bindings"] == (Json{{"Start", "Motor1_Start"}}));
}

}  // namespace

// What parses but names a function the engine lacks or a variable nobody declares is reported
// with its line after Validate; the routine still saves.
TEST(LogicRoutineEditorTest, ValidateWarnsAboutUnknownCallsAndVariables) {
    RoutineProject p;
    p.tags = Json::array({Json{{"name", "Line1_Level"}}});
    p.add(Json{{"source", "VAR_INPUT Raw : INT; END_VAR"}});
    auto d = p.open(1, p.hooks());
    // Each of the last two lines has one unknown name. Line1_Level is not declared either, but it
    // is a project tag and raises no warning.
    d->editor()->setPlainText(
        "VAR_INPUT Raw : INT; END_VAR\n"
        "VAR x : REAL; END_VAR\n"
        "x := INT_TO_REAL(Raw);\n"
        "Line1_Level := x + Missing;\n");
    EXPECT_TRUE(d->validate());
    EXPECT_EQ(d->status_label()->text(),
              "No syntax errors, but 2 warning(s):\n"
              "Line 3: 'INT_TO_REAL' is no function the engine has.\n"
              "Line 4: 'Missing' is neither declared in this routine nor a project tag.");
    EXPECT_EQ(d->status_label()->styleSheet(), "color:#a85d00; font-weight:bold;");
    // The bindable rows follow the text as after any successful validation.
    EXPECT_EQ(var_column(d->table()), (std::vector<std::string>{"Raw"}));
    // No answer is armed, because warnings, unlike a syntax error, do not make saving ask.
    d->save_and_close();
    EXPECT_TRUE(d->saved());
    EXPECT_NE(d->routine_record()["source"].get<std::string>().find("INT_TO_REAL"), std::string::npos);

    d = p.open(1, p.hooks());
    // ABS is a function the engine has and each name is declared or a tag, so the plain OK text
    // returns.
    d->editor()->setPlainText("VAR x : REAL; END_VAR\nx := ABS(-2.0);\nLine1_Level := x;\n");
    EXPECT_TRUE(d->validate());
    EXPECT_EQ(d->status_label()->text(), QString::fromUtf8("OK \u2014 no syntax errors."));
}

}  // namespace velquor
