// StaticLabel: the shown text by priority, messages and frame colours from their tags, font
// fitting, caption editing in Edit mode and the operator's text write in Run mode.
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/label.h"
#include "value_display_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

// Reads the text page after fitting: a text too long for the box comes back cut and with line
// breaks, so compare short texts with it.
std::string shown(const StaticLabel& l) { return to_std(l._label->text()); }

TEST(StaticLabel, NewLabelShowsItsCaptionWithoutFrame) {
    StaticLabel l;
    EXPECT_EQ(l.size(), QSize(120, 40));
    EXPECT_EQ(shown(l), "Label");
    EXPECT_EQ(l.font_size(), 12);
    EXPECT_EQ(l._label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    // No background and no border of its own: the corners show the window behind it.
    const QImage img = grab_image(&l);
    const QColor window = l.palette().color(QPalette::Window);
    // The points lie on or next to the corners, where a frame or background of the label's own
    // would show first.
    for (const QPoint at : {QPoint(0, 0), QPoint(1, 1), QPoint(118, 38)})
        EXPECT_TRUE(near_colour(pixel_at(img, at.x(), at.y()), window, 1)) << at.x() << "," << at.y();
    // The caption is painted in the text colour.
    EXPECT_GT(count_near(img, QColor(0x1e, 0x2d, 0x4a), 30), 20);
}

TEST(StaticLabel, TagValuesAreShownAsPlainText) {
    StaticLabel l;
    l.tag_name = "T";
    struct Case {
        Json value;
        const char* text;
    };
    // Whole numbers lose their ".0", even 1e20, which is written out in full; a small fraction
    // goes to exponent form, and negative zero shows as a plain 0. Booleans appear as "True", and
    // text keeps its trailing space.
    const Case cases[] = {{70.0, "70"}, {70.5, "70.5"}, {0.00001, "1e-05"}, {true, "True"}, {-0.0, "0"},
                          {1e20, "100000000000000000000"}, {-3, "-3"}, {"Idle ", "Idle "}, {0.1, "0.1"}};
    for (const Case& c : cases) {
        l.receive_tag("T", c.value);
        EXPECT_EQ(shown(l), c.text) << json_dumps(c.value);
    }
    // A tag the label is not bound to is ignored, so the last value of the loop, 0.1, stays on
    // show and is also what a copy gives.
    l.receive_tag("Other", 5);
    EXPECT_EQ(shown(l), "0.1");
    EXPECT_EQ(to_std(l._keyboard_copy_text()), "0.1");
}

TEST(StaticLabel, MessagesTakePriorityAndTheFirstMatchWins) {
    StaticLabel l;
    l.tag_name = "T";
    // The value tag already has a 5 to show, so the empty text below proves that an enabled
    // message outranks it.
    l.receive_tag("T", 5);
    l.message_enabled = true;
    l.message_default = "";
    l.refresh_labels();
    EXPECT_EQ(shown(l), "") << "no message tag: the default, even empty";
    l.message_tag = "State";
    l.message_default = "Unknown";
    // The number 1 matches both "1" and "1.0", so the order of the entries decides and "A" wins.
    // The entry for "2" has no message and the last one has no value; these incomplete entries
    // must lead to the default, not to an empty text or an error.
    l.message_map = json_loads(R"([{"value": "1", "message": "A"}, {"value": "1.0", "message": "B"},
                                   {"value": "Running", "message": "Go"}, {"value": "2"}, {"message": "never"}])");
    EXPECT_EQ(l.all_tags(), (std::set<std::string>{"T", "State"}));
    struct Case {
        Json value;
        const char* text;
    };
    // Text is compared with its case, so "running" finds nothing, while true matches "1" as the
    // number does. The empty text checks that the entry without a value is not taken for one whose
    // value is "". The loop ends on true, which leaves "A" on show for the steps below.
    for (const Case& c : {Case{1, "A"}, Case{"running", "Unknown"}, Case{"Running", "Go"}, Case{2, "Unknown"},
                          Case{"", "Unknown"}, Case{true, "A"}}) {
        l.receive_tag("State", c.value);
        EXPECT_EQ(shown(l), c.text) << json_dumps(c.value);
    }
    l.receive_tag("T", 9);  // the value tag does not replace a message
    EXPECT_EQ(shown(l), "A");
    // The 9 arrived while a message covered it and must have been kept, because it appears here
    // with no further tag update.
    l.message_enabled = false;
    l.refresh_labels();
    EXPECT_EQ(shown(l), "9");
}

