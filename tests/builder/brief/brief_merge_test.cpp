// The three-way merge: its rules on the worked tag example and a table of cases, conflict paths,
// volatile keys, widget matching, Python's equality and key texts (against python3), and
// generated project triples whose merge is known by construction.
#include <gtest/gtest.h>

#include <random>

#include "brief_fixture.h"
#include "core/json_codec.h"
#include "builder/brief/core.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Merges a common base, the edited project (theirs) and the new build (mine) with three_way_merge,
// and compares both the merged value and the conflict paths. The pieces the merge rests on are
// tested alone: _item_key and _keyed match list items, _norm and py_equal decide whether something
// changed, and the key texts appear in the paths. The last test makes random triples together with
// their expected merge. Results are mostly compared as dump() text, which also tells 1, 1.0 and
// true apart.
Json tag(const std::string& name, const std::string& desc, const std::string& dtype = "BOOL") {
    return Json{{"name", name}, {"data_type", dtype}, {"plc_address", name}, {"description", desc}};
}

// The conflicts stay in the order the merge reports them, and the tests compare that order too.
struct Merged {
    Json value;
    std::vector<std::string> conflicts;
};
// The argument order matters: on a conflict the value of theirs wins. The path starts empty, so a
// key adds ".key" to it and a conflict at the very top is reported as (root).
Merged merged(const Json& base, const Json& theirs, const Json& mine) {
    Merged m;
    m.value = three_way_merge(base, theirs, mine, "", &m.conflicts);
    return m;
}

// Tag A was edited only in the project and keeps that edit. B was removed there, so the brief's
// change to b2 does not bring it back, and no conflict is reported. D is new in the build and C is
// the project's own, which is placed after the items of the build.
TEST(BriefMerge, WorkedTagExample) {
    const Json base{{"tags", Json::array({tag("A", "a"), tag("B", "b")})}};
    const Json theirs{{"tags", Json::array({tag("A", "edited"), tag("C", "c")})}};
    const Json mine{{"tags", Json::array({tag("A", "a"), tag("B", "b2"), tag("D", "d")})}};
    // Copies taken before the merge, for the comparison at the end of the test.
    const Json before[] = {base, theirs, mine};
    const Merged m = merged(base, theirs, mine);
    EXPECT_EQ(m.value.dump(), Json({{"tags", Json::array({tag("A", "edited"), tag("D", "d"), tag("C", "c")})}}).dump());
    EXPECT_TRUE(m.conflicts.empty());
    // The inputs are left as they were.
    EXPECT_EQ(base, before[0]);
    EXPECT_EQ(theirs, before[1]);
    EXPECT_EQ(mine, before[2]);
}

TEST(BriefMerge, ScalarsChangedOnBothSides) {
    const auto screens = [](const char* name) {
        return Json{{"screens", Json::array({Json{{"screen_id", 1}, {"name", "Home"}},
                                             Json{{"screen_id", 3}, {"name", name}, {"bg", "#fff"}}})}};
    };
    Json mine = screens("Overview");
    // Screen 1 is renamed on this side only, so Start is taken without a conflict, while the name
    // of screen 3 differs in all three inputs.
    mine["screens"][0]["name"] = "Start";
    const Merged m = merged(screens("Main"), screens("Operator"), mine);
    // The path names a list item by its key, written as a Python tuple, and not by its position in
    // the list.
    EXPECT_EQ(m.conflicts, std::vector<std::string>{".screens[(3,)].name"});
    EXPECT_EQ(m.value["screens"][1]["name"], "Operator");
    EXPECT_EQ(m.value["screens"][0]["name"], "Start");

    // Without a path or a list of its own the merge still answers.
    EXPECT_EQ(three_way_merge(1, 2, 3), 2);
}

