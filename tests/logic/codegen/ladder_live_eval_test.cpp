// Live evaluation of ladder conditions: the edge cases as one table, the comparison rules, bad
// trees, and the same trees run through the generated routine in the real engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "logic/codegen/ladder_codegen.h"
#include "logic/codegen/ladder_live_eval.h"
#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_blocks.h"
#include "ladder_codegen_support.h"
#include "logic/logic_test_support.h"
#include "seq_codegen_support.h"

namespace {

using namespace velquor;
using ladder::_apply_opr;
using ladder::_eval_condition;
using ladder::_resolve_value;
using ladder::LiveTagValue;
using ladder_test::contact;
using ladder_test::parallel;
using ladder_test::series;

LiveTagValue values_of(std::map<std::string, Json> values) {
    return [values = std::move(values)](const std::string& tag) {
        const auto it = values.find(tag);
        return it == values.end() ? Json() : it->second;
    };
}

// A block instance of `type` with its output members set as given.
logic::StValue block(const char* type, std::map<std::string, logic::StValue> members) {
    logic::Ref<logic::FbInstance> fb = logic::make_fb(type);
    for (auto& [name, value] : members) fb->set_member(*fb->find_member(name), value);
    return logic::StValue(fb);
}

// A snapshot with an edge detector "Edge" whose Q is `q`, a timer "T1" that has run 500 ms and
// a plain value "Plain".
logic::EngineSnapshot snapshot_with(bool q) {
    logic::EngineSnapshot s;
    s.add("Edge", block("R_TRIG", {{"Q", q}}));
    s.add("T1", block("TON", {{"ET", 500}, {"Q", false}}));
    s.add("Plain", logic::StValue(true));
    return s;
}

struct Case {
    const char* what;
    const char* node;  // JSON
    std::map<std::string, Json> tags;
    bool expected;
};

TEST(LadderLive, EdgeCaseTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"null node", "null", {}, true},
        {"series without items", R"({"type":"series"})", {}, true},
        {"series with null items", R"({"type":"series","items":null})", {}, true},
        {"empty parallel", R"({"type":"parallel","items":[]})", {}, true},
        {"items that is no list", R"({"type":"series","items":{"a":1}})", {}, true},
        {"raw TRUE", R"({"type":"raw","text":"TRUE"})", {}, false},
        {"unknown type", R"({"type":"box"})", {}, false},
        {"no type", R"({"op":"XIC","tag":"A"})", {{"A", true}}, false},
        {"XIC null", R"({"type":"contact","op":"XIC","tag":"A"})", {}, false},
        {"XIO null", R"({"type":"contact","op":"XIO","tag":"A"})", {}, true},
        {"XIC text 0", R"({"type":"contact","tag":"A"})", {{"A", "0"}}, true},
        {"XIC text FALSE", R"({"type":"contact","tag":"A"})", {{"A", "FALSE"}}, true},
        {"XIC 0", R"({"type":"contact","tag":"A"})", {{"A", 0}}, false},
        {"XIC 0.0", R"({"type":"contact","tag":"A"})", {{"A", 0.0}}, false},
        {"XIC -0.0", R"({"type":"contact","tag":"A"})", {{"A", -0.0}}, false},
        {"XIC NaN", R"({"type":"contact","tag":"A"})", {{"A", nan}}, true},
        {"XIC tag kept as stored", R"({"type":"contact","tag":" A"})", {{"A", true}}, false},
        {"tag that is no text", R"({"type":"contact","tag":5})", {{"5", false}, {"", true}}, true},
        {"unknown op inverts", R"({"type":"contact","op":"XYZ","tag":"A"})", {{"A", true}}, false},
        {"OSR no snapshot entry", R"({"type":"contact","op":"OSR","instance":"Other"})", {}, false},
        {"OSR on a plain value", R"({"type":"contact","op":"OSR","instance":"Plain"})", {}, false},
        {"OSR while Q", R"({"type":"contact","op":"OSR","instance":"Edge"})", {}, true},
        {"fb_bit default field", R"({"type":"fb_bit","instance":"Edge"})", {}, true},
        {"fb_bit empty field", R"({"type":"fb_bit","instance":"Edge","field":""})", {}, false},
        {"fb_bit ET running", R"({"type":"fb_bit","instance":"T1","field":"ET"})", {}, true},
        {"fb_bit missing field", R"({"type":"fb_bit","instance":"T1","field":"CV"})", {}, false},
        {"blank operands =", R"({"type":"compare"})", {}, true},
        {"blank operands <", R"({"type":"compare","opr":"<"})", {}, false},
        {"int >= literal", R"({"type":"compare","tag1":"N","opr":">=","tag2":"10"})", {{"N", 10}}, true},
        {"bool = 1", R"({"type":"compare","tag1":"B","tag2":"1"})", {{"B", true}}, true},
        {"bool = TRUE", R"({"type":"compare","tag1":"B","tag2":"TRUE"})", {{"B", true}}, true},
        {"bool = true", R"({"type":"compare","tag1":"B","tag2":" true "})", {{"B", true}}, true},
        {"false bool = true", R"({"type":"compare","tag1":"B","tag2":"true"})", {{"B", false}}, false},
        {"text = quoted", R"({"type":"compare","tag1":"S","tag2":"'ON'"})", {{"S", "ON"}}, true},
        {"text = unquoted tag", R"({"type":"compare","tag1":"S","tag2":"ON"})", {{"S", "ON"}}, false},
        {"text < number", R"({"type":"compare","tag1":"S","opr":"<","tag2":"5"})", {{"S", "ON"}}, false},
        {"text <> number", R"({"type":"compare","tag1":"S","opr":"<>","tag2":"5"})", {{"S", "ON"}}, true},
        {"two tags without value", R"({"type":"compare","tag1":"X","tag2":"Y"})", {}, true},
        {"time literal =", R"({"type":"compare","tag1":"T#500MS","tag2":"500"})", {}, false},
        {"time literal <>", R"({"type":"compare","tag1":"T#500MS","opr":"<>","tag2":"500"})", {}, true},
        {"time literal <", R"({"type":"compare","tag1":"T#500MS","opr":"<","tag2":"500"})", {}, false},
        {"time literal >=", R"({"type":"compare","tag1":"T#500MS","opr":">=","tag2":"500"})", {}, false},
        {"1. is a tag", R"({"type":"compare","tag1":"1.","tag2":"1"})", {{"1.", 5}}, false},
        {".5 is a tag", R"({"type":"compare","tag1":".5","tag2":"7"})", {{".5", 7}}, true},
        {"+5 is a tag", R"({"type":"compare","tag1":"+5","tag2":"3"})", {{"+5", 3}}, true},
        {"1e3 is a tag", R"({"type":"compare","tag1":"1e3","tag2":"2"})", {{"1e3", 2}}, true},
        {"unknown operator", R"({"type":"compare","tag1":"1","opr":"==","tag2":"1"})", {}, false},
        {"number operand", R"({"type":"compare","tag1":3,"opr":"<","tag2":"N"})", {{"N", 4}}, true},
        {"null item in series", R"({"type":"series","items":[null,{"type":"contact","tag":"A"}]})", {{"A", 1}}, true},
        {"entry that is no map", R"({"type":"series","items":[7]})", {}, true},
        {"parallel any", R"({"type":"parallel","items":[{"type":"raw"},{"type":"contact","tag":"A"}]})",
         {{"A", true}}, true},
        {"series all", R"({"type":"series","items":[{"type":"contact","tag":"A"},{"type":"contact","tag":"B"}]})",
         {{"A", true}}, false},
    };
    const logic::EngineSnapshot snapshot = snapshot_with(true);
    for (const Case& c : cases) {
        const Json node = Json::parse(c.node);
        const Json before = node;
        EXPECT_EQ(_eval_condition(node, values_of(c.tags), &snapshot), c.expected) << c.what;
        EXPECT_EQ(node, before) << c.what;
    }
}

TEST(LadderLive, EdgeContactsNeedTheSnapshot) {
    const Json osr = contact("", "OSR", "Edge");
    const logic::EngineSnapshot empty;
    EXPECT_FALSE(_eval_condition(osr, values_of({}), nullptr));
    EXPECT_FALSE(_eval_condition(osr, values_of({}), &empty));
    const logic::EngineSnapshot off = snapshot_with(false);
    EXPECT_FALSE(_eval_condition(osr, values_of({}), &off));
    const logic::EngineSnapshot on = snapshot_with(true);
    EXPECT_TRUE(_eval_condition(osr, values_of({}), &on));
    // A missing hook is a canvas without live values: every tag reads as none.
    EXPECT_TRUE(_eval_condition(contact("A", "XIO"), LiveTagValue(), &on));
}

TEST(LadderLive, ResolveValue) {
    int calls = 0;
    const LiveTagValue hook = [&calls](const std::string& tag) {
        ++calls;
        return Json("value of " + tag);
    };
    EXPECT_EQ(_resolve_value("  Level ", hook), "value of Level");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(_resolve_value("5", hook), Json(5.0));
    EXPECT_TRUE(_resolve_value("5", hook).is_number_float());
    EXPECT_EQ(_resolve_value("-1.5", hook), Json(-1.5));
    EXPECT_EQ(_resolve_value("False", hook), Json(false));
    EXPECT_EQ(_resolve_value("''ON'''", hook), "ON");
    EXPECT_EQ(_resolve_value("T#500MS", hook), "T#500MS");
    EXPECT_EQ(_resolve_value("", hook), "");
    EXPECT_EQ(_resolve_value(Json(), hook), "");
    EXPECT_EQ(_resolve_value(Json(7), hook), Json(7));
    EXPECT_EQ(calls, 1);
}

TEST(LadderLive, ApplyOprFollowsPython) {
    const Json big_int = std::int64_t{9007199254740993};  // 2^53 + 1
    const Json big_real = 9007199254740992.0;             // 2^53
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        Json a, b;
        const char* opr;
        bool expected;
    };
    const Row rows[] = {
        {big_int, big_real, "=", false},
        {big_int, big_real, ">", true},
        {big_int, big_real, "<>", true},
        {true, 1, "=", true},
        {true, 1.0, "=", true},
        {false, 0.5, "<", true},
        {nan, nan, "=", false},
        {nan, nan, "<>", true},
        {nan, 1.0, "<", false},
        {nan, 1.0, ">=", false},
        {"abc", "abd", "<", true},
        {"ab", "abc", "<", true},
        {"B", "a", "<", true},
        {"\u00e9", "z", ">", true},  // by code point, not by locale
        {"ON", "on", "=", false},
        {Json(), Json(), "=", true},
        {Json(), 0, "=", false},
        {Json(), Json(), "<=", false},
        {"1", 1, "=", false},
        {"1", 1, ">=", false},
        {Json::array({1, 2}), Json::array({1.0, 2.0}), "=", true},
        {Json::array({1}), Json::array({2}), "<", false},
        {1, 1, "===", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(_apply_opr(r.a, r.b, r.opr), r.expected) << r.a.dump() << " " << r.opr << " " << r.b.dump();
}

TEST(LadderLive, BadTreesAreNotEnergised) {
    // Nested 300 levels: too deep for the generator, so the monitor does not light it either.
    Json deep = series(Json::array());
    for (int i = 0; i < 300; ++i) deep = series(Json::array({deep}));
    EXPECT_FALSE(_eval_condition(deep, values_of({}), nullptr));
    Json ok = series(Json::array());
    for (int i = 0; i < 255; ++i) ok = series(Json::array({ok}));
    EXPECT_TRUE(_eval_condition(ok, values_of({}), nullptr));

    // A failing hook shows as off, and nothing escapes.
    const LiveTagValue throws = [](const std::string&) -> Json { throw std::runtime_error("gone"); };
    EXPECT_FALSE(_eval_condition(contact("A", "XIO"), throws, nullptr));
    EXPECT_FALSE(_eval_condition(Json::parse(R"({"type":"compare","tag1":"A","opr":"<>","tag2":"1"})"), throws,
                                 nullptr));
}

// ---- Against the engine -----------------------------------------------------------------------

// One generated rung "Out := <condition>" scanned once.
bool engine_coil(const Json& condition, const std::map<std::string, Json>& tags, const seqgen::KnownTags& known) {
    Json outputs = Json::array({{{"type", "coil"}, {"op", "OTE"}, {"tag", "Out"}}});
    const Json routine = ladder_test::one_rung(condition, outputs);
    logic::LogicEngine engine;
    const auto messages = engine.load(
        Json::array({logic::testing::routine("Main", laddergen::generate_st(routine, known), true,
                                             laddergen::build_var_bindings(routine))}),
        Json::array());
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
    std::map<std::string, Json> values = tags;
    values["Out"] = false;
    engine.tick([&values](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                [&values](const std::string& tag, const Json& value) { values[tag] = value; });
    EXPECT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
    return values["Out"] == true;
}

class RandomTrees {
public:
    explicit RandomTrees(unsigned seed) : _rng(seed) {}

    Json tree(int depth) {
        Json items = Json::array();
        const int n = pick(1, 4);
        for (int i = 0; i < n; ++i) items.push_back(depth < 3 && pick(0, 4) == 0 ? branch(depth + 1) : leaf());
        return series(std::move(items));
    }

    std::map<std::string, Json> tags() {
        std::map<std::string, Json> out;
        for (const char* b : {"B0", "B1", "B2", "B3"}) out[b] = pick(0, 1) == 1;
        for (const char* n : {"N0", "N1"}) out[n] = pick(-2, 2);
        const double reals[] = {-1.5, 0.0, 1.0, 2.5};
        out["R0"] = reals[pick(0, 3)];
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(_rng); }

    Json branch(int depth) {
        Json legs = Json::array();
        const int n = pick(2, 3);
        for (int i = 0; i < n; ++i) legs.push_back(tree(depth));
        return parallel(std::move(legs));
    }

    Json leaf() {
        const char* bools[] = {"B0", "B1", "B2", "B3"};
        switch (pick(0, 3)) {
        case 0: return contact(bools[pick(0, 3)], "XIC");
        case 1: return contact(bools[pick(0, 3)], "XIO");
        case 2: {
            const char* numbers[] = {"N0", "N1", "R0", "1", "-2", "2.5", "0"};
            const char* oprs[] = {"=", "<>", "<", ">", "<=", ">="};
            return Json{{"type", "compare"},
                        {"tag1", numbers[pick(0, 2)]},
                        {"opr", oprs[pick(0, 5)]},
                        {"tag2", numbers[pick(0, 6)]}};
        }
        default: {
            const char* truths[] = {"TRUE", "FALSE", "true"};
            return Json{{"type", "compare"}, {"tag1", bools[pick(0, 3)]}, {"opr", pick(0, 1) ? "=" : "<>"},
                        {"tag2", truths[pick(0, 2)]}};
        }
        }
    }

    std::mt19937 _rng;
};

TEST(LadderLive, MatchesEngine) {
    const auto known = seq_test::known_of(
        {{"B0", "BOOL"}, {"B1", "BOOL"}, {"B2", "BOOL"}, {"B3", "BOOL"}, {"N0", "INT"}, {"N1", "INT"}, {"R0", "REAL"},
         {"Out", "BOOL"}});
    RandomTrees random(20261220);
    int energised = 0;
    for (int i = 0; i < 200; ++i) {
        const Json condition = random.tree(0);
        const auto tags = random.tags();
        const bool live = _eval_condition(condition, values_of(tags), nullptr);
        ASSERT_EQ(live, engine_coil(condition, tags, known)) << "tree " << i << ": " << condition.dump();
        energised += live ? 1 : 0;
    }
    // Both outcomes occur, so agreement is no accident of one constant answer.
    EXPECT_GT(energised, 20);
    EXPECT_LT(energised, 180);
}

TEST(LadderLive, InstanceLookedUpByDeclaredName) {
    // The generator declares "Fill Timer" as Fill_Timer; the monitor reads that entry.
    const Json condition = series(Json::array({contact("Go", "OSR", "Fill Timer")}));
    const Json routine =
        ladder_test::one_rung(condition, Json::array({{{"type", "coil"}, {"op", "OTE"}, {"tag", "Out"}}}));
    logic::LogicEngine engine;
    ASSERT_TRUE(engine
                    .load(Json::array({logic::testing::routine("Main", laddergen::generate_st(routine), true,
                                                               laddergen::build_var_bindings(routine))}),
                          Json::array())
                    .empty());
    std::map<std::string, Json> values{{"Go", true}, {"Out", false}};
    engine.tick([&values](const std::string& tag) { return values[tag]; },
                [&values](const std::string& tag, const Json& value) { values[tag] = value; });
    const logic::EngineSnapshot snapshot = engine.snapshot();
    ASSERT_TRUE(snapshot.contains("Fill_Timer"));
    EXPECT_EQ(values["Out"], true);
    EXPECT_TRUE(_eval_condition(condition, values_of(values), &snapshot));
    const Json fb_bit{{"type", "fb_bit"}, {"instance", "Fill Timer"}};
    EXPECT_TRUE(_eval_condition(fb_bit, values_of({}), &snapshot));
    // A name that is already an identifier is looked up as it is.
    const Json edge = contact("", "OSR", "Edge");
    const logic::EngineSnapshot own = snapshot_with(true);
    EXPECT_TRUE(_eval_condition(edge, values_of({}), &own));
}

}  // namespace
