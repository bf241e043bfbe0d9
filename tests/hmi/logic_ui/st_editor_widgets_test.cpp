// The shared ST editor widgets: colouring, the completion popup, line bands, the word lookup, the
// find/replace bar, the instruction palette and the help window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

#include "hmi/logic_ui/find_replace_bar.h"
#include "hmi/logic_ui/instruction_palette.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/logic_ui/st_highlighter.h"

namespace velquor {
namespace {

// Foreground colour name at (line, column), empty when unformatted.
QString colour_at(QTextDocument& doc, int line, int col) {
    // A syntax highlighter stores its colours as extra formats on each block's layout, not in the
    // character formats of the text, so this is where they have to be read. The line must exist,
    // because an invalid block has no layout.
    const QTextBlock b = doc.findBlockByNumber(line);
    // Each range is half open: start 3 with length 2 covers columns 3 and 4. The first range that
    // covers the column decides the colour.
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (col >= r.start && col < r.start + r.length) return r.format.foreground().color().name();
    return {};
}

// The document is declared before the highlighter, so it exists when the highlighter attaches to
// it and outlives it on destruction. The explicit rehighlight() colours the text at once;
// otherwise the first pass would wait for the event loop, which these tests do not run.
struct Highlighted {
    QTextDocument doc;
    StHighlighter hl;
    Highlighted(const QString& text, const Json* fbs = nullptr) : doc(text), hl(&doc, fbs) { hl.rehighlight(); }
    QString at(int line, int col) { return colour_at(doc, line, col); }
};

// Keywords and type names are recognised in any case, while function names, motion blocks and the
// time prefix have to be spelled exactly. Each expectation looks a word up by its exact spelling,
// so "abs" and "ABS" find different columns.
TEST(StHighlighterTest, WordRulesFollowTheirCaseRules) {
    Highlighted h("if x then END_IF bool Real abs ABS mc_power MC_Power T#5S t#5s 3.14 'n 12' END_IFX");
    const QString text = h.doc.toPlainText();
    // indexOf gives the first match, so "END_IF" finds the standalone keyword and not the start of
    // "END_IFX" at the end of the text.
    auto at_word = [&](const QString& w, int from = 0) { return h.at(0, static_cast<int>(text.indexOf(w, from))); };
    EXPECT_EQ(at_word("if"), "#1550c0");
    EXPECT_EQ(at_word("END_IF"), "#1550c0");
    EXPECT_EQ(at_word("bool"), "#a03bb0");
    EXPECT_EQ(at_word("Real"), "#a03bb0");
    EXPECT_EQ(at_word("abs"), "");
    EXPECT_EQ(at_word("ABS"), "#0e7c86");
    EXPECT_EQ(at_word("mc_power"), "");
    EXPECT_EQ(at_word("MC_Power"), "#0e7c86");
    EXPECT_EQ(at_word("T#5S"), "#b8720a");
    EXPECT_EQ(at_word("t#5s"), "");           // lower-case prefix: no time literal
    // Two columns into "3.14" is the digit after the point, which shows that the literal is
    // coloured as a whole and does not stop at the dot.
    EXPECT_EQ(h.at(0, static_cast<int>(text.indexOf("3.14")) + 2), "#b8720a");
    EXPECT_EQ(h.at(0, static_cast<int>(text.indexOf("12'"))), "#188038");  // number inside a string
    // A keyword has to match as a whole word; one more letter leaves the word uncoloured.
    EXPECT_EQ(at_word("END_IFX"), "");
}

TEST(StHighlighterTest, CommentsAndInstances) {
    // The list holds block names that the highlighter accepts as instance types next to built-in
    // ones such as TON.
    const Json fbs = Json::array({Json{{"name", "MyDebounce"}}});
    Highlighted h("a := 1; (* c1 *) b := 2; (* open\nstill *) c := Inst;\nInst : TON;\nD : MyDebounce;\n"
                  "s := 'x // y';\n(* one (* two *) after",
                  &fbs);
    // The first comment covers columns 8 to 15 of this line, so column 10 is inside it and the "b"
    // at column 17 is code again.
    EXPECT_EQ(h.at(0, 10), "#22a83e");
    EXPECT_NE(h.at(0, 17), "#22a83e");  // code between two comments
    // The block state carries an open comment to the next line: 1 means the comment is still open
    // at the end of the line, 0 that it is closed.
    EXPECT_EQ(h.doc.findBlockByNumber(0).userState(), 1);
    EXPECT_EQ(h.at(1, 0), "#22a83e");   // continues the open comment
    // Colouring a use that stands above its declaration works only if the instance names are
    // gathered from the whole document before the lines are coloured.
    EXPECT_EQ(h.at(1, 16), "#c0328c");  // Inst used above its declaration
    EXPECT_EQ(h.doc.findBlockByNumber(1).userState(), 0);
    EXPECT_EQ(h.at(2, 0), "#c0328c");
    EXPECT_EQ(h.at(3, 0), "#c0328c");
    EXPECT_EQ(h.at(4, 9), "#22a83e");   // "//" inside a string still starts a line comment
    EXPECT_EQ(h.at(5, 10), "#22a83e");
    // The first "*)" ends the comment at column 15 although "(*" appeared twice, so the word
    // "after" starting at column 17 is code.
    EXPECT_NE(h.at(5, 18), "#22a83e");  // comments do not nest
    EXPECT_EQ(h.hl.current_fb_instance_names(), (std::set<std::string>{"D", "Inst"}));

    // Without the project list MyDebounce is an unknown type, so the same declaration yields no
    // instance.
    Highlighted plain("D : MyDebounce;");
    EXPECT_TRUE(plain.hl.current_fb_instance_names().empty());
}

TEST(StHighlighterTest, InstancesFollowEditsAndBlocksAddedLater) {
    Json fbs = Json::array({Json{{"name", "Other"}}});
    Highlighted h("x := Inst;\nInst : Late;", &fbs);
    EXPECT_NE(h.at(0, 5), "#c0328c");
    // The highlighter was given a pointer to this list, so a block appended later counts from the
    // next pass on without building a new highlighter.
    fbs.push_back(Json{{"name", "Late"}});
    h.hl.rehighlight();
    EXPECT_EQ(h.at(0, 5), "#c0328c");
    QTextCursor c(h.doc.findBlockByNumber(1));
    c.movePosition(QTextCursor::EndOfBlock);
    c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    c.insertText("Inst := 1;");  // the declaration is gone
    h.hl.rehighlight();
    EXPECT_NE(h.at(0, 5), "#c0328c");
    h.doc.undo();
    // Only the line that uses Inst is recoloured here. It gets its colour back only if the set of
    // names already reflects the declaration that undo restored on the other line.
    h.hl.rehighlightBlock(h.doc.findBlockByNumber(0));
    EXPECT_EQ(h.at(0, 5), "#c0328c");
}

StCompletingEditor* make_editor(const QString& text, QStringList candidates) {
    // The candidates are captured by value, so the callback stays valid after this function
    // returns. The caller owns the returned editor, and the tests put it in a unique_ptr.
    auto* e = new StCompletingEditor(text, [candidates] { return candidates; });
    e->resize(400, 300);
    // The popup checks below read isVisible(), so the editor itself has to be on screen first.
    e->show();
    return e;
}

TEST(StCompletingEditorTest, WordBoundsEndAtTheCursor) {
    // Each pair is the start and the exclusive end of the word before the caret. "y := Inst1.Co"
    // gives 5 to 13, because dots belong to the word. A word cannot begin with a digit: "x 12ab"
    // starts at the "a", offset 4, and "v 3.5" gives the empty range 5 to 5.
    const std::vector<std::pair<QString, std::pair<int, int>>> cases{
        {"y := Inst1.Co", {5, 13}}, {"x 12ab", {4, 6}}, {"v 3.5", {5, 5}}, {"a ", {2, 2}},
        {"a..b", {0, 4}},          {"Inst1.", {0, 6}}, {"f(", {2, 2}},
    };
    for (const auto& [text, bounds] : cases) {
        std::unique_ptr<StCompletingEditor> e(make_editor(text, {}));
        // The word is measured back from the caret, so the caret has to stand at the end of the
        // text for the expected bounds to hold.
        e->moveCursor(QTextCursor::End);
        EXPECT_EQ(e->current_word_bounds(), bounds) << text.toStdString();
    }
}

TEST(StCompletingEditorTest, PopupOffersContainingCandidatesAndTakesItsKeys) {
    std::unique_ptr<StCompletingEditor> e(make_editor("", {"Counter", "Inst1", "Inst1.Count", "co"}));
    QApplication::setActiveWindow(e.get());
    QTest::keyClicks(e.get(), "c");
    // One typed letter is not enough to open the popup; the second one opens it.
    EXPECT_FALSE(e->completer()->popup()->isVisible());
    QTest::keyClicks(e.get(), "o");
    ASSERT_TRUE(e->completer()->popup()->isVisible());
    // "co" is looked for anywhere in a candidate and without regard to case, which leaves Counter
    // and Inst1.Count.
    EXPECT_EQ(e->completer()->completionCount(), 2);  // "co" itself is not offered
    // Enter with no highlighted row closes the popup and inserts nothing.
    QTest::keyClick(e->completer()->popup(), Qt::Key_Return);
    EXPECT_FALSE(e->completer()->popup()->isVisible());
    EXPECT_EQ(e->toPlainText(), "co");

    e->clear();
    // The whole dotted word is the search text, so "inst1.co" matches just Inst1.Count. Accepting
    // it replaces the typed part too, which is how the lower-case "inst1" becomes "Inst1".
    QTest::keyClicks(e.get(), "x := inst1.co");
    ASSERT_TRUE(e->completer()->popup()->isVisible());
    // Down is needed first, because no row is highlighted when the popup opens and an accepting
    // key without a highlighted row inserts nothing.
    QTest::keyClick(e->completer()->popup(), Qt::Key_Down);
    QTest::keyClick(e->completer()->popup(), Qt::Key_Tab);
    EXPECT_EQ(e->toPlainText(), "x := Inst1.Count");

    // Escape with the popup open closes only the popup; a word ending in a dot lists members.
    e->clear();
    QTest::keyClicks(e.get(), "Inst1.");
    ASSERT_TRUE(e->completer()->popup()->isVisible());
    EXPECT_EQ(e->completer()->completionCount(), 1);
    QTest::keyClick(e->completer()->popup(), Qt::Key_Escape);
    EXPECT_FALSE(e->completer()->popup()->isVisible());
    EXPECT_EQ(e->toPlainText(), "Inst1.");

    // Only the part before the caret is replaced.
    e->setPlainText("a := Cou + 1");
    QTextCursor c = e->textCursor();
    // Position 7 lies between "Co" and "u". The range from 5 to 7 is replaced by "Counter" and the
    // "u" stays behind it, giving "Counteru".
    c.setPosition(7);
    e->setTextCursor(c);
    e->insert_completion("Counter");
    EXPECT_EQ(e->toPlainText(), "a := Counteru + 1");
}

TEST(StLineBandsTest, BandsReplaceEachOtherAndIgnoreMissingLines) {
    QPlainTextEdit e("one\ntwo\nthree");
    highlight_error_line(&e, 2);
    ASSERT_EQ(e.extraSelections().size(), 1);
    EXPECT_EQ(e.extraSelections()[0].cursor.blockNumber(), 1);
    EXPECT_EQ(e.extraSelections()[0].format.background().color().name(), "#ffd2d2");
    EXPECT_TRUE(e.extraSelections()[0].format.property(QTextFormat::FullWidthSelection).toBool());
    highlight_found_line(&e, 0);
    // Both bands share the editor's one list of extra selections, so setting the second one
    // removes the first.
    ASSERT_EQ(e.extraSelections().size(), 1);
    EXPECT_EQ(e.extraSelections()[0].cursor.blockNumber(), 0);
    EXPECT_EQ(e.extraSelections()[0].format.background().color().name(), "#fff2b2");
    // The document has three lines. A line number beyond them leaves the present band in place and
    // does not clear it.
    highlight_error_line(&e, 9);
    EXPECT_EQ(e.extraSelections()[0].format.background().color().name(), "#fff2b2");
    clear_error_highlight(&e);
    EXPECT_TRUE(e.extraSelections().isEmpty());
    EXPECT_EQ(e.toPlainText(), "one\ntwo\nthree");
    // Bands are extra selections and not edits of the text, so they must not add undo steps.
    EXPECT_FALSE(e.document()->isUndoAvailable());
}

TEST(StWordLookupTest, WordsRunOverLettersDigitsUnderscoresAndDots) {
    // The position may lie inside the word or directly behind it: "Motor.Speed" covers 5 to 15,
    // and 16 still finds it. A trailing dot is kept, letters outside ASCII count, and a position
    // that touches no word character gives an empty string.
    const std::vector<std::tuple<QString, int, QString>> cases{
        {"x := Motor.Speed + 1", 8, "Motor.Speed"}, {"x := Motor.Speed + 1", 16, "Motor.Speed"},
        {"a + b", 2, ""},                          {"Arr[2]", 2, "Arr"},
        {"Motor.", 6, "Motor."},                    {QString::fromUtf8("Läufer := 1"), 3, QString::fromUtf8("Läufer")},
        {"10 + x", 1, "10"},
    };
    for (const auto& [line, pos, word] : cases) EXPECT_EQ(word_at(line, pos), word) << line.toStdString() << pos;
}

// The members are built in this order because the layout needs the host and the bar needs the
// editor. Adding the editor to the layout makes it a child of the host, which then deletes it.
struct FindFixture {
    QWidget host;
    QVBoxLayout* layout = new QVBoxLayout(&host);
    QPlainTextEdit* editor = new QPlainTextEdit;
    FindReplaceBar* bar = new FindReplaceBar(editor);
    explicit FindFixture(const QString& text) {
        editor->setPlainText(text);
        bar->install(&host, layout);
        layout->addWidget(editor);
        // A child widget reports isVisible() only while its parents are shown, so the visibility
        // checks on the bar depend on this call.
        host.show();
    }
    int sel_start() const { return editor->textCursor().selectionStart(); }
};

TEST(FindReplaceBarTest, FindWrapsBothWaysAndHonoursCase) {
    FindFixture f("abc ABC abc");
    EXPECT_FALSE(f.bar->isVisible());
    f.bar->show_find();
    EXPECT_TRUE(f.bar->isVisible());
    EXPECT_FALSE(f.bar->replace_row()->isVisible());
    f.bar->find_edit()->setText("abc");
    std::vector<int> starts;
    // Without match case the text has hits at 0, 4 and 8, so the fourth Return wraps to the first
    // one. Shift+Return then goes backwards from 0 and wraps to 8.
    for (int k = 0; k < 4; ++k) {
        QTest::keyClick(f.bar->find_edit(), Qt::Key_Return);
        starts.push_back(f.sel_start());
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 4, 8, 0}));
    QTest::keyClick(f.bar->find_edit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.sel_start(), 8);
    f.bar->match_case()->setChecked(true);
    f.bar->find_edit()->setText("ABC");
    // The single exact-case hit lies before the selection at 8, so the first search wraps to reach
    // it. The second starts behind that hit and has to wrap round to the same one.
    EXPECT_TRUE(f.bar->do_find());
    EXPECT_TRUE(f.bar->do_find());
    EXPECT_EQ(f.sel_start(), 4);
    {
        // A match that is already selected and has no other beside it must be found again and not
        // reported as missing.
        FindFixture single("x needle y");
        single.bar->find_edit()->setText("needle");
        EXPECT_TRUE(single.bar->do_find());
        EXPECT_TRUE(single.bar->do_find());
        EXPECT_EQ(single.editor->textCursor().selectedText(), "needle");
    }
    f.bar->find_edit()->setText("zzz");
    // A failed search keeps the previous selection, which the next step then uses as the find
    // text.
    EXPECT_FALSE(f.bar->do_find());
    EXPECT_EQ(f.bar->status_label()->text(), "No matches");
    EXPECT_EQ(f.sel_start(), 4);
    // Opening the bar with a selection takes it as the find text.
    f.bar->show_find(true);
    EXPECT_EQ(f.bar->find_edit()->text(), "ABC");
    EXPECT_TRUE(f.bar->replace_row()->isVisible());
    QTest::keyClick(f.bar->find_edit(), Qt::Key_Escape);
    EXPECT_FALSE(f.bar->isVisible());
}