// Each row gives the three inputs and the result as JSON text. Volatile keys are those such as
// widget_id, password_hash and salt: a difference in them alone is no change. In the password case
// the project therefore counts as untouched and the whole record of the build is taken, h3 and s3
// included. When both sides changed other fields, the volatile values come from the project.
TEST(BriefMerge, Rules) {
    const struct {
        const char* what;
        const char* base;
        const char* theirs;
        const char* mine;
        const char* result;
        // Empty where the merge can decide by itself. A list item that the brief removed but the
        // project edited gets a line saying it was kept; a plain key in the same position, k in
        // that case, is kept without one.
        std::vector<std::string> conflicts;
    } cases[] = {
        {"equal but for volatile keys: the new build", R"({"w": {"widget_id": "a", "x": 1}})",
         R"({"w": {"widget_id": "b", "x": 1}})", R"({"w": {"x": 1, "widget_id": "c"}})", R"({"w": {"x": 1, "widget_id": "c"}})",
         {}},
        {"a password changed in the project only counts as unchanged",
         R"({"users": [{"username": "op", "group": "Op", "password_hash": "h1", "salt": "s1"}]})",
         R"({"users": [{"username": "op", "group": "Op", "password_hash": "h2", "salt": "s2"}]})",
         R"({"users": [{"username": "op", "group": "Admin", "password_hash": "h3", "salt": "s3"}]})",
         R"({"users": [{"username": "op", "group": "Admin", "password_hash": "h3", "salt": "s3"}]})", {}},
        {"both sides changed other fields: the project's volatile values",
         R"({"username": "op", "group": "Op", "full": "x", "password_hash": "h1", "salt": "s1", "widget_id": "w1"})",
         R"({"username": "op", "group": "Op2", "full": "x", "password_hash": "h2", "salt": "s2", "widget_id": "w2"})",
         R"({"username": "op", "group": "Op", "full": "y", "password_hash": "h3", "salt": "s3", "widget_id": "w3"})",
         R"({"username": "op", "group": "Op2", "full": "y", "password_hash": "h2", "salt": "s2", "widget_id": "w2"})", {}},
        {"different values added under one key", R"({})", R"({"k": 1, "a": 0})", R"({"k": 2, "b": 0})",
         R"({"k": 1, "a": 0, "b": 0})", {".k"}},
        {"equal values added under one key", R"({"z": 0})", R"({"k": 1, "z": 1})", R"({"z": 2, "k": 1})",
         R"({"k": 1, "z": 1})", {".z"}},
        {"top-level scalars", "1", "2", "3", "2", {"(root)"}},
        {"top-level kinds differ", "{}", "[]", "\"x\"", "[]", {"(root)"}},
        {"a plain list changed on one side", R"({"a": ["x", "y"], "n": 1})", R"({"a": ["x", "y"], "n": 2})",
         R"({"a": ["y"], "n": 1})", R"({"a": ["y"], "n": 2})", {}},
        {"a plain list changed on both sides", R"({"a": ["x", "y"]})", R"({"a": ["x", "y", "z"]})", R"({"a": ["y"]})",
         R"({"a": ["x", "y", "z"]})", {".a"}},
        {"one unmatchable item makes the list one value", R"({"a": [{"name": "x"}, {"v": 1}]})",
         R"({"a": [{"name": "x", "k": 1}, {"v": 1}]})", R"({"a": [{"name": "x", "k": 2}, {"v": 1}]})",
         R"({"a": [{"name": "x", "k": 1}, {"v": 1}]})", {".a"}},
        {"removed in the project, changed in the brief: stays removed",
         R"({"l": [{"name": "A", "v": 1}, {"name": "B", "v": 1}], "k": 1, "j": 1})", R"({"l": [{"name": "A", "v": 1}], "j": 2})",
         R"({"l": [{"name": "A", "v": 1}, {"name": "B", "v": 2}], "k": 2, "j": 1})", R"({"l": [{"name": "A", "v": 1}], "j": 2})",
         {}},
        {"removed in the brief, edited in the project: kept at the end",
         R"({"l": [{"name": "A", "v": 1}, {"name": "B", "v": 1}], "k": 1})",
         R"({"l": [{"name": "B", "v": 2}, {"name": "A", "v": 1}], "k": 2})",
         R"({"l": [{"name": "A", "v": 5}, {"name": "D", "v": 1}]})",
         R"({"l": [{"name": "A", "v": 5}, {"name": "D", "v": 1}, {"name": "B", "v": 2}], "k": 2})",
         {".l[('B',)] removed in the brief but edited in the project -- kept"}},
        {"removed in the brief, untouched in the project", R"({"l": [{"name": "A"}, {"name": "B"}], "m": 1})",
         R"({"l": [{"name": "A"}, {"name": "B"}, {"name": "C"}], "m": 1})", R"({"l": [{"name": "A"}], "m": 2})",
         R"({"l": [{"name": "A"}, {"name": "C"}], "m": 2})", {}},
        {"the new build's order wins", R"({"l": [{"name": "A", "v": 1}, {"name": "B", "v": 1}]})",
         R"({"l": [{"name": "B", "v": 1}, {"name": "A", "v": 2}]})",
         R"({"l": [{"name": "A", "v": 1}, {"name": "B", "v": 1}, {"name": "D"}]})",
         R"({"l": [{"name": "A", "v": 2}, {"name": "B", "v": 1}, {"name": "D"}]})", {}},
        {"an item added on both sides with different values", R"({"l": []})", R"({"l": [{"udt_id": 4, "v": 1}]})",
         R"({"l": [{"udt_id": 4, "v": 2}]})", R"({"l": [{"udt_id": 4, "v": 1}]})", {".l[(4,)]"}},
        {"Python's equality: True == 1 == 1.0", R"({"v": 1, "w": 1.0, "s": [{"screen_id": 3, "n": 1}]})",
         R"({"v": true, "w": 1, "s": [{"screen_id": 3.0, "n": 2}]})", R"({"v": 2, "w": true, "s": [{"screen_id": 3, "n": 1}, {"screen_id": 4}]})",
         R"({"v": 2, "w": true, "s": [{"screen_id": 3.0, "n": 2}, {"screen_id": 4}]})", {}},
    };
    // In the last case v went from 1 to true in the project, which is no change under Python's
    // equality, so the build's 2 is taken. Screen 3.0 matches screen 3, and its edited n and its
    // 3.0 both survive.
    for (const auto& c : cases) {
        const Merged m = merged(Json::parse(c.base), Json::parse(c.theirs), Json::parse(c.mine));
        // Comparing the text also checks the order of list items, and that a 3.0 has not turned
        // into 3.
        EXPECT_EQ(m.value.dump(), Json::parse(c.result).dump()) << c.what;
        EXPECT_EQ(m.conflicts, c.conflicts) << c.what;
    }
}

