// Element labels: the texts of leaves and outputs, the hard wrap against python3's textwrap, the
// timer seconds against python3's "%g", the tag scan and the cross-reference menu entries.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <sstream>

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QMenu>

#include "core/json.h"
#include "hmi/ladder/ladder_labels.h"
#include "hmi/qt_text.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;

// python3 run on `script` with the JSON `input` as its one argument; its output read as JSON.
Json python_json(const std::string& script, const Json& input) {
    // The directory must live until the script has run; it is held to the end of the function for
    // that.
    test::TempDir dir;
    const auto path = dir / "table.py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(path) << script;
    // The input travels on the command line, so tables must stay within the platform's argument
    // limit. Output that is not JSON makes the parse throw and fails the test.
    return Json::parse(test::run_python_script(path.string(), {input.dump()}));
}

TEST(LadderLabel, WrapMatchesPython) {
    // The widths count characters, not bytes: seven Japanese characters at 3 give lines of 3, 3
    // and 1. Tabs, line breaks, vertical tabs and form feeds are whitespace to textwrap, but a
    // no-break space or an em space is an ordinary character. A word longer than the width is cut:
    // "Tank_Level_High_Alarm" at 10 gives "Tank_Level", "_High_Alar" and "m".
    const std::pair<const char*, int> rows[] = {
        {"Tank_Level_High_Alarm", 10}, {"ab cdefghij", 5},        {"abc defgh", 5},
        {"", 5},                      {"   ", 5},                 {"a", 3},
        {"abcdef", 3},                {"ab-cd-ef-gh", 4},         {"a b c d e f g", 3},
        {"a  b   c", 3},              {"\tx", 5},                 {"x\ty", 4},
        {"ab\tcd", 6},                {"line1\nline2", 20},       {"one\r\ntwo three", 5},
        {"a\vb\fc", 1 + 2},           {"  leading", 4},           {"trailing   ", 4},
        {"exactly_ten", 11},          {"exactly_ten", 10},        {"Motor1.Status.Running", 8},
        {"Arr[3].Member", 6},         {"x y", 1 + 2},             {"supercalifragilistic", 7},
        {"ab cd ef", 5},              {"abcd e", 4},              {"ab\t\tcd", 9},
        {"\u00e9t\u00e9_Temp\u00e9rature", 4}, {"\u00a0\u00a0", 3}, {"a \u00a0 b", 3},
        {"x\u2003y", 3},              {"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 3}, {"a\n\nb", 3},
        {"Start_PB and Stop_PB", 9},  {"- - -", 3},               {"ab   ", 3},
        {"   ab", 3},                 {"a b", 100},               {"verylongword short", 6},
        {"x yy zzz wwww", 4},
    };
    Json input = Json::array();
    for (const auto& [text, width] : rows) input.push_back(Json::array({text, width}));
    // With break_on_hyphens off, a hyphen is a character like any other: "ab-cd-ef-gh" at 4
    // becomes "ab-c", "d-ef" and "-gh", not pieces that end at the hyphens.
    const Json expected = python_json(R"(
import json, sys, textwrap
rows = json.loads(sys.argv[1])
print(json.dumps([textwrap.wrap(t, n, break_on_hyphens=False) for t, n in rows]))
)",
                                      input);
    // A shorter answer would leave the loop below reading past the end of it.
    ASSERT_EQ(expected.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::string text = input[i][0].get<std::string>();
        const int width = input[i][1].get<int>();
        std::string joined;
        // Python returns a list of lines while the label is one string, so the lines are joined
        // with a newline between them and none at the end.
        for (std::size_t k = 0; k < expected[i].size(); ++k)
            joined += (k ? "\n" : "") + expected[i][k].get<std::string>();
        // No line at all leaves the text as it was.
        if (expected[i].empty()) joined = text;
        // The text is dumped as JSON so that tabs and line breaks stay visible in a failure
        // message.
        EXPECT_EQ(wrap_label_chars(text, width), joined) << "row " << i << ": " << Json(text).dump() << " at " << width;
    }
}