TEST(FindReplaceBarTest, ReplaceAllIsLiteralCaseAwareAndOneUndo) {
    struct Case {
        QString text, find, repl;
        bool match_case;
        QString result;
        QString status;
    };
    // Hits do not overlap and are taken from the left: "aaa" with "aa" gives one replacement and
    // "ba". In "x.y" the dot matches just the dot, and "\1$0" is inserted as it stands, so neither
    // field is read as a pattern.
    const std::vector<Case> cases{
        {"aAa", "a", "b", false, "bbb", "Replaced 3 occurrence(s)"},
        {"aAa", "a", "b", true, "bAb", "Replaced 2 occurrence(s)"},
        {"aaa", "aa", "b", false, "ba", "Replaced 1 occurrence(s)"},
        {"x.y", ".", "\\1$0", false, "x\\1$0y", "Replaced 1 occurrence(s)"},
        {"abc", "q", "b", false, "abc", "No matches"},
    };
    for (const Case& c : cases) {
        FindFixture f(c.text);
        f.bar->find_edit()->setText(c.find);
        f.bar->replace_edit()->setText(c.repl);
        f.bar->match_case()->setChecked(c.match_case);
        f.bar->do_replace_all();
        EXPECT_EQ(f.editor->toPlainText(), c.result) << c.text.toStdString();
        EXPECT_EQ(f.bar->status_label()->text(), c.status);
        // setPlainText() clears the undo history, so this one undo takes back the whole
        // replacement, and in the "No matches" case there is nothing to undo.
        f.editor->undo();
        EXPECT_EQ(f.editor->toPlainText(), c.text);
    }
}

