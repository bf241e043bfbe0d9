// The paste cleaners and their entry line, and the numeric keypad: its hint, its keys, the
// physical keyboard, what Enter takes, and the widgets' Run-mode entry through it. Python's own
// float(), "%.*f", "%g" and str.isspace() give the expected values.
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "core/json.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "hmi/widgets/numeric_display.h"
#include "touch_dialog_test_support.h"

namespace velquor::test {
namespace {

// Checks two paste cleaners and the numeric keypad, largely by running the same inputs through a
// short Python script and comparing the answers by index. Inputs and answers travel as JSON
// through touch_python_json, so a table holds inputs and Python supplies the expected side. The
// keypad is driven in two ways. The NumericKeypadEntry fixture shows a dialog without blocking and
// sends it events directly. Tests of get_value register a script with when_modal first, because
// the call returns only once the dialog is closed, and then read what the script stored in locals.
// The last test reaches the keypad by a tap on a display widget.
const QString kBack = QString::fromUtf8("\u232B");

// One code point (fromUcs4 would drop a leading U+FEFF as a byte-order mark).
QString code_point(char32_t c) {
    // The result holds one UTF-16 unit for a code point up to U+FFFF and two above it, as for
    // U+1F600. The view below points into this local, so toString() has to copy the units before
    // the function returns.
    const auto units = QChar::fromUcs4(c);
    return QStringView(units.chars, static_cast<qsizetype>(units.size())).toString();
}

// Builds both the inputs and Python's answers from arrays of numbers, so the two sides of a
// comparison are made the same way.
QString from_code_points(const Json& cps) {
    QString s;
    for (const Json& cp : cps) s += code_point(static_cast<char32_t>(cp.get<std::uint32_t>()));
    return s;
}

// Python's str.isspace() over every code point.
TEST(PasteCleaning, NumericCleanerRemovesExactlyPythonsWhiteSpace) {
    // The script needs no input: it is given an empty array and reads stdin only to drain it.
    const Json spaces = touch_python_json(R"PY(
import json, sys
sys.stdin.read()
print(json.dumps([c for c in range(0x110000) if chr(c).isspace()]))
)PY",
                                    Json::array());
    ASSERT_TRUE(spaces.is_array());
    // Pins the set before it is used: a Python with another idea of white space stops here,
    // instead of showing up below as mismatches of the cleaner.
    ASSERT_EQ(spaces.size(), 29u) << "the white-space set of the cleaner";
    std::vector<bool> is_space(0x110000, false);
    for (const Json& cp : spaces) is_space[cp.get<std::size_t>()] = true;
    int mismatches = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        // Surrogates are halves of a UTF-16 pair, not characters of their own. Python calls none
        // of them white space, so skipping these 2048 values loses no case.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // With the character between two digits, removal gives exactly "12" and anything else
        // counts as kept. A comma stays here too, since the numeric cleaner drops commas only when
        // the text also has a point.
        const QString in = QStringLiteral("1") + code_point(cp) + QStringLiteral("2");
        const QString out = clean_numeric_paste(in);
        const bool removed = out == QStringLiteral("12");
        // The counter goes up only on a mismatch, because && stops early. The first nine are
        // printed and the rest only counted, so a broken cleaner does not flood the log.
        if (removed != is_space[cp] && ++mismatches < 10) ADD_FAILURE() << "U+" << std::hex << unsigned(cp);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(clean_numeric_paste(QString::fromUtf8("1\u001C2\u00A03")), "123");
}

TEST(PasteCleaning, CleanersMatchTheirPythonForm) {
    // Each case as code points, so control characters travel through JSON unchanged.
    const std::vector<std::u32string> texts = {
        U"12.5\r\n", U" 4,096.5 ", U"4 096", U"4\u00A0096\u00A0000", U"12,5", U"4,096", U"4,096.5,6", U"",
        U"\t-1e5\v\f\u001F", U"\u3000+3.\u2028", U"1.2.3", U"abc 1", U"Pump 7\r\n", U"\r\n\n\rPump\r\n",
        U"a\r\nb", U"a\n\nb", U"a\tb\t", U"a\r\r\nb", U" x \n", U"\r\n25/10/2026\t14:30\r\n", U"a\u2028b",
        U"\u00A0 5,678.5 "};
    Json cases = Json::array();
    for (const std::u32string& t : texts) {
        Json cps = Json::array();
        for (const char32_t c : t) cps.push_back(static_cast<std::uint32_t>(c));
        cases.push_back(cps);
    }
    // Numeric form: "4,096.5" has a point and becomes "4096.5", while "12,5" and "4,096" keep
    // their comma because its meaning is open. Text form: line ends are stripped from both ends
    // but spaces are not, so " x \n" gives " x ". The pair \r\n must be replaced before the single
    // characters: "a\r\r\nb" then gets two spaces, and would get three the other way round.
    const Json expected = touch_python_json(R"PY(
import json, sys
def numeric(t):
    r = ''.join(c for c in t if not c.isspace())
    return r.replace(',', '') if '.' in r else r
def text(t):
    t = t.strip('\r\n')
    return t.replace('\r\n', ' ').replace('\n', ' ').replace('\r', ' ').replace('\t', ' ')
out = []
for cps in json.loads(sys.stdin.read()):
    t = ''.join(map(chr, cps))
    out.append([[ord(c) for c in numeric(t)], [ord(c) for c in text(t)]])
print(json.dumps(out))
)PY",
                                      cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString in = from_code_points(cases[i]);
        EXPECT_EQ(clean_numeric_paste(in), from_code_points(expected[i][0])) << i;
        EXPECT_EQ(clean_text_paste(in), from_code_points(expected[i][1])) << i;
    }
}