// Type, label and tag_name are part of the key that matches widgets, while x and font_size are
// not. A test can move or restyle a widget without losing the match, but a new label makes it
// another widget.
Json widget(const char* label, const char* id, double x, int font = 10) {
    return Json{{"type", "Label"}, {"widget_id", id}, {"x", x}, {"label", label}, {"tag_name", ""}, {"font_size", font}};
}

// Widget ids differ between base and build throughout, as a new build gives new ones. Matching
// must not depend on them, and a new id alone must not count as a change.
TEST(BriefMerge, WidgetsMatchByKeyAndOrder) {
    const auto screen = [](Json widgets) {
        return Json{{"screens", Json::array({Json{{"screen_id", 1}, {"canvas", Json{{"widgets", std::move(widgets)}}}}})}};
    };
    // Two widgets with one item key: matched by their order among such widgets.
    {
        const Json base = screen(Json::array({widget("X", "b1", 0), widget("X", "b2", 50)}));
        const Json theirs = screen(Json::array({widget("X", "b1", 0), widget("X", "b2", 60)}));
        const Json mine = screen(Json::array({widget("X", "m1", 0, 12), widget("X", "m2", 50)}));
        const Merged m = merged(base, theirs, mine);
        // The first X is unchanged in the project, so the build's widget is taken whole with id m1
        // and font 12. The second was moved to 60 in the project and is unchanged in the build but
        // for its id, so the project's b2 stays.
        EXPECT_EQ(m.value.dump(),
                  screen(Json::array({widget("X", "m1", 0, 12), widget("X", "b2", 60)})).dump());
        EXPECT_TRUE(m.conflicts.empty());
    }
    // A widget relabelled in the project no longer matches: the project's widget moves to the end
    // and its former self counts as removed in the project.
    {
        const Json base = screen(Json::array({widget("A", "b1", 0), widget("B", "b2", 50)}));
        const Json theirs = screen(Json::array({widget("A2", "b1", 0), widget("B", "b2", 50)}));
        const Json mine = screen(Json::array({widget("A", "m1", 5), widget("B", "m2", 55)}));
        const Merged m = merged(base, theirs, mine);
        // B was not touched in the project and comes from the build at 55. The build's A is
        // dropped as removed, although the brief had moved it to 5.
        EXPECT_EQ(m.value.dump(), screen(Json::array({widget("B", "m2", 55), widget("A2", "b1", 0)})).dump());
        EXPECT_TRUE(m.conflicts.empty());
    }
    // Conflicts inside a widget carry the widget's five-value key.
    {
        const Json base = screen(Json::array({widget("Speed", "b1", 0)}));
        const Json theirs = screen(Json::array({widget("Speed", "b1", 1)}));
        const Json mine = screen(Json::array({widget("Speed", "m1", 2)}));
        const Merged m = merged(base, theirs, mine);
        EXPECT_EQ(m.conflicts,
                  std::vector<std::string>{".screens[(1,)].canvas.widgets[('Label', 'Speed', '', None, None)].x"});
        // Both sides changed x, so the widget is merged field by field and its id comes from the
        // project.
        EXPECT_EQ(m.value["screens"][0]["canvas"]["widgets"][0]["widget_id"], "b1");
    }
}