TEST(FindReplaceBarTest, ReplaceOnlyReplacesAMatchingSelection) {
    FindFixture f("one two one");
    f.bar->find_edit()->setText("one");
    f.bar->replace_edit()->setText("$1");
    f.bar->do_replace();  // nothing selected: only finds
    EXPECT_EQ(f.editor->toPlainText(), "one two one");
    EXPECT_EQ(f.sel_start(), 0);
    // The selection now matches the find text, so it is replaced and the next hit is selected.
    // "$1" is one character shorter than "one", which moves the second "one" from 8 to 7.
    f.bar->do_replace();
    EXPECT_EQ(f.editor->toPlainText(), "$1 two one");
    EXPECT_EQ(f.sel_start(), 7);
    f.bar->find_edit()->clear();
    // An empty find text matches nothing and leaves the status empty instead of reporting "No
    // matches".
    f.bar->do_replace_all();
    EXPECT_EQ(f.bar->status_label()->text(), "");
}

// Instruction rows are indented by two spaces and headers are not, so callers include the indent
// to reach a row. The result is null when no row starts with the text.
QListWidgetItem* palette_row(FunctionPaletteList& p, const QString& label_start) {
    for (int r = 0; r < p.count(); ++r)
        if (p.item(r)->text().startsWith(label_start)) return p.item(r);
    return nullptr;
}