TEST(StaticLabel, FrameColourFollowsItsTag) {
    StaticLabel l;
    l.color_tag = "C";
    l.color_map = json_loads(R"([{"value": "1", "color": "#ff0000", "extra": [1, 2]}, {"value": "2"},
                                 {"color": "#0000ff"}])");
    // The default differs from every colour in the map, so the checks can tell a match from a
    // fallback.
    l.color_default = "#00ff00";
    l.receive_tag("C", 1);  // frame off: nothing visible
    EXPECT_EQ(count_near(grab_image(&l), QColor(0xff, 0, 0), 30), 0);
    l.show_frame = true;
    // show_frame is a plain field, so the style has to be applied by hand. The colour comes from
    // the 1 received while the frame was off; no new value is sent.
    l._apply_frame();
    // Grabs the label anew at each call, a little inside the corner, so each check sees the colour
    // painted at that moment.
    const auto bg = [&l] { return pixel_at(grab_image(&l), 3, 3); };
    EXPECT_TRUE(near_colour(bg(), QColor(0xff, 0, 0), 1));
    l.receive_tag("C", 2);
    EXPECT_TRUE(near_colour(bg(), QColor(0, 0xff, 0), 1)) << "an entry without colour gives the default";
    l.receive_tag("C", 3);
    EXPECT_TRUE(near_colour(bg(), QColor(0, 0xff, 0), 1)) << "an entry without value never matches";
    // An equal value does not restyle.
    l.receive_tag("C", 1);
    // This style sheet is a marker: any restyling would overwrite it. 1.0 equals the 1 before it,
    // so the marker must still be there afterwards.
    l.setStyleSheet(QStringLiteral("background:#123456;"));
    l.receive_tag("C", 1.0);
    EXPECT_EQ(l.styleSheet(), "background:#123456;");
    // One tag in all three roles.
    StaticLabel all;
    all.tag_name = all.color_tag = all.message_tag = "X";
    all.show_frame = all.message_enabled = false;
    all.color_map = json_loads(R"([{"value": "4", "color": "#ff0000"}])");
    all.message_map = json_loads(R"([{"value": "4", "message": "four"}])");
    all.show_frame = true;
    // A single call has to serve the value, the colour and the message. No _apply_frame precedes
    // it, so the red background comes from receive_tag itself.
    all.receive_tag("X", 4);
    EXPECT_EQ(*all._tag_value, 4);
    EXPECT_EQ(shown(all), "4");
    EXPECT_TRUE(all.styleSheet().startsWith("background:#ff0000;"));
    // The match is found although messages are switched off; the switch decides what is shown, not
    // what is looked up.
    EXPECT_EQ(all._matched_message(), "four");
}

