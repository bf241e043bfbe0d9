// The regular expressions against python3's re: every case of tests/core/data/py_text/regex.json
// (written by generate.py there) must give Python's result, or Python's error and position.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/json_codec.h"
#include "core/py_regex.h"
#include "core/py_text.h"

#include "py_table.h"

namespace velquor {
namespace {

Json opt(std::optional<std::string_view> s) { return s ? Json(std::string(*s)) : Json(); }

Json match_json(const std::optional<PyMatch>& m) {
    if (!m) return Json();
    Json spans = Json::array(), groups = Json::array(), dict = Json::array();
    for (std::size_t i = 0; i <= m->group_count(); ++i) {
        spans.push_back(Json::array({m->start(i), m->end(i)}));
        groups.push_back(opt(m->group(i)));
    }
    for (const auto& [k, v] : m->groupdict()) dict.push_back(Json::array({k, v ? Json(*v) : Json()}));
    Json out = Json::object();
    out["spans"] = spans;
    out["groups"] = groups;
    out["lastindex"] = m->lastindex();
    out["lastgroup"] = m->lastgroup();
    out["groupdict"] = dict;
    return out;
}

// The generator's named callables.
std::function<std::string(const PyMatch&)> callable(const std::string& name) {
    if (name == "upper") return [](const PyMatch& m) { return py_upper(m.str()); };
    if (name == "len") return [](const PyMatch& m) { return std::to_string(py_len(m.str())); };
    if (name == "swap") return [](const PyMatch& m) { return m.str(2) + m.str(1); };
    return [](const PyMatch& m) { return "<" + std::to_string(m.start()) + "," + std::to_string(m.end()) + ">"; };
}

Json run(const Json& c) {
    const std::string op = c["op"], text = c["text"];
    const PyRegex rx(c["pattern"].get<std::string>(), c["flags"].get<unsigned>());
    if (op == "compile") return Json::object({{"ok", true}});
    Json result;
    if (op == "search") result = match_json(rx.search(text));
    else if (op == "match") result = match_json(rx.match(text));
    else if (op == "fullmatch") result = match_json(rx.fullmatch(text));
    else if (op == "findall") {
        result = Json::array();
        if (rx.groups() <= 1) {
            for (const auto& s : rx.findall(text)) result.push_back(s);
        } else {
            for (const auto& row : rx.findall_groups(text)) result.push_back(row);
        }
    } else if (op == "finditer") {
        result = Json::array();
        for (const auto& m : rx.finditer(text)) result.push_back(match_json(m));
    } else if (op == "sub" || op == "subn") {
        const std::string repl = c["repl"];
        const std::size_t count = c.value("count", 0);
        std::pair<std::string, std::size_t> r;
        if (repl.rfind("callable:", 0) == 0) r = rx.subn(callable(repl.substr(9)), text, count);
        else r = rx.subn(std::string_view(repl), text, count);
        result = op == "sub" ? Json(r.first) : Json::array({r.first, r.second});
    } else if (op == "split") {
        result = Json::array();
        for (const auto& p : rx.split(text, c.value("maxsplit", 0))) result.push_back(p ? Json(*p) : Json());
    }
    return Json::object({{"result", result}});
}

TEST(PyRegex, MatchesPythonsReOverTheGeneratedTable) {
    const Json table = load_py_table("regex.json");
    ASSERT_GT(table.size(), 300u);
    for (const Json& c : table) {
        const std::string label = c["op"].get<std::string>() + " " + py_repr_str(c["pattern"].get<std::string>()) +
                                  " flags " + std::to_string(c["flags"].get<int>()) + " on " +
                                  py_repr_str(c["text"].get<std::string>()) +
                                  (c.contains("repl") ? " repl " + py_repr_str(c["repl"].get<std::string>()) : "");
        Json got;
        // Python's exception types and the ones that stand for them here.
        const auto error = [](const char* type, const std::string& msg, Json pos, const char* str) {
            return Json::object({{"error", {{"type", type}, {"msg", msg}, {"pos", std::move(pos)}, {"str", str}}}});
        };
        try {
            got = run(c);
        } catch (const RegexError& e) {
            got = error("error", e.msg(), e.pos() ? Json(*e.pos()) : Json(), e.what());
        } catch (const std::invalid_argument& e) {
            got = error("ValueError", e.what(), Json(), e.what());
        } catch (const std::out_of_range& e) {
            got = error("IndexError", e.what(), Json(), e.what());
        } catch (const std::overflow_error& e) {
            got = error("OverflowError", e.what(), Json(), e.what());
        }
        if (c.contains("error")) {
            if (!got.contains("error")) {
                ADD_FAILURE() << label << ": Python refuses with " << c["error"]["str"];
                continue;
            }
            EXPECT_EQ(got["error"]["type"], c["error"]["type"]) << label;
            EXPECT_EQ(got["error"]["msg"], c["error"]["msg"]) << label;
            EXPECT_EQ(got["error"]["pos"], c["error"]["pos"]) << label;
            EXPECT_EQ(got["error"]["str"], c["error"]["str"]) << label;
        } else if (c["op"] == "compile") {
            EXPECT_FALSE(got.contains("error")) << label << ": " << got.dump();
        } else {
            if (got.contains("error")) {
                ADD_FAILURE() << label << ": " << got.dump();
                continue;
            }
            EXPECT_EQ(got["result"], c["result"]) << label << "\n got: " << got["result"].dump()
                                                  << "\nwant: " << c["result"].dump();
        }
    }
}

TEST(PyRegex, CatastrophicPatternFailsWithAClearError) {
    const std::string text = std::string(40, 'a') + "!";
    const PyRegex rx("(a+)+$", 0, RegexLimits::user());
    try {
        (void)rx.search(text);
        FAIL() << "the search should have given up";
    } catch (const RegexLimitError& e) {
        EXPECT_NE(std::string(e.what()).find("too complex"), std::string::npos) << e.what();
    }
    // The same pattern on a text it matches quickly is fine.
    EXPECT_TRUE(rx.search("aaaa").has_value());
}

TEST(PyRegex, DeeplyNestedRepeatsThatCanMatchEmptyAreRefusedNotExpanded) {
    // Each such repeat is written out twice for the matcher; 25 levels would be 2^25 copies.
    std::string pattern = "(a|)";
    for (int i = 0; i < 25; ++i) pattern = "(?:" + pattern + "b?){1,3}";
    try {
        const PyRegex rx(pattern);
        FAIL() << "the pattern should have been refused";
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(PyRegex("(?:(?:(?:(a|)b?){1,3}){1,3}){1,3}"));  // a few levels are fine
}

TEST(PyRegex, InvalidUtf8IsAnErrorEverywhere) {
    const PyRegex rx("a");
    const std::string bad = "a\xff";
    EXPECT_THROW((void)rx.search(bad), Utf8Error);
    EXPECT_THROW((void)rx.sub("b", bad), Utf8Error);
    EXPECT_THROW((void)rx.split("a\xc3"), Utf8Error);
    EXPECT_THROW((void)rx.sub(std::string_view("\xe2\x82"), "a"), Utf8Error);
    EXPECT_THROW(PyRegex("\xed\xa0\x80"), Utf8Error);  // a surrogate
    EXPECT_THROW(py_strip("\xc0\xaf"), Utf8Error);     // an overlong form
}

TEST(PyRegex, PositionsCountCodePointsAndGroupsByName) {
    const PyRegex rx(R"((?P<word>\w+)\s+(?P<num>\d+))");
    const std::string text = "東京😀 Grüße 42";
    const auto m = rx.search(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str("word"), "Grüße");
    EXPECT_EQ(m->span(0), (std::pair<std::int64_t, std::int64_t>{4, 12}));
    EXPECT_EQ(m->start("num"), 10);
    EXPECT_EQ(m->byte_start(1), std::string("東京😀 ").size());
    EXPECT_THROW((void)m->group(3), std::out_of_range);
    EXPECT_THROW((void)m->group("nope"), std::out_of_range);
    EXPECT_EQ(m->expand(R"(\g<num>:\g<word>\n)"), "42:Grüße\n");
    ASSERT_EQ(rx.groupindex().size(), 2u);
    EXPECT_EQ(rx.groupindex()[1], (std::pair<std::string, std::size_t>{"num", 2}));
}

TEST(PyRegex, EscapeGivesALiteralPattern) {
    const std::string name = "Tank.Level[1]+(a|b)*? $x^ #\t";
    EXPECT_EQ(py_re_escape(name), "Tank\\.Level\\[1\\]\\+\\(a\\|b\\)\\*\\?\\ \\$x\\^\\ \\#\\\t");
    const PyRegex rx("\\bCALL\\s+" + py_re_escape(name) + "\\s*;");
    EXPECT_TRUE(rx.search("CALL " + name + ";"));
    EXPECT_FALSE(rx.search("CALL Tank_Level[1]+(a|b)*? $x^ #\t;"));
}

TEST(PyRegex, ThreadsShareCompiledPatterns) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 300; ++i) {
                const PyRegex rx(R"(\bMotor_)" + std::to_string(i % 17) + R"(\b)");
                const std::string text = "x Motor_" + std::to_string(i % 17) + " y" + std::to_string(t);
                if (rx.sub("Pump", text) != "x Pump y" + std::to_string(t)) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(PyRegex, FindallOfSeveralGroupsPointsToTheTupleForm) {
    const PyRegex rx("(a)(b)");
    EXPECT_THROW((void)rx.findall("ab"), std::logic_error);
    EXPECT_EQ(rx.findall_groups("abab").size(), 2u);
}

}  // namespace
}  // namespace velquor