TEST(FunctionPaletteTest, RowsHeadersAndProjectBlocks) {
    FunctionPaletteList plain;
    int headers = 0;
    for (int r = 0; r < plain.count(); ++r)
        if (plain.item(r)->flags() == Qt::NoItemFlags) ++headers;
    EXPECT_EQ(headers, 12);
    EXPECT_EQ(plain.count(), 80);
    EXPECT_EQ(plain.item(0)->text(), "STRING");
    EXPECT_TRUE(palette_row(plain, "DATE & TIME"));

    const Json fbs = Json::array({Json{{"source", "FUNCTION_BLOCK Deb\nVAR_INPUT a : BOOL; END_VAR\nEND_FUNCTION_BLOCK"}},
                                  Json{{"source", "broken"}}});
    FunctionPaletteList with(nullptr, &fbs);
    // The project section adds a header and one row to the 80 built-in rows. The source that does
    // not parse gets no row, yet the header appears even when it is the only entry, which gives 81
    // below.
    EXPECT_EQ(with.count(), 82);
    EXPECT_EQ(with.item(80)->text(), "PROJECT FUNCTION BLOCKS");
    EXPECT_EQ(with.item(81)->text(), "  Deb(a:=)");
    const Json none = Json::array({Json{{"source", "broken"}}});
    FunctionPaletteList header_only(nullptr, &none);
    EXPECT_EQ(header_only.count(), 81);

    // The header in the selection adds nothing to the dragged text. mimeData() hands over a new
    // object, so the test has to delete it.
    std::unique_ptr<QMimeData> mime(plain.mimeData({palette_row(plain, "  TON"), plain.item(0)}));
    EXPECT_EQ(mime->text(), "Inst(IN := Cond, PT := T#1000MS);");
}

