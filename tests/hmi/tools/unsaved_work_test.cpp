// The registry of open editors' unsaved work: which registry an editor joins while windows come
// and go in any order, and the order and stop of the questions a close asks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <QWidget>

#include "hmi/logic_ui/function_block_manager.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/udt_manager.h"
#include "hmi/qt_text.h"
#include "hmi/tools/unsaved_work.h"
#include "support/test_log.h"

namespace velquor {
namespace {

// An editor that holds work until it is asked; its answer is given by the test.
struct HeldWork : UnsavedWorkEditor {
    HeldWork(std::string name, bool answer, std::vector<std::string>& asked)
        : name(std::move(name)), answer(answer), asked(asked) {}
    bool has_unsaved_work() const override { return holding; }
    bool settle_unsaved_work() override {
        asked.push_back(name);
        if (answer) holding = false;
        return answer;
    }
    void keep_unsaved_work() override {
        if (!holding) return;
        holding = false;
        report_edit();
    }
    const QWidget* work_window() const override { return nullptr; }
    std::string name;
    bool answer;
    bool holding = true;
    std::vector<std::string>& asked;
};

TEST(UnsavedWorkRegistry, WindowsThatGoInAnyOrderLeaveNoRegistryBehind) {
    auto first = std::make_unique<UnsavedWork>();
    auto second = std::make_unique<UnsavedWork>();
    EXPECT_EQ(UnsavedWork::current(), second.get());
    // The window made first goes first: the later one stays the one editors join.
    first.reset();
    EXPECT_EQ(UnsavedWork::current(), second.get());
    second.reset();
    EXPECT_EQ(UnsavedWork::current(), nullptr);

    // An editor that outlives its registry reports to nobody.
    std::vector<std::string> asked;
    auto registry = std::make_unique<UnsavedWork>();
    int edits = 0;
    registry->on_edit = [&] { ++edits; };
    HeldWork editor("routine", true, asked);
    editor.keep_unsaved_work();
    EXPECT_EQ(edits, 1);
    registry.reset();
    editor.holding = true;
    editor.keep_unsaved_work();
    EXPECT_EQ(edits, 1);
}

TEST(UnsavedWorkRegistry, AClosesQuestionsStopAtTheFirstCancelAndASignalAsksNone) {
    UnsavedWork registry;
    std::vector<std::string> asked;
    HeldWork a("a", true, asked), b("b", false, asked), c("c", true, asked);
    EXPECT_EQ(registry.holding().size(), 3u);
    EXPECT_FALSE(registry.settle());
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
    // Asked again, the one that said Cancel is asked again; then everything is kept on a signal
    // and nothing more is asked.
    b.answer = true;
    asked.clear();
    EXPECT_TRUE(registry.settle());
    EXPECT_EQ(asked, (std::vector<std::string>{"b", "c"}));
    b.holding = c.holding = true;
    int edits = 0;
    registry.on_edit = [&] { ++edits; };
    registry.keep_all();
    EXPECT_EQ(edits, 2);
    EXPECT_TRUE(registry.holding().empty());
    asked.clear();
    b.holding = true;
    EXPECT_FALSE(registry.settle());
    EXPECT_TRUE(asked.empty());
}

// A form whose table cell is still being typed in when the studio is ended: the typed text is
// what the form keeps, as OK would have taken it once the cell lost focus.
TEST(UnsavedWorkRegistry, ACellStillBeingTypedInIsTakenIntoItsFormBeforeItIsKept) {
    UnsavedWork registry;
    QDialog form;
    auto* table = new QTableWidget(1, 1, &form);
    (new QVBoxLayout(&form))->addWidget(table);
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Tank Farm")));
    QString kept;
    auto* draft = new FormDraft(&form, [&] { kept = table->item(0, 0)->text(); });
    form.show();
    table->editItem(table->item(0, 0));
    QLineEdit* editor = table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Typed"));
    ASSERT_EQ(table->item(0, 0)->text(), QStringLiteral("Tank Farm"));
    registry.keep_all();
    EXPECT_TRUE(draft->applied());
    EXPECT_EQ(kept, QStringLiteral("Typed"));
}

// The Data Types and Function Blocks managers edit the project's list in place, and their source
// editor holds typed text until Save && Close: a signal while the editor is open keeps the text
// in the list at once (before the work is written anywhere), for a new record and an edited one,
// and text that does not parse is kept as "Save anyway" keeps it, with a line in the log.
TEST(UnsavedWorkRegistry, ADefinitionEditorsTypedTextIsInTheListWhenASignalKeepsTheWork) {
    struct Manager {
        const char* name;
        std::function<std::unique_ptr<LogicDefinitionManagerDialog>(Json&)> make;
        Json record;
    };
    const std::vector<Manager> managers = {
        {"Data Types", [](Json& defs) { return std::make_unique<LogicUdtManagerDialog>(defs); },
         Json{{"udt_id", 1}, {"name", "Motor"}, {"source", "TYPE Motor : STRUCT Run : BOOL; END_STRUCT END_TYPE"}}},
        {"Function Blocks", [](Json& defs) { return std::make_unique<LogicFunctionBlockManagerDialog>(defs); },
         Json{{"fb_id", 1}, {"name", "Blink"},
              {"source", "FUNCTION_BLOCK Blink\nVAR_INPUT x : BOOL; END_VAR\nEND_FUNCTION_BLOCK"}}},
    };
    for (const Manager& m : managers)
        for (const bool add : {true, false}) {
            const std::string what = std::string(m.name) + (add ? ", a new record" : ", an edited record");
            UnsavedWork registry;
            int edits = 0;
            registry.on_edit = [&] { ++edits; };
            Json defs = Json::array({m.record});
            const auto manager = m.make(defs);
            manager->show();
            Json in_list_when_kept;
            const QString typed = QStringLiteral("(* typed by hand *) not a declaration");
            manager->prompts.run_modal = [&](QDialog* editor) {
                editor->show();
                auto* text = editor->findChild<QPlainTextEdit*>();
                text->setPlainText(typed);
                velquor::test::LogCapture log;
                registry.keep_all();
                in_list_when_kept = defs;
                EXPECT_EQ(log.count("velquor.logic_editor", "WARNING", "does not parse"), 1) << what << log.text();
                return editor->result();
            };
            if (add) {
                manager->_add();
            } else {
                manager->_table->selectRow(0);
                manager->_edit();
            }
            ASSERT_EQ(in_list_when_kept.size(), add ? 2u : 1u) << what;
            EXPECT_EQ(in_list_when_kept.back()["source"], to_std(typed)) << what;
            EXPECT_EQ(defs, in_list_when_kept) << what << ": the list lost the kept text when the editor closed";
            EXPECT_GE(edits, 1) << what;
        }
}

// A name box (every "+ Add" and "New" name prompt goes through the standard one) that the studio's
// end from outside closes: its typed name reaches no file, so the log says which name was dropped;
// a box the user cancels, or one left as it opened, writes no line.
TEST(UnsavedWorkRegistry, ANameBoxClosedByASignalLogsTheTypedNameItDropped) {
    struct Row {
        const char* title;
        const char* initial;
        const char* typed;  // null: left as it opened
        bool ending;
        bool logged;
    };
    const std::vector<Row> rows = {
        {"Add Group", "", "GrpTyped77", true, true},
        {"New Sequence", "Sequence3", "Seq_typed", true, true},
        {"New Sequence", "Sequence3", nullptr, true, false},
        {"Add Group", "", "GrpCancelled", false, false},
    };
    const LogicPrompts prompts = LogicPrompts::standard();
    for (const Row& row : rows) {
        const std::string what = std::string(row.title) + " / " + (row.typed ? row.typed : "(as opened)");
        UnsavedWork registry;
        const test::LogCapture log;
        QWidget parent;
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!box || seen) return;
            seen = true;
            if (row.typed) box->findChild<QLineEdit*>()->setText(QString::fromUtf8(row.typed));
            // The end on a signal keeps every editor's work first, then ends the loops.
            if (row.ending) registry.keep_all();
            box->reject();
        });
        poll.start(10);
        const std::optional<QString> answer = prompts.get_text(&parent, QString::fromUtf8(row.title),
                                                               QStringLiteral("Name:"), QString::fromUtf8(row.initial));
        poll.stop();
        ASSERT_TRUE(seen) << what;
        EXPECT_FALSE(answer) << what;
        const std::string text = log.text();
        const std::string line = std::string("The \"") + row.title +
                                 "\" box was open when the studio was ended: the typed \"" +
                                 (row.typed ? row.typed : row.initial) + "\" was not kept";
        EXPECT_EQ(text.find(line) != std::string::npos, row.logged) << what << "\n" << text;
        if (!row.logged) {
            EXPECT_EQ(text.find("was not kept"), std::string::npos) << what << "\n" << text;
        }
    }
}

}  // namespace
}  // namespace velquor