// The order of the rules shows where several could apply: an own id such as screen_id or
// transfer_id goes before device_id and name, and a widget needs x or a canvas beside its type, or
// it falls back to its name. A key that is present with a null value still counts, as routine_id
// shows. The target screen enters a widget's key only in button mode "screen".
TEST(BriefMerge, ItemKeysAndKeyedLists) {
    const struct {
        const char* item;
        // The first entry is the kind of key, so a tag and another named item with the same name
        // stay different.
        const char* key;  // "null" for none
    } cases[] = {
        {R"({"name": "A", "data_type": "INT", "plc_address": "D1", "device_id": "dev_1"})", R"(["tag", "A"])"},
        {R"({"name": "A", "data_type": "INT"})", R"(["name", "A"])"},
        {R"({"type": "Button", "x": 1, "label": "Go", "button_mode": "screen", "target_screen_id": 4})",
         R"(["w", "Button", "Go", null, null, 4])"},
        {R"({"type": "Button", "canvas": {}, "label": "Go", "button_mode": "screen"})", R"(["w", "Button", "Go", null, null, null])"},
        {R"({"type": "Button", "x": 1, "tag_name": "T", "message_tag": "M", "button_mode": "tag", "target_screen_id": 4})",
         R"(["w", "Button", null, "T", "M", null])"},
        {R"({"type": "Button", "name": "N"})", R"(["name", "N"])"},
        {R"({"device_id": "d", "screen_id": 2, "name": "S"})", R"(["screen_id", 2])"},
        {R"({"username": "op", "name": "Operator"})", R"(["username", "op"])"},
        {R"({"dialog_id": 2, "name": "Confirm"})", R"(["dialog_id", 2])"},
        {R"({"report_id": 7, "name": "Shift"})", R"(["report_id", 7])"},
        {R"({"transfer_id": 5, "device_id": "d", "name": "To MES"})", R"(["transfer_id", 5])"},
        {R"({"sequence_id": 3, "device_id": null, "name": "Fill"})", R"(["sequence_id", 3])"},
        {R"({"routine_id": null})", R"(["routine_id", null])"},
        {R"({"title": "x"})", "null"},
        {R"("text")", "null"},
        {R"(3)", "null"},
    };
    for (const auto& c : cases) {
        const auto k = _item_key(Json::parse(c.item));
        // The expected key is parsed and dumped again, so the spaces in the table do not matter.
        EXPECT_EQ(k ? k->dump() : "null", Json::parse(c.key).dump()) << c.item;
    }
    // The kind is left out of the text, and a single value keeps the trailing comma of a Python
    // tuple.
    EXPECT_EQ(key_text(Json::array({"tag", "Motor_Run"})), "('Motor_Run',)");
    EXPECT_EQ(key_text(Json::array({"screen_id", 3})), "(3,)");

    // The second A gets occurrence 1. So does screen 1.0, because it equals screen 1 under
    // Python's equality.
    const Json list = Json::parse(R"([{"name": "A"}, {"name": "B"}, {"name": "A"}, {"screen_id": 1}, {"screen_id": 1.0}])");
    const auto keyed = _keyed(list);
    ASSERT_TRUE(keyed);
    std::vector<std::size_t> occurrences;
    for (const auto& k : *keyed) occurrences.push_back(k.occurrence);
    EXPECT_EQ(occurrences, (std::vector<std::size_t>{0, 0, 1, 0, 1}));
    // The entry points into the list itself instead of holding a copy, so the list has to outlive
    // the result.
    EXPECT_EQ((*keyed)[2].item, &list[2]);
    // An empty list still counts as keyed, which lets items be merged into it from the other
    // sides. One plain item is enough to make the whole list unkeyed.
    EXPECT_TRUE(_keyed(Json::array())->empty());
    EXPECT_FALSE(_keyed(Json::parse(R"([{"name": "A"}, "x"])")));

    // Volatile keys are dropped at every depth, also inside list items, and the plain 3 in the
    // list stays.
    EXPECT_EQ(_norm(Json::parse(R"({"a": {"widget_id": 1, "b": [{"salt": 1, "c": 2}, 3]}, "password_hash": 3})")).dump(),
              R"({"a":{"b":[{"c":2},3]}})");
}