TEST(FunctionPaletteTest, InsertionReindentsAndSelectsThePlaceholder) {
    FunctionPaletteList p;
    QPlainTextEdit e("    x := 1;");
    e.moveCursor(QTextCursor::End);
    insert_palette_item(&e, palette_row(p, "  IF ..."));
    // The first line goes in at the caret; the later ones take over the leading whitespace of the
    // caret's line. Four spaces plus the template's own four give the eight of the body lines.
    EXPECT_EQ(e.toPlainText(), "    x := 1;IF Cond THEN\n        \n    ELSIF Cond THEN\n        \n    ELSE\n        \n    END_IF;");
    EXPECT_EQ(e.textCursor().selectedText(), "Cond");
    // The existing text is 11 characters long and "IF " adds three, so the first placeholder
    // starts at 14.
    EXPECT_EQ(e.textCursor().selectionStart(), 14);

    e.setPlainText("\t\t");
    e.moveCursor(QTextCursor::End);
    insert_palette_item(&e, palette_row(p, "  FOR"));
    // The indent is copied character by character, so the tabs stay tabs and the template's own
    // spaces follow them.
    EXPECT_EQ(e.toPlainText(), "\t\tFOR Idx := 1 TO 10 BY 1 DO\n\t\t    \n\t\tEND_FOR;");
    EXPECT_EQ(e.textCursor().selectedText(), "Idx");

    e.setPlainText("replace me");
    QTextCursor c = e.textCursor();
    c.setPosition(0);
    // Positions 0 to 7 select "replace", so the insertion takes the place of that word and " me"
    // stays.
    c.setPosition(7, QTextCursor::KeepAnchor);
    e.setTextCursor(c);
    insert_palette_item(&e, palette_row(p, "  DELETE"));
    EXPECT_EQ(e.toPlainText(), "STRING := DELETE(s, start, length); me");
    EXPECT_EQ(e.textCursor().selectedText(), "STRING");

    insert_palette_item(&e, p.item(0));  // a header
    EXPECT_EQ(e.toPlainText(), "STRING := DELETE(s, start, length); me");
    EXPECT_EQ(e.textCursor().selectedText(), "STRING");
}