TEST(LadderLabel, WrapAtTheFontsCharacterWidth) {
    QFont font(QStringLiteral("Consolas"), 7);
    // The width comes from the font actually loaded, so the test also holds where Consolas is
    // missing and another font stands in.
    const int char_w = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
    ASSERT_GT(char_w, 0);
    // Five and a half character widths must round down to 5 per line. The 21 characters then give
    // four full lines and the single "m".
    const QString wrapped = _wrap_symbol_label(QStringLiteral("Tank_Level_High_Alarm"), font, 5 * char_w + char_w / 2);
    EXPECT_EQ(wrapped, QStringLiteral("Tank_\nLevel\n_High\n_Alar\nm"));
    // Narrower than three characters still holds three.
    EXPECT_EQ(_wrap_symbol_label(QStringLiteral("abcdefg"), font, 1), QStringLiteral("abc\ndef\ng"));
    // Neither text has a line to wrap, and both come back as they were; the blanks are not trimmed
    // to nothing.
    EXPECT_EQ(_wrap_symbol_label(QString(), font, 60), QString());
    EXPECT_EQ(_wrap_symbol_label(QStringLiteral("  "), font, 60), QStringLiteral("  "));
}

// A null preset leaves the key out altogether, which is how the tests reach the default for a
// missing preset.
Json timer(const Json& preset) {
    Json t{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "T1"}};
    if (!preset.is_null()) t["preset_ms"] = preset;
    return t;
}

TEST(LadderLabel, TimerSecondsMatchPythonPercentG) {
    // "%g" keeps six significant digits and changes to an exponent at a million. 999999499 ms is
    // 999999.499 s and prints as 999999, while 999999500 ms rounds up to 1e+06. 4294967 ms prints
    // as 4294.97, and the negative and fractional presets go through the same division by 1000.
    const Json presets = Json::array({0, 1, 250, 1500, 60000, 86400000, 4294967, 999999499, 999999500, 1000000000,
                                      123456789, 1, 7, 33, 100000000000LL, 2.5, -1500});
    const Json expected = python_json(R"(
import json, sys
print(json.dumps(['%g' % (p / 1000) for p in json.loads(sys.argv[1])]))
)",
                                      presets);
    // The expected number is placed in the whole label, so the unit and the spacing are checked
    // along with it.
    for (std::size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ(_output_label(timer(presets[i])), "TON  T1  PT=" + expected[i].get<std::string>() + "s")
            << presets[i].dump();
}

TEST(LadderLabel, TimerSecondsIgnoreACommaLocale) {
    const char* comma = nullptr;
    // setlocale returns null and changes nothing when a locale is not installed, so the names are
    // tried in turn until one takes effect.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    // Reaching this with no match means the locale was never changed, so skipping leaves nothing
    // to restore.
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Formatting that follows LC_NUMERIC would print 0,25 here.
    EXPECT_EQ(_output_label(timer(250)), "TON  T1  PT=0.25s");
    EXPECT_EQ(_output_label(timer(86400000)), "TON  T1  PT=86400s");
    EXPECT_EQ(_output_label(timer(Json())), "TON  T1  PT=0s");
    // The locale belongs to the whole process, so later tests would inherit the comma. The checks
    // above are EXPECTs, which do not return on failure, so this line is reached all the same.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(LadderLabel, LeafAndCoilTexts) {
    // A missing or null tag reads "(no tag)", but blanks around a tag or a raw text are kept. A
    // block bit without a field falls back to Q, and a comparison without an operator to "=". Node
    // types without a label, and JSON that is not an object, give "?" and do not throw.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"type":"contact","tag":"Start_PB"})", "Start_PB"},
        {R"({"type":"contact"})", "(no tag)"},
        {R"({"type":"contact","tag":null})", "(no tag)"},
        {R"({"type":"contact","tag":" Start "})", " Start "},
        {R"({"type":"fb_bit","instance":"T1","field":"DN"})", "T1.DN"},
        {R"({"type":"fb_bit","instance":"T1"})", "T1.Q"},
        {R"({"type":"fb_bit"})", ".Q"},
        {R"({"type":"compare","tag1":"Level","opr":">","tag2":50})", "Level > 50"},
        {R"({"type":"compare"})", " = "},
        {R"({"type":"raw","text":""})", "(empty)"},
        {R"({"type":"raw","text":"  A AND NOT B  "})", "  A AND NOT B  "},
        {R"({"type":"series"})", "?"},
        {R"({})", "?"},
        {R"([1, 2])", "?"},
    };
    for (const auto& [node, label] : rows) EXPECT_EQ(_leaf_label_text(Json::parse(node)), label) << node;
    // A raw leaf is passed on at full length, unlike an ST output, which is cut at 40 characters.
    const std::string long_text(300, 'x');
    EXPECT_EQ(_leaf_label_text(Json{{"type", "raw"}, {"text", long_text}}), long_text);
    EXPECT_EQ(_coil_label_text(Json{{"type", "coil"}, {"tag", "Pump_Run"}}), "Pump_Run");
    EXPECT_EQ(_coil_label_text(Json{{"type", "coil"}, {"tag", ""}}), "(no tag)");
    // An array in place of an object must be taken as a coil without a tag.
    EXPECT_EQ(_coil_label_text(Json::array()), "(no tag)");
}