// The large numbers rule out comparing by conversion. 9007199254740993 is 2 to the power 53 plus
// 1, which a double cannot hold, so as a double it would wrongly equal the number before it.
// Likewise -1 cast to unsigned 64 bits would equal 18446744073709551615.
TEST(BriefMerge, PythonEquality) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"true", "1", true},
        {"1", "1.0", true},
        {"false", "0.0", true},
        {"-0.0", "0", true},
        {"9007199254740992", "9007199254740992.0", true},
        {"9007199254740993", "9007199254740992.0", false},
        {"18446744073709551615", "18446744073709551616.0", false},
        {"18446744073709551615", "18446744073709551615", true},
        {"-1", "18446744073709551615", false},
        {"1.5", "1", false},
        {"\"1\"", "1", false},
        {"null", "false", false},
        {"null", "null", true},
        {"[]", "{}", false},
        {"[1, [true]]", "[1.0, [1]]", true},
        {"[1, 2]", "[2, 1]", false},
        {R"({"a": 1, "b": [2]})", R"({"b": [2.0], "a": true})", true},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {R"({"a": 1, "c": 2})", R"({"a": 1, "b": 2})", false},
    };
    for (const auto& c : cases) {
        const Json a = Json::parse(c.a), b = Json::parse(c.b);
        EXPECT_EQ(py_equal(a, b), c.equal) << c.a << " == " << c.b;
        // Both directions are tried, since mixed number types may take different branches
        // depending on which stands first.
        EXPECT_EQ(py_equal(b, a), c.equal) << c.b << " == " << c.a;
        // Equal values must have equal hashes, or a hashed lookup would miss 1.0 where 1 was
        // stored. Unequal values may share a hash, so nothing is asked of them.
        if (c.equal) {
            EXPECT_EQ(py_hash(a), py_hash(b)) << c.a << " " << c.b;
        }
    }
    const Json nan = std::nan("");
    // Even the same object is unequal to itself here, so py_equal may not take a shortcut on
    // identical addresses.
    EXPECT_FALSE(py_equal(nan, nan));
    const Json with_id = Json::parse(R"({"a": [{"widget_id": 1, "b": 2}], "salt": "x"})");
    const Json without = Json::parse(R"({"a": [{"b": 2}]})");
    EXPECT_FALSE(py_equal(with_id, without));
    // The third argument leaves volatile keys out of the comparison. The result has to agree with
    // comparing two _norm copies, as the last check does.
    EXPECT_TRUE(py_equal(with_id, without, true));
    EXPECT_TRUE(py_equal(without, with_id, true));
    EXPECT_EQ(py_equal(with_id, without, true), _norm(with_id) == _norm(without));
}