TEST(StaticLabel, FontShrinksToFitTheBox) {
    StaticLabel l;
    // The words are added to the default caption, so the text starts with "Labelword word".
    for (int i = 0; i < 100; ++i) l.widget_label += "word ";
    l.refresh_labels();
    // Too long even at 6: shown at 6, as much as the box holds, and visibly cut.
    const auto elided_at_six = [&](const char* what) {
        SCOPED_TRACE(what);
        // 6 is the smallest size the fitting goes down to; beyond that the text is cut, not shrunk
        // further.
        EXPECT_EQ(l._autofit_font_size(), 6);
        const QString shown = l._shown_text();
        // A failed ASSERT returns from this lambda alone, so the checks after the call still run.
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        const QFont font = l._label->font();
        EXPECT_EQ(font.pointSize(), 6);
        EXPECT_EQ(l._label->text(), shown) << "the text page shows what the picture does";
        const QFontMetrics fm(font);
        // The width is the box less 8 pixels and the height is practically unlimited, so the
        // measured height is what the wrapped text really needs. A box of 120 x 40 leaves 112 x 36
        // for it.
        const QRect needs = fm.boundingRect(QRect(0, 0, l.width() - 8, 100000), Qt::TextWordWrap, shown);
        EXPECT_LE(needs.width(), l.width() - 8);
        EXPECT_LE(needs.height(), l.height() - 4);
        // What is shown is the text's start, broken into lines.
        QString start = shown.chopped(1);
        // Line breaks are put into the shown text, possibly where a space was, so breaks and
        // spaces are removed from both sides before the starts are compared.
        start.replace(QLatin1Char('\n'), QString());
        EXPECT_TRUE(QString::fromStdString(l.widget_label).remove(QLatin1Char(' ')).startsWith(start.remove(QLatin1Char(' '))));
    };
    elided_at_six("a hundred words");
    // A caption of a megabyte shows the same start, measured from what the box can show.
    const QString hundred_words = l._shown_text();
    // Starts again from "Label" because the first caption was appended to it; otherwise the two
    // texts would not begin alike and the comparison below would fail. 200000 times 5 characters
    // makes the megabyte.
    l.widget_label = "Label";
    for (int i = 0; i < 200000; ++i) l.widget_label += "word ";
    l.refresh_labels();
    elided_at_six("a megabyte of words");
    EXPECT_EQ(l._shown_text(), hundred_words);
    l.widget_label = "OK";
    l.refresh_labels();
    // The size goes back up to the configured 12, so each fit starts from the configured size and
    // not from the last result.
    EXPECT_EQ(l._autofit_font_size(), 12);
    EXPECT_EQ(l._shown_text(), "OK");
    // One word too wide for the box at 12, which wrapping cannot break: it shrinks until it fits
    // whole on its line.
    l.widget_label = "Temperaturesetpoint";
    l.refresh_labels();
    const int word = l._autofit_font_size();
    EXPECT_LT(word, 12);
    EXPECT_GE(word, 6);
    EXPECT_EQ(l._shown_text(), "Temperaturesetpoint");
    QFont font = l._label->font();
    EXPECT_LE(QFontMetrics(font).horizontalAdvance("Temperaturesetpoint"), l.width() - 8);
    // One size larger no longer fits, so the size found is the largest that does, not just one
    // that fits.
    font.setPointSize(word + 1);
    EXPECT_GT(QFontMetrics(font).horizontalAdvance("Temperaturesetpoint"), l.width() - 8);
    // One word that cannot fit even at 6 is cut inside the word, with the ellipsis.
    l.widget_label = std::string(300, 'W');
    l.refresh_labels();
    elided_at_six("one long word");
    // The floor of 6 holds even when the configured size is smaller: the long word is still there,
    // and the fit gives 6, not 4.
    l.set_font_size(4);
    EXPECT_EQ(l._autofit_font_size(), 6);
    l.widget_label.clear();
    l.refresh_labels();
    EXPECT_EQ(l._autofit_font_size(), 4) << "nothing to show: the configured size";
    // A mid-length caption in a tall box fits larger than in a flat one.
    StaticLabel tall, flat;
    tall.widget_label = flat.widget_label = "Conveyor speed";
    tall.set_font_size(30);
    flat.set_font_size(30);
    // Both labels are equally wide, so the difference comes from the height: less 4 pixels, the
    // flat box leaves 10 for the text and the tall one 116.
    tall.resize(120, 120);
    flat.resize(120, 14);
    tall.refresh_labels();
    flat.refresh_labels();
    EXPECT_GT(tall._autofit_font_size(), flat._autofit_font_size());
    // Labels with the same text in the same box share a fit only when their fonts agree too.
    StaticLabel small;
    // Same text and same box as the tall label, fitted after it. A fit remembered by text and size
    // alone would hand this label the larger font made for the configured 30.
    small.widget_label = "Conveyor speed";
    small.set_font_size(10);
    small.resize(120, 120);
    small.refresh_labels();
    // Without this the next check would prove nothing, as a wrongly shared fit could also be 10.
    EXPECT_GT(tall._autofit_font_size(), 10);
    EXPECT_EQ(small._autofit_font_size(), 10);
}