// The keypad's display line: its paste keys, the selection, the validator.
TEST(PasteCleaning, PasteKeysGoThroughTheCleanerAndTheValidator) {
    struct Case {
        const char* name;
        QString start;
        int sel_start, sel_len;  // sel_len 0: the cursor at sel_start
        QString clipboard;
        bool shift_insert;
        QString expected;
    };
    // In the selection case "99" is taken out of "1999" and the cleaned "4096.5" goes between "1"
    // and "9", giving "14096.59". In "refused whole" the result would be "1.52.5" with two points,
    // so nothing of the paste is inserted, not even the part up to the second point.
    const Case cases[] = {
        {"lone comma refused", "7", 1, 0, "12,5", false, "7"},
        {"spreadsheet cell", "", 0, 0, "4,096.5\r\n", false, "4096.5"},
        {"replaces the selection", "1999", 1, 2, " 4,096.5 ", false, "14096.59"},
        {"shift insert", "", 0, 0, "4 096", true, "4096"},
        {"empty clipboard deletes the selection", "12345", 1, 3, "", false, "15"},
        {"refused whole", "1.5", 3, 0, "2.5", false, "1.5"},
        {"letters refused", "", 0, 0, "12 kg", true, ""},
    };
    NumericKeypadDialog dlg("T", "0", 0, 1, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the selection or cursor is set, since setText clears the selection
        // and moves the cursor to the end. It also wipes what the previous case left in the shared
        // dialog.
        dlg._display->setText(c.start);
        if (c.sel_len) dlg._display->setSelection(c.sel_start, c.sel_len);
        else dlg._display->setCursorPosition(c.sel_start);
        QApplication::clipboard()->setText(c.clipboard);
        if (c.shift_insert) QTest::keyClick(dlg._display, Qt::Key_Insert, Qt::ShiftModifier);
        else QTest::keyClick(dlg._display, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(dlg._display->text(), c.expected);
    }
}

// Owns one keypad shown without a nested event loop, so a test goes on after each key and can look
// at the dialog while it is open or after it closed. Calling open() again replaces the dialog, and
// with it any value already taken. The helpers that use ASSERT return void because the macro
// leaves the function with a plain return.
struct NumericKeypadEntry : ::testing::Test {
    std::unique_ptr<NumericKeypadDialog> dlg;
    void open(const QString& start = {}) {
        dlg = std::make_unique<NumericKeypadDialog>("Setpoint", "12.50", 0, 100, QString::fromUtf8("°C"));
        // QLineEdit does not validate text given by setText, so a test can start from an entry
        // such as "12,5" that the keys would refuse.
        dlg->_display->setText(start);
        dlg->show();
        // A widget has the keyboard focus only in the active window, and the hasFocus() checks
        // depend on that.
        QApplication::setActiveWindow(dlg.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    void click(const QString& caption) {
        QPushButton* key = dlg->_key(caption);
        ASSERT_NE(key, nullptr) << caption.toStdString();
        QTest::mouseClick(key, Qt::LeftButton);
    }
    QString shown() const { return dlg->_display->text(); }
};

TEST(NumericKeypad, KeysFourTwoEnterReturnFortyTwo) {
    QString hint, placeholder, start;
    // Registered before get_value, which blocks until the dialog closes. The labels are copied
    // into locals here because they are compared after the call has returned.
    when_modal<NumericKeypadDialog>([&](NumericKeypadDialog& d) {
        hint = d._hint->text();
        placeholder = d._display->placeholderText();
        start = d._display->text();
        EXPECT_EQ(d._title_label->text(), "Setpoint");
        EXPECT_EQ(d.windowTitle(), "Setpoint");
        EXPECT_EQ(d.width(), 260);
        QTest::mouseClick(d._key("4"), Qt::LeftButton);
        QTest::mouseClick(d._key("2"), Qt::LeftButton);
        QTest::mouseClick(d._btn_enter, Qt::LeftButton);
    });
    const auto [v, ok] =
        NumericKeypadDialog::get_value(nullptr, "Setpoint", 12.5, 2, 0, 100, QString::fromUtf8("°C"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(v, 42.0);
    EXPECT_EQ(to_std(hint), "Current: 12.50    Range: 0 to 100 °C");
    EXPECT_EQ(placeholder, "12.50");
    EXPECT_EQ(start, "") << "the first key starts a fresh entry";
}

TEST(NumericKeypad, HintAndPlaceholderAreThoseOfPython) {
    Json cases = Json::array();
    const double big = 1e9;
    // Chosen for rounding and for the switch to exponents. Ties go to the even digit: 2.5 with no
    // decimals is "2", 3.5 is "4", 0.125 with two is "0.12". 2.675 is stored slightly low and
    // gives "2.67", and -0.0 keeps its sign as "-0.0". In the limits %g keeps six significant
    // digits: 999999 stays as it is, 1e6 becomes "1e+06" and -1234567 becomes "-1.23457e+06".
    for (const Json& c : Json::array({Json::array({12.5, 2, 0, 100, "°C"}), Json::array({2.5, 0, 0, 10, ""}),
                                      Json::array({3.5, 0, -5, 5, ""}), Json::array({0.125, 2, 0.5, 65535, "rpm"}),
                                      Json::array({7, 0, -big, big, ""}), Json::array({-0.0, 1, 1e-5, 1e6, "m"}),
                                      Json::array({2.675, 2, 0.0001, 999999, ""}),
                                      Json::array({1e20, 3, -1234567, 0.000123456789, "bar"})}))
        cases.push_back(c);
    const Json expected = touch_python_json(R"PY(
import json, sys
out = []
for v, d, lo, hi, units in json.loads(sys.stdin.read()):
    cur = "%.*f" % (d, v)
    hint = "Current: " + cur + "    Range: " + ("%g" % lo) + " to " + ("%g" % hi)
    if units:
        hint += " " + units
    out.append([cur, hint])
print(json.dumps(out))
)PY",
                                      cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& c = cases[i];
        QString hint, placeholder;
        when_modal<NumericKeypadDialog>([&](NumericKeypadDialog& d) {
            hint = d._hint->text();
            placeholder = d._display->placeholderText();
        });
        NumericKeypadDialog::get_value(nullptr, "T", c[0].get<double>(), c[1].get<long long>(), c[2].get<double>(),
                                       c[3].get<double>(), to_qstring(c[4].get<std::string>()));
        EXPECT_EQ(to_std(placeholder), expected[i][0].get<std::string>()) << i;
        EXPECT_EQ(to_std(hint), expected[i][1].get<std::string>()) << i;
    }
}

// Enter takes what Python's float() reads, when it is finite; everything else keeps the keypad
// open with the text unchanged.
TEST_F(NumericKeypadEntry, EnterTakesFiniteNumbersOnly) {
    // Some entries turn out differently from how they look. "1e-400" underflows to 0.0, which is
    // finite and so is taken, while "1e999" overflows to infinity and is refused. "inf" and "nan"
    // are readable by float() but not finite. "4_2" reads as 42, because Python allows underscores
    // between digits, and " 7 " reads as 7.
    const std::vector<std::string> texts = {"42",  "-0.5", "+3",  ".5",   "5.",  "007",   "1e5",   "1E-3",
                                            "-",   ".",    "1e",  "1e+",  "12,5", "1e999", "-1e999", "inf",
                                            "nan", "-Infinity", "1e-400", " 7 ", "4_2", "+", "e5"};
    Json cases = Json::array();
    for (const std::string& t : texts) cases.push_back(t);
    const Json expected = touch_python_json(R"PY(
import json, math, sys
out = []
for t in json.loads(sys.stdin.read()):
    try:
        v = float(t.strip())
        out.append(v if math.isfinite(v) else None)
    except ValueError:
        out.append(None)
print(json.dumps(out))
)PY",
                                      cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // A fresh keypad for every text, so a value taken from one entry cannot pass for the
        // result of the next.
        open(to_qstring(texts[i]));
        QTest::keyClick(dlg->_display, Qt::Key_Return);
        if (expected[i].is_null()) {
            EXPECT_FALSE(dlg->value.has_value());
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_EQ(shown(), to_qstring(texts[i]));
            QTest::mouseClick(dlg->_btn_enter, Qt::LeftButton);  // the button as well
            EXPECT_TRUE(dlg->isVisible());
        } else {
            ASSERT_TRUE(dlg->value.has_value());
            // Compared exactly: a double survives the trip through JSON unchanged, so "1E-3" has
            // to give the very same double as Python.
            EXPECT_EQ(*dlg->value, expected[i].get<double>());
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
        }
    }
}

TEST_F(NumericKeypadEntry, KeysEditTheEntry) {
    struct Case {
        QString start;
        int cursor;  // -1: at the end
        std::vector<QString> keys;
        QString expected;
    };
    // The sign key works on the front of the entry, never on the exponent: "5e-3" becomes "-5e-3",
    // and "++5" loses both plus signs to become "-5". The cursor stays behind the digits, so 5,
    // +/-, 3 gives "-53". An edit that would leave no possible number changes nothing: a point
    // after "1e5", or the back key at position 2 of "1e-5", which would leave "1-5".
    const std::vector<Case> cases = {
        {"", -1, {"1", ".", "5", "."}, "1.5"},
        {"", -1, {".", ".", "5"}, ".5"},
        {"1e5", -1, {"."}, "1e5"},
        {"", -1, {"0", "0", "7"}, "007"},
        {"", -1, {"+/-"}, "-"},
        {"", -1, {"+/-", "+/-"}, ""},
        {"", -1, {"5", "+/-", "3"}, "-53"},
        {"+5", -1, {"+/-"}, "-5"},
        {"++5", -1, {"+/-"}, "-5"},
        {"5e-3", -1, {"+/-"}, "-5e-3"},
        {"-", -1, {"1"}, "-1"},
        {"12", 1, {"9"}, "192"},
        {"12", 0, {"-"}, "12"},  // no "-" key: the caption does not exist
        {"123", -1, {kBack}, "12"},
        {"123", 1, {kBack}, "23"},
        {"1e-5", 2, {kBack}, "1e-5"},
        {"4.5", -1, {"C"}, ""},
        {"1.", 0, {"."}, "1."},
        {"1.5", 3, {"-"}, "1.5"},
        {"7", -1, {"8", "9", "4", "5", "6", "1", "2", "3", "0"}, "7894561230"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.toStdString());
        dlg->_display->setText(c.start);
        if (c.cursor >= 0) dlg->_display->setCursorPosition(c.cursor);
        for (const QString& k : c.keys) {
            // A caption without a key gives null and is skipped, so the "-" rows expect their text
            // unchanged. The check after the loop confirms that there is no such key.
            if (QPushButton* key = dlg->_key(k)) QTest::mouseClick(key, Qt::LeftButton);
        }
        EXPECT_EQ(shown(), c.expected);
        EXPECT_TRUE(dlg->_display->hasFocus()) << "a key never takes the focus";
    }
    EXPECT_EQ(dlg->_key("-"), nullptr);
}

TEST_F(NumericKeypadEntry, KeysNeverTakeTheFocusOrBecomeDefault) {
    open();
    const auto buttons = dlg->findChildren<QPushButton*>();
    // The 14 keys are the ten digits, the point, +/-, C and the back key. The count also shows
    // that the loop below has buttons to look at.
    EXPECT_EQ(buttons.size(), 16);  // 14 keys, Cancel, Enter
    for (QPushButton* b : buttons) {
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
        // In a QDialog, Return clicks an auto-default or default button, so a digit key with
        // either property could be pressed by Return in place of the commit.
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    }
    QTest::mouseClick(dlg->_btn_cancel, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(NumericKeypadEntry, PhysicalKeyboardTypesIntoTheEntry) {
    open();
    // Typed one character at a time, so the unfinished states "12e" and "12e-" must be accepted on
    // the way to "12e-3", although neither is a number yet.
    QTest::keyClicks(dlg->_display, "1x2e-3");
    EXPECT_EQ(shown(), "12e-3") << "letters other than e are refused";
    QTest::keyClick(dlg->_display, Qt::Key_Backspace);
    QTest::keyClick(dlg->_display, Qt::Key_5, Qt::KeypadModifier);
    EXPECT_EQ(shown(), "12e-5");
    QSignalSpy accepted(dlg.get(), &QDialog::accepted);
    QTest::keyClick(dlg->_display, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(accepted.count(), 1) << "Return reaches the commit twice, accepts once";
    ASSERT_TRUE(dlg->value.has_value());
    EXPECT_DOUBLE_EQ(*dlg->value, 12e-5);
}

// An empty entry closes the keypad, unlike an unreadable one, which keeps it open. The value stays
// unset, which is how a caller tells this from an entered 0.
TEST_F(NumericKeypadEntry, EmptyEnterIsCancelAndRejectsOnce) {
    open();
    QSignalSpy rejected(dlg.get(), &QDialog::rejected);
    QTest::keyClick(dlg->_display, Qt::Key_Return);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->value.has_value());
}

TEST(NumericKeypad, GetValueOutcomes) {
    struct Case {
        const char* name;
        QString initial;
        std::function<void(NumericKeypadDialog&)> script;
        double value;
        bool ok;
    };
    // Captures the captions by value, because the script runs later, when the argument of this
    // call is long gone.
    const auto keys = [](std::vector<const char*> captions) {
        return [captions](NumericKeypadDialog& d) {
            for (const char* c : captions) QTest::mouseClick(d._key(QString::fromUtf8(c)), Qt::LeftButton);
        };
    };
    // Runs a before b, so the typing is finished before the step that closes the dialog.
    const auto then = [](std::function<void(NumericKeypadDialog&)> a, std::function<void(NumericKeypadDialog&)> b) {
        return [a, b](NumericKeypadDialog& d) {
            a(d);
            b(d);
        };
    };
    const auto enter = [](NumericKeypadDialog& d) { QTest::mouseClick(d._btn_enter, Qt::LeftButton); };
    const auto ret = [](NumericKeypadDialog& d) { QTest::keyClick(d._display, Qt::Key_Return); };
    const auto escape = [](NumericKeypadDialog& d) { QTest::keyClick(d._display, Qt::Key_Escape); };
    const auto cancel = [](NumericKeypadDialog& d) { QTest::mouseClick(d._btn_cancel, Qt::LeftButton); };
    // Whenever ok is false, the value is the current 12.5 passed in, not what was typed. The
    // initial text is kept, so 5 followed by the key 7 is 57. 500 comes back although the range
    // ends at 100: the range is shown to the operator but not enforced here.
    const std::vector<Case> cases = {
        {"initial then a digit", "5", then(keys({"7"}), enter), 57, true},
        {"above the range is returned as entered", "", then(keys({"5", "0", "0"}), ret), 500, true},
        {"empty enter", "", enter, 12.5, false},
        {"escape after typing", "", then(keys({"9"}), escape), 12.5, false},
        {"cancel after typing", "", then(keys({"9"}), cancel), 12.5, false},
        {"pre-filled comma stays open", "12,5", ret, 12.5, false},
        {"huge exponent stays open", "1e999", enter, 12.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool still_open = false;
        when_modal<NumericKeypadDialog>([&](NumericKeypadDialog& d) {
            EXPECT_EQ(d._display->text(), c.initial);
            EXPECT_EQ(d._display->cursorPosition(), c.initial.size());
            // Selected text would be replaced by the first digit, and the first row would then
            // give 7 and not 57.
            EXPECT_FALSE(d._display->hasSelectedText());
            c.script(d);
            still_open = d.isVisible();
        });
        const auto [v, ok] = NumericKeypadDialog::get_value(nullptr, "T", 12.5, 2, 0, 100, {}, c.initial);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(ok, c.ok);
        // True for just the two rows whose initial text cannot be taken. The other refusals, such
        // as an empty Enter or Escape, must already have closed the dialog when the script ends.
        EXPECT_EQ(still_open, !c.ok && (c.initial == "12,5" || c.initial == "1e999"));
    }
}

// Run mode: a tap on a numeric display opens the keypad; the entered number is clamped into the
// tag's limits and written.
TEST(NumericKeypad, RunModeNumericDisplayWritesThroughTheKeypad) {
    InstalledTouchDialogs installed;
    Canvas canvas;
    show_run_mode_screen(canvas, R"([{"type": "NumericDisplay", "widget_id": "n1", "x": 20, "y": 20, "w": 140,
        "h": 90, "tag_name": "Speed", "tag_min": 0.0, "tag_max": 100.0, "label": "Line speed", "units": "m/min",
        "decimals": 1, "write_enabled": true}])");
    auto* display = dynamic_cast<NumericDisplay*>(canvas._widgets.at(0));
    ASSERT_NE(display, nullptr);
    // 12.25 is exact in binary, so one decimal is a true tie and rounds to the even digit: the
    // hint below says 12.2, not 12.3.
    display->set_value(Json(12.25));
    std::vector<std::pair<QString, Json>> writes;
    // Collects the writes in order, so the entry of 42 is writes[0] and the entry of 500, limited
    // to tag_max, is writes[1].
    QObject::connect(display, &NumericDisplay::write_tag,
                     [&](const QString& tag, const Json& v) { writes.emplace_back(tag, v); });
    // The first list spells out its type because the loop deduces the element type from it; a bare
    // braced list gives nothing to deduce from.
    for (const std::vector<const char*>& typed : {std::vector<const char*>{"4", "2"}, {"5", "0", "0"}}) {
        QString hint;
        when_modal<NumericKeypadDialog>([&](NumericKeypadDialog& d) {
            hint = d._hint->text();
            for (const char* k : typed) QTest::mouseClick(d._key(k), Qt::LeftButton);
            QTest::keyClick(d._display, Qt::Key_Return);
        });
        // Returns only after the keypad has closed, so the hint is filled in by the next line. The
        // same hint is due in both rounds: writing 42 does not change the display's current value,
        // and set_value is not called again.
        QTest::mouseClick(display, Qt::LeftButton);
        EXPECT_EQ(hint, "Current: 12.2    Range: 0 to 100 m/min");
    }
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, "Speed");
    EXPECT_EQ(writes[0].second, Json(42.0));
    EXPECT_EQ(writes[1].second, Json(100.0)) << "the widget clamps, the keypad does not";
}

}  // namespace
}  // namespace velquor::test