// Python picks double quotes for a text with an apostrophe and single quotes otherwise, escaping
// the apostrophe when both occur. The samples also take in the switch to exponents, negative zero,
// the ends of the 64-bit range, unprintable characters and the empty tuple.
TEST(BriefMerge, KeyTextsMatchPythonRepr) {
    const Json samples = Json::parse(R"([[3], ["Motor_Run"], ["NumericDisplay", "Speed", "Motor_Speed", null, null],
        ["it's"], ["say \"hi\""], ["both ' and \""], ["line\nbreak\\ tab\t"], [true, false, 2.5, 1e16, -0.0, 1e-05, 100.0],
        [18446744073709551615, -9223372036854775808], ["\u00e9\u65e5\u672c\u0007\u00a0\u200b"], [], [[1, "a"], {"k": null}]])");
    // The samples travel to python3 as one JSON argument, and one expected text per sample comes
    // back.
    const Json expected = brief_test::oracle_json({"tuple_repr", json_dumps(samples)});
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(py_tuple_repr(samples[i]), expected[i].get<std::string>()) << samples[i].dump();
}

// Random projects of tags and widgets in which each record gets its own fate on each side; the
// merged project is put together from those fates and compared whole.
struct Triple {
    // The expected merge is put together beside the inputs and never by calling the merge itself.
    Json base, theirs, mine, expected;
    std::vector<std::string> conflicts;
};