TEST(StaticLabel, AlignmentNamesAreExact) {
    StaticLabel l;
    struct Case {
        const char* h;
        const char* v;
        Qt::Alignment a;
    };
    // The last case has the right words in lower case; both names are unknown then, and each
    // direction falls back to the centre.
    for (const Case& c : {Case{"Left", "Top", Qt::AlignLeft | Qt::AlignTop},
                          Case{"Right", "Bottom", Qt::AlignRight | Qt::AlignBottom},
                          Case{"left", "bottom", Qt::AlignHCenter | Qt::AlignVCenter}}) {
        l.text_align_h = c.h;
        l.text_align_v = c.v;
        l._apply_alignment();
        EXPECT_EQ(l._label->alignment(), c.a) << c.h << " " << c.v;
        // The one-line editor stays centred vertically whatever text_align_v says.
        EXPECT_TRUE(l._edit_label->alignment() & Qt::AlignVCenter);
    }
}

TEST(StaticLabel, CaptionEditingCommitsOrCancels) {
    TestCanvas canvas;
    auto* l = canvas.add(new StaticLabel);
    l->resize(200, 60);
    // The point is the middle of the 200 x 60 label, well away from the resize handles, where a
    // double-click means something else.
    QTest::mouseDClick(l, Qt::LeftButton, {}, QPoint(100, 30));
    ASSERT_EQ(l->_label_stack->currentWidget(), l->_edit_label);
    // The whole caption is selected, so typing replaces it at once.
    EXPECT_EQ(l->_edit_label->selectedText(), "Label");
    // Escape: nothing changes, nothing is recorded.
    QTest::keyClick(l->_edit_label, Qt::Key_Escape);
    EXPECT_EQ(l->_label_stack->currentWidget(), l->_label);
    EXPECT_EQ(l->widget_label, "Label");
    EXPECT_EQ(canvas.snapshots, 0);
    // Return with the same text records nothing.
    l->_start_label_edit();
    QTest::keyClick(l->_edit_label, Qt::Key_Return);
    EXPECT_EQ(canvas.snapshots, 0);
    // A new text becomes the caption, with one undo snapshot.
    l->_start_label_edit();
    l->_edit_label->setText(QStringLiteral("Pump 1 "));
    // The text is taken as typed: the trailing space stays in the caption and on the label.
    QTest::keyClick(l->_edit_label, Qt::Key_Return);
    EXPECT_EQ(l->widget_label, "Pump 1 ");
    EXPECT_EQ(shown(*l), "Pump 1 ");
    EXPECT_EQ(canvas.snapshots, 1);
    // An empty caption is allowed.
    l->_start_label_edit();
    l->_edit_label->clear();
    QTest::keyClick(l->_edit_label, Qt::Key_Enter);
    EXPECT_EQ(l->widget_label, "");
    EXPECT_EQ(canvas.snapshots, 2);
    // A double-click on a resize handle never edits the caption.
    l->set_selected(true);
    // The label has to be selected first, since the point near the corner counts as a resize
    // handle through the selection.
    QTest::mouseDClick(l, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(l->_label_stack->currentWidget(), l->_label);
    // In Run mode a double-click does nothing of the sort either.
    l->set_edit_mode(false);
    QTest::mouseDClick(l, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(l->_label_stack->currentWidget(), l->_label);
}

TEST(StaticLabel, TheCaptionEditorMadeAtTheFirstEditTakesTheLookSetBeforeIt) {
    TestCanvas canvas;
    auto* l = canvas.add(new StaticLabel);
    l->resize(200, 60);
    // Alignment, font and caption change while there is no editor yet; Escape and a commit before
    // any edit find nothing to do.
    l->text_align_h = "Right";
    l->_apply_alignment();
    // The family is a plain field and reaches the label only with _update_fonts, which must not
    // need an editor to exist.
    l->font_family = "Courier New";
    l->set_font_size(15);
    l->_update_fonts();
    l->widget_label = "Feed";
    l->_commit_label_edit();
    l->_cancel_label_edit();
    EXPECT_EQ(l->_label_stack->currentWidget(), l->_label);
    // The commit without an open editor took no snapshot, so undo gets no step for an edit that
    // never began.
    EXPECT_EQ(canvas.snapshots, 0);
    QTest::mouseDClick(l, Qt::LeftButton, {}, QPoint(100, 30));
    ASSERT_EQ(l->_label_stack->currentWidget(), l->_edit_label);
    // The editor takes the horizontal alignment chosen before it was made, and is centred
    // vertically by its own rule.
    EXPECT_EQ(l->_edit_label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(l->_edit_label->font().family(), QStringLiteral("Courier New"));
    EXPECT_EQ(l->_edit_label->font().pointSize(), 15);
    EXPECT_EQ(l->_edit_label->selectedText(), "Feed");
    QTest::keyClick(l->_edit_label, Qt::Key_Escape);
    EXPECT_EQ(l->_label_stack->currentWidget(), l->_label);
    EXPECT_EQ(l->widget_label, "Feed");
}

TEST(StaticLabel, CaptionEditInTheStudioMarksTheProjectUnsaved) {
    MainWindow window;
    auto* l = new StaticLabel;
    window._canvas->add_widget(l, QPoint(20, 20));
    // Flag and title are put back by hand after the label is added, so that whatever shows later
    // can come from the caption edit alone.
    window._unsaved = false;
    window.setWindowTitle(QStringLiteral("Velquor Studio"));
    l->_start_label_edit();
    l->_cancel_label_edit();
    EXPECT_FALSE(window._unsaved) << "a cancelled edit marks nothing";
    l->_start_label_edit();
    l->_edit_label->setText(QStringLiteral("Inlet"));
    l->_commit_label_edit();
    EXPECT_EQ(l->widget_label, "Inlet");
    // The commit has to reach the main window through the canvas; the asterisk at the front of the
    // title is the visible sign of it.
    EXPECT_TRUE(window._unsaved);
    EXPECT_TRUE(window.windowTitle().startsWith('*'));
}

TEST(StaticLabel, RunModePressWritesTheEnteredText) {
    ScriptedEntry entry;
    DisplayWriteLog log;
    TestCanvas canvas;
    // The second argument puts the label in Run mode, where a press asks for a text instead of
    // selecting the widget.
    auto* l = canvas.add(new StaticLabel, false);
    log.watch(l);
    l->write_enabled = true;
    QTest::mouseClick(l, Qt::LeftButton);
    EXPECT_TRUE(entry.text_requests.empty()) << "no tag: nothing to write";
    l->tag_name = "Recipe";
    l->widget_label = "Recipe name";
    l->receive_tag("Recipe", 70.0);
    // One answer for each click: a text, an empty text, and no answer at all, which means the
    // entry was cancelled. Three requests therefore give two writes, and an empty text must not be
    // mistaken for a cancel.
    entry.texts = {QStringLiteral(" Batch 7 "), QString(), std::nullopt};
    for (int i = 0; i < 3; ++i) QTest::mouseClick(l, Qt::LeftButton);
    ASSERT_EQ(entry.text_requests.size(), 3u);
    EXPECT_EQ(entry.text_requests[0].title, "Recipe name");
    // The entry is offered the text as the label shows it, so the 70.0 appears as "70".
    EXPECT_EQ(entry.text_requests[0].current, "70");
    EXPECT_EQ(entry.parents[0], l);
    ASSERT_EQ(log.writes.size(), 2u);
    // The spaces around the text are written as they were entered.
    EXPECT_EQ(log.writes[0], (std::pair<std::string, Json>{"Recipe", " Batch 7 "}));
    EXPECT_EQ(log.writes[1].second, "") << "an empty entry is written too";
    EXPECT_EQ(shown(*l), "70") << "the write shows when it comes back";

    // With no caption to use as a title, the entry falls back to a fixed one.
    l->widget_label.clear();
    l->_open_keyboard_entry(QStringLiteral("x"));
    EXPECT_EQ(entry.text_requests.back().title, "Enter Value");
    EXPECT_EQ(entry.text_requests.back().initial, "x");
    // A pasted text becomes a single line: the tab and the inner line break each turn into one
    // space, with \r\n counting as one break, and breaks at the ends are dropped.
    EXPECT_EQ(l->_keyboard_paste_text(QStringLiteral("\r\nA\tB\r\nC\n")), "A B C");
    l->set_edit_mode(false);
    EXPECT_EQ(l->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(l->focusPolicy(), Qt::StrongFocus);
}

TEST(StaticLabel, EditBadgeOnlyInEditModeWithWriteOn) {
    const QColor fill(0xdc, 0xe8, 0xf8);
    StaticLabel l;
    // The caption is cleared so that no letter can cover the pixel the badge is read from.
    l.widget_label.clear();
    l.refresh_labels();
    const auto badge = [&l, &fill] {
        const QImage img = grab_image(&l);
        // For the default width of 120 this is the point (104, 8), inside the badge near the top
        // right corner.
        return near_colour(pixel_at(img, l.width() - 16, 8), fill, 2);
    };
    EXPECT_FALSE(badge());
    // Setting the field is enough: the badge is decided while painting, and each grab paints
    // again.
    l.write_enabled = true;
    EXPECT_TRUE(badge());
    l.set_edit_mode(false);
    EXPECT_FALSE(badge());
}

TEST(StaticLabel, RecordRoundTripKeepsEntryExtras) {
    StaticLabel l;
    l.show_frame = true;
    l.color_tag = "C";
    // The nested note here and "lang" below are keys the label has no use for; they must come back
    // unchanged, or saving a project would lose data.
    l.color_map = json_loads(R"([{"value": "1", "color": "#ff0000", "blink_note": {"a": 1}}])");
    l.message_enabled = true;
    l.message_tag = "M";
    l.message_default = "-";
    l.message_map = json_loads(R"([{"value": "3", "message": "Three", "lang": "en"}])");
    l.write_enabled = true;
    l.text_align_h = "Left";
    l.text_align_v = "Bottom";
    const Json rec = l.to_dict();
    StaticLabel back;
    back.from_dict(rec);
    // Comparing the written text also catches a changed order of keys or another form of a number.
    EXPECT_EQ(json_dumps(back.to_dict()), json_dumps(rec));
    EXPECT_EQ(back._label->alignment(), Qt::AlignLeft | Qt::AlignBottom);
    // No value for C has arrived at the loaded label, so the frame has the default colour and not
    // the red of the map. The load applied it without a call to _apply_frame.
    EXPECT_TRUE(back.styleSheet().startsWith("background:#ffffff;"));

    StaticLabel bare;
    bare.from_dict(Json{{"type", "StaticLabel"}});
    EXPECT_EQ(shown(bare), "Widget");
    EXPECT_EQ(bare.font_size(), 12);
    // An object where a list belongs, a list entry that is no object, and a text for a flag. Each
    // is refused as a whole, and the caption from the earlier load stays on show.
    for (const Json& bad : {Json{{"message_map", Json::object()}}, Json{{"color_map", Json::array({"x"})}},
                            Json{{"show_frame", "yes"}}}) {
        EXPECT_THROW(bare.from_dict(bad), WidgetRecordError) << json_dumps(bad);
        EXPECT_EQ(shown(bare), "Widget");
    }
}

}  // namespace
}  // namespace velquor::test