std::vector<QString> visible_rows(StHelpList& l) {
    std::vector<QString> out;
    for (int r = 0; r < l.count(); ++r)
        if (!l.item(r)->isHidden()) out.push_back(l.item(r)->text().trimmed());
    // Headers are included, and the trimmed text hides the difference in indent between them and
    // the rows.
    return out;
}

TEST(StHelpDialogTest, FilterShowsGroupsAndNamesUnderTheirHeaders) {
    StHelpDialog d;
    EXPECT_EQ(d.list()->currentItem()->text(), "  LEN");
    EXPECT_TRUE(d.detail()->toPlainText().startsWith("LEN"));
    // The filter text is trimmed before matching, and a header stays visible while one of its rows
    // does.
    d.list()->apply_filter(" TON ");
    EXPECT_EQ(visible_rows(*d.list()), (std::vector<QString>{"TIMERS", "TON"}));
    // Matching ignores case. A group whose title matches keeps all its rows, while in other groups
    // only the rows with a matching name remain.
    d.list()->apply_filter("trig");
    const auto trig = visible_rows(*d.list());
    EXPECT_EQ(trig.size(), 8u + 3u);  // Trigonometry whole, Edge Detection's two blocks
    EXPECT_EQ(trig.back(), "F_TRIG");
    d.list()->apply_filter("dt");
    const auto dt = visible_rows(*d.list());
    EXPECT_EQ(dt.size(), 11u);
    EXPECT_EQ(std::count(dt.begin(), dt.end(), "NOW"), 0);
    d.list()->apply_filter("xyz");
    EXPECT_TRUE(visible_rows(*d.list()).empty());
    // Hiding every row does not clear the detail pane; it still shows the last entry.
    EXPECT_TRUE(d.detail()->toPlainText().startsWith("LEN"));
    // A filter of nothing but spaces counts as no filter, so headers and rows are all back.
    d.list()->apply_filter("   ");
    EXPECT_EQ(visible_rows(*d.list()).size(), 80u);
}

TEST(StHelpDialogTest, OneWindowPerOwner) {
    QWidget owner;
    QPointer<StHelpDialog> slot;
    StHelpDialog* first = open_help_dialog(slot, &owner);
    EXPECT_TRUE(first->isVisible());
    first->search()->setText("tim");
    // Closing must only hide the window. The slot would otherwise be empty, and the search text
    // typed here would be gone when the window is opened again.
    first->close();
    StHelpDialog* again = open_help_dialog(slot, &owner);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->search()->text(), "tim");
    QPointer<StHelpDialog> other;
    // The slot decides which window is reused: a second slot gets its own window even though the
    // owner is the same.
    EXPECT_NE(open_help_dialog(other, &owner), first);
}

}  // namespace
}  // namespace velquor