// The same seed gives the same triple on every platform: the numbers of mt19937 are fixed by the
// standard, while those of the library's distributions are not, so pick takes a plain remainder.
Triple generated_triple(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Triple t;
    Json bt = Json::array(), tt = Json::array(), mt = Json::array(), expected = Json::array(), kept = Json::array();
    // Kept in two lists because the merge reports conflicts inside items first and the kept
    // removals after them.
    std::vector<std::string> nested, removed;
    for (int i = 0; i < 120; ++i) {
        const std::string name = "T_" + std::to_string(i);
        const Json b = tag(name, "d" + std::to_string(i));
        // The three copies are the project's tag, the build's tag and the expected one. Each fate
        // below changes them together.
        Json th = b, mi = b, ex = b;
        bool in_theirs = true, in_mine = true, in_result = true, keep_at_end = false;
        // Values 7 to 9 fall to the default, so about three tags in ten stay as they were on both
        // sides.
        switch (pick(10)) {
        case 0: th["description"] = ex["description"] = "theirs"; break;
        case 1: mi["description"] = ex["description"] = "mine"; break;
        // Both sides change the same field, so the project's text wins and the path is noted.
        case 2:
            th["description"] = ex["description"] = "theirs";
            mi["description"] = "mine";
            nested.push_back(".tags[('" + name + "',)].description");
            break;
        // Different fields of one tag are changed, and both changes survive without a conflict.
        case 3:
            th["description"] = ex["description"] = "theirs";
            mi["data_type"] = ex["data_type"] = "INT";
            break;
        case 4:
            // Removed in the project. In about half of these the brief changed the tag too, which
            // must neither bring it back nor raise a conflict.
            in_theirs = in_result = false;
            if (pick(2)) mi["description"] = "mine";
            break;
        // Removed in the brief and untouched in the project, so it goes without a word; the next
        // case differs only in the project's edit.
        case 5: in_mine = in_result = false; break;
        case 6:
            in_mine = in_result = false;
            th["description"] = ex["description"] = "theirs";
            keep_at_end = true;
            removed.push_back(".tags[('" + name + "',)] removed in the brief but edited in the project -- kept");
            break;
        default: break;
        }
        bt.push_back(b);
        if (in_theirs) tt.push_back(th);
        if (in_mine) mt.push_back(mi);
        if (in_result) expected.push_back(ex);
        if (keep_at_end) kept.push_back(th);
    }
    // The expected order is the build's tags with its new ones last, then the kept removals, then
    // the project's own. The three blocks have to stay in this order.
    for (int k = 0; k < 3; ++k) {
        mt.push_back(tag("New_" + std::to_string(k), "brief"));
        expected.push_back(mt.back());
    }
    for (auto& k : kept) expected.push_back(std::move(k));
    // With these and the New_ tags both sides always differ from the base, so the tag list is
    // never taken whole from one side.
    for (int k = 0; k < 2; ++k) {
        tt.push_back(tag("Own_" + std::to_string(k), "project"));
        expected.push_back(tt.back());
    }

    // Widgets: a new build gives every widget a new id; the project moves some, the brief
    // restyles some, and some get both.
    Json bs = Json::array(), ts = Json::array(), ms = Json::array(), es = Json::array();
    for (int s = 1; s <= 3; ++s) {
        Json bw = Json::array(), tw = Json::array(), mw = Json::array(), ew = Json::array();
        bool theirs_changed = false, mine_changed = false;
        for (int k = 0; k < 6; ++k) {
            const std::string label = "L" + std::to_string(s) + "_" + std::to_string(k);
            const std::string id = std::to_string(seed) + "_" + label;
            const Json b = widget(label.c_str(), ("b" + id).c_str(), 10.0 * k);
            // The new id goes only to the build's copy. The expected widget starts as that copy,
            // because one that neither side changed comes from the build, id included.
            Json th = b, mi = b;
            mi["widget_id"] = "m" + id;
            Json ex = mi;
            // The base has x from 0 to 50, so 99.5 is always a real move, and 14 always differs
            // from the default font size of 10.
            switch (pick(4)) {
            case 0:
                th["x"] = 99.5;
                ex = th;
                theirs_changed = true;
                break;
            case 1:
                mi["font_size"] = ex["font_size"] = 14;
                mine_changed = true;
                break;
            case 2:
                th["x"] = 99.5;
                mi["font_size"] = 14;
                // With changes on both sides the project's widget is the starting point, so its id
                // stays, and the build's font size is added.
                ex = th;
                ex["font_size"] = 14;
                theirs_changed = mine_changed = true;
                break;
            default: break;
            }
            bw.push_back(b);
            tw.push_back(th);
            mw.push_back(mi);
            ew.push_back(ex);
        }
        const auto screen = [&](Json widgets) {
            return Json{{"screen_id", s}, {"name", "S" + std::to_string(s)}, {"canvas", Json{{"widgets", std::move(widgets)}}}};
        };
        // A list that one side left as it was (its widget ids aside) comes from the other side
        // whole; one that neither side changed comes from the new build.
        if (!mine_changed) ew = tw;
        // This has to come after the line before it: when neither side changed, both conditions
        // hold and the build's list, with its new ids, must win.
        if (!theirs_changed) ew = mw;
        bs.push_back(screen(bw));
        ts.push_back(screen(tw));
        ms.push_back(screen(mw));
        es.push_back(screen(ew));
    }
    t.base = Json{{"tags", bt}, {"screens", bs}};
    t.theirs = Json{{"tags", tt}, {"screens", ts}};
    t.mine = Json{{"tags", mt}, {"screens", ms}};
    t.expected = Json{{"tags", expected}, {"screens", es}};
    t.conflicts = nested;
    // Same order as in the merge: first the conflicts inside items, then the kept removals. The
    // widgets add none, as the two sides change different fields.
    t.conflicts.insert(t.conflicts.end(), removed.begin(), removed.end());
    return t;
}

TEST(BriefMerge, GeneratedProjectTriples) {
    // The seed appears in each failure message here, and calling generated_triple with it makes
    // the same triple again.
    for (unsigned seed = 1; seed <= 25; ++seed) {
        const Triple t = generated_triple(seed);
        const Merged m = merged(t.base, t.theirs, t.mine);
        EXPECT_EQ(m.value.dump(), t.expected.dump()) << "seed " << seed;
        EXPECT_EQ(m.conflicts, t.conflicts) << "seed " << seed;
        // Unchanged projects take the new build whole; an unchanged brief keeps the project.
        EXPECT_EQ(three_way_merge(t.base, t.base, t.mine).dump(), t.mine.dump());
        // With a build equal to the base just the project has changed, so its document must come
        // back exactly, order included.
        EXPECT_EQ(three_way_merge(t.base, t.theirs, t.base).dump(), t.theirs.dump());
    }
}

}  // namespace