TEST(LadderLabel, OutputBoxTexts) {
    // Parts are joined by two spaces even when one is empty, so a timer without an instance has
    // four spaces before PT. Missing block types fall back to TON, CTU and MC_Power. A preset that
    // is not a number is printed as it stands with the "s" behind it: "soon" gives "soons".
    // Position shows for MC_MoveAbsolute alone, velocity for that and MC_MoveVelocity. A coil
    // gives "?", as its text comes from _coil_label_text.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"type":"timer","fb_type":"TON","instance":"T1","preset_ms":1500})", "TON  T1  PT=1.5s"},
        {R"({"type":"timer"})", "TON    PT=0s"},
        {R"({"type":"timer","instance":"T1","preset_ms":"soon"})", "TON  T1  PT=soons"},
        {R"({"type":"counter","fb_type":"CTU","instance":"C1","preset":10,"acc_tag":"Count_Value"})",
         "CTU  C1  PV=10  ACC=Count_Value"},
        {R"({"type":"counter","fb_type":"CTD","instance":"C1","preset":10,"acc_tag":""})", "CTD  C1  PV=10"},
        {R"({"type":"counter","instance":"C1"})", "CTU  C1  PV=0"},
        {R"({"type":"motion","fb_type":"MC_MoveAbsolute","instance":"Move1","axis_name":"X","position":"100","velocity":"50"})",
         "MC_MoveAbsolute  Move1  Axis=X  Pos=100  Vel=50"},
        {R"({"type":"motion","fb_type":"MC_MoveVelocity","instance":"V","axis_name":"X","position":"1","velocity":"5"})",
         "MC_MoveVelocity  V  Axis=X  Vel=5"},
        {R"({"type":"motion","fb_type":"MC_Home","instance":"H","axis_name":"X","position":"1","velocity":"5"})",
         "MC_Home  H  Axis=X"},
        {R"({"type":"motion","instance":"P","axis_name":"X","position":"1"})", "MC_Power  P  Axis=X"},
        {R"({"type":"raw_st","text":"   "})", "ST: (empty)"},
        {R"({"type":"raw_st"})", "ST: (empty)"},
        {R"({"type":"raw_st","text":"  X := 1;\nY := 2;  "})", "ST: X := 1;\nY := 2;"},
        {R"({"type":"coil","tag":"A"})", "?"},
        {R"({"type":"pump"})", "?"},
    };
    for (const auto& [out, label] : rows) EXPECT_EQ(_output_label(Json::parse(out)), label) << out;
    std::string hundred;
    // Neighbouring characters differ, so a cut that starts or ends one place off shows in the
    // comparison.
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
    // The limit of 40 applies to the statement, without the "ST: " in front, and nothing marks the
    // cut.
    EXPECT_EQ(_output_label(Json{{"type", "raw_st"}, {"text", hundred}}), "ST: " + hundred.substr(0, 40));
    // The cut counts characters, not bytes.
    EXPECT_EQ(_output_label(Json{{"type", "raw_st"}, {"text", std::string(30, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}),
              "ST: " + std::string(30, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
}

// Every name a rung draws shows as the tag panel shows it: a name with a right-to-left override
// is not painted as another name, and a name that holds the escape's text shows apart from it.
TEST(LadderLabel, EveryNameOnARungShowsEscaped) {
    // The bytes are U+202E in UTF-8. The literal is split because a hex escape takes in every hex
    // digit that follows, so the "1" would otherwise become part of \xae.
    const std::string evil = "Pump\xe2\x80\xae" "1gnp.exe";
    const std::string shown = "Pump\\u202e1gnp.exe";
    const std::string typed = "Pump\\u202e1gnp.exe";  // the escape typed in as text
    // A backslash in the name itself is doubled, which keeps a typed escape apart from one that
    // stands for a real character.
    const std::string typed_shown = "Pump\\\\u202e1gnp.exe";
    // Each row puts the name into one field of one element and returns the finished label, so a
    // field that skips the escaping fails under its own name.
    const struct {
        const char* element;
        std::function<std::string(const std::string&)> label;
    } rows[] = {
        {"contact", [](const std::string& n) { return _leaf_label_text(Json{{"type", "contact"}, {"tag", n}}); }},
        {"block bit", [](const std::string& n) { return _leaf_label_text(Json{{"type", "fb_bit"}, {"instance", n}}); }},
        {"compare, left", [](const std::string& n) { return _leaf_label_text(Json{{"type", "compare"}, {"tag1", n}, {"tag2", 1}}); }},
        {"compare, right", [](const std::string& n) { return _leaf_label_text(Json{{"type", "compare"}, {"tag1", "A"}, {"tag2", n}}); }},
        {"coil", [](const std::string& n) { return _coil_label_text(Json{{"type", "coil"}, {"tag", n}}); }},
        {"timer", [](const std::string& n) { return _output_label(Json{{"type", "timer"}, {"instance", n}}); }},
        {"counter", [](const std::string& n) { return _output_label(Json{{"type", "counter"}, {"instance", n}}); }},
        {"counter's accumulator", [](const std::string& n) {
             // The accumulator is drawn only when acc_tag is not empty, so it needs a row apart
             // from the instance.
             return _output_label(Json{{"type", "counter"}, {"instance", "C"}, {"acc_tag", n}});
         }},
        {"motion block", [](const std::string& n) { return _output_label(Json{{"type", "motion"}, {"instance", n}}); }},
        {"motion axis", [](const std::string& n) {
             return _output_label(Json{{"type", "motion"}, {"instance", "M"}, {"axis_name", n}});
         }},
    };
    // Three things must hold for each field: the override is gone from the label, its escape is
    // there, and the typed look-alike gives a different label. Without the last one, two distinct
    // tags could look the same on a rung.
    for (const auto& r : rows) {
        const std::string label = r.label(evil);
        EXPECT_EQ(label.find("\xe2\x80\xae"), std::string::npos) << r.element;
        EXPECT_NE(label.find(shown), std::string::npos) << r.element << ": " << label;
        const std::string other = r.label(typed);
        EXPECT_NE(other.find(typed_shown), std::string::npos) << r.element << ": " << other;
        EXPECT_NE(other, label) << r.element;
    }
}

TEST(LadderLabel, ReferencedTags) {
    // "Arr[2]" is a known name as a whole, index included; "Arr" alone is not in the set.
    const std::set<std::string> known{"Start", "Stop", "Motor1", "Arr[2]", "Level"};
    struct Row {
        const char* obj;
        std::vector<std::string> tags;
    };
    // Only the fields that name a tag count: a contact's "op", a timer's "fb_type", a counter's
    // reset_condition and a motion block's axis_tags are passed over even when they hold a known
    // name. A contact's tag is trimmed and reported even if unknown. In the other fields known
    // names are looked for, so Motor1.Speed gives Motor1. Results keep the order of first
    // appearance, each name once.
    const Row rows[] = {
        {R"({"type":"raw","text":"Start AND NOT Stop OR Start"})", {"Start", "Stop"}},
        {R"({"type":"contact","op":"XIC","tag":" Unknown_Tag "})", {"Unknown_Tag"}},
        {R"({"type":"contact","op":"Stop","tag":"Start"})", {"Start"}},
        {R"({"type":"compare","tag1":"Motor1.Speed","opr":">","tag2":"Level"})", {"Motor1", "Level"}},
        {R"({"type":"compare","tag1":"Arr[2].Member","tag2":"Arr[Start]"})", {"Arr[2]"}},
        {R"({"type":"timer","fb_type":"Start","instance":"Stop","preset_ms":5})", {"Stop"}},
        {R"({"type":"counter","instance":"C","acc_tag":"Level","reset_condition":{"type":"contact","tag":"Stop"}})",
         {"Level"}},
        {R"({"type":"motion","instance":"M","axis_name":"Motor1","axis_tags":{"StatusWord":"Start"}})", {"Motor1"}},
        {R"({"type":"raw","text":"2Start 1e3"})", {"Start"}},  // no word boundary needed
        {R"({"type":"contact","tag":5})", {}},
        {R"("Start")", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(_referenced_tags(Json::parse(r.obj), known), r.tags) << r.obj;
    // When one known name begins another, the longer match wins and the shorter is not reported as
    // well.
    EXPECT_EQ(_referenced_tags(Json::parse(R"({"type":"raw","text":"Motor1.Speed"})"), {"Motor1", "Motor1.Speed"}),
              std::vector<std::string>{"Motor1.Speed"});
    // Names with dots and indexes are matched whole, although neither Tank1 nor Axis1 is known by
    // itself.
    EXPECT_EQ(_referenced_tags(Json::parse(R"({"type":"raw","text":"Tank1.Level + Axis1.Status[0]"})"),
                               {"Tank1.Level", "Axis1.Status[0]"}),
              (std::vector<std::string>{"Tank1.Level", "Axis1.Status[0]"}));
}

// Stands in for the window that owns the tag list. It records the tags it is asked to open, in
// order, and opens nothing.
class FakeContext : public CrossReferenceContext {
public:
    // When false, the menu helper must add no entries whatever the element names.
    bool finder = true;
    std::set<std::string> known{"Start", "Stop"};
    std::vector<std::string> opened;
    bool can_cross_reference() const override { return finder; }
    std::set<std::string> known_tag_names() const override { return known; }
    void open_cross_reference(const std::string& tag) override { opened.push_back(tag); }
};

QStringList texts_of(const QMenu& menu) {
    QStringList out;
    // A separator has no text of its own, so it is written as "--" to make its place in the menu
    // comparable.
    for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

TEST(LadderLabel, CrossReferenceEntries) {
    // Declared ahead of the menus, so it outlives the actions that call into it.
    FakeContext ctx;
    const Json one = Json::parse(R"({"type":"contact","tag":"Start"})");
    const Json two = Json::parse(R"({"type":"raw","text":"Start OR Stop"})");

    QMenu empty_menu;
    // One tag gives a direct entry that names it. The menu was empty, so no separator is put in
    // front.
    _add_cross_reference_actions(&empty_menu, ctx, one);
    EXPECT_EQ(texts_of(empty_menu), QStringList{QStringLiteral("Cross Reference 'Start'\u2026")});
    // Triggering calls the handler at once, so the record can be checked on the next line.
    empty_menu.actions().front()->trigger();
    EXPECT_EQ(ctx.opened, std::vector<std::string>{"Start"});

    QMenu menu;
    menu.addAction(QStringLiteral("Delete"));
    // Two tags go into a submenu instead, set off by a separator because the menu already has an
    // entry.
    _add_cross_reference_actions(&menu, ctx, two);
    ASSERT_EQ(texts_of(menu), (QStringList{QStringLiteral("Delete"), QStringLiteral("--"), QStringLiteral("Cross Reference")}));
    // The submenu is found as a child object of the menu it was added to.
    QMenu* sub = menu.findChild<QMenu*>();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(texts_of(*sub), (QStringList{QStringLiteral("Start\u2026"), QStringLiteral("Stop\u2026")}));
    // The last entry must open Stop, which shows that each action carries its own tag.
    sub->actions().back()->trigger();
    EXPECT_EQ(ctx.opened.back(), "Stop");

    // Nothing without a finder, or for an element that names no tag.
    QMenu untouched;
    untouched.addAction(QStringLiteral("Delete"));
    // Here the finder is available but the text names no tag; the next call turns that round.
    // Neither may leave even a separator behind.
    _add_cross_reference_actions(&untouched, ctx, Json::parse(R"({"type":"raw","text":"1 + 2"})"));
    ctx.finder = false;
    _add_cross_reference_actions(&untouched, ctx, one);
    EXPECT_EQ(texts_of(untouched), QStringList{QStringLiteral("Delete")});
}

}  // namespace
