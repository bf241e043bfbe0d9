// Names from a brief that are ST words, begin with a digit or hold blanks: each build goes
// through with logic that compiles, renamed, with a to-do line that names the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/py_text.h"

#include "brief_build_fixture.h"

namespace velquor::brief_test {
namespace {

using brief::BuildResult;

bool has_line(const Json& report, const std::string& part) {
    for (const std::string& l : todo_lines(report))
        if (l.find(part) != std::string::npos) return true;
    return false;
}

bool has_tag(const Json& project, const std::string& name) {
    for (const Json& t : project["tags"])
        if (t["name"] == name) return true;
    return false;
}

// One I/O row, one step and one sequence under the given name, with everything that reads it.
Json brief_named(const std::string& io_name, const std::string& step, const std::string& seq) {
    Json b = small_brief(Json::array({io("DI", io_name.c_str(), "RIO"), io("DO", "Pump", "RIO"),
                                      io("AI", ("Lvl " + io_name).c_str(), "RIO")}),
                         Json::array({dev("RIO", "Modbus TCP", {{"address", "127.0.0.1"}})}));
    b["sequences"] = {{"items",
                       Json::array({Json{{"name", seq},
                                         {"steps", Json::array({Json{{"name", step},
                                                                     {"actions", "OUTPUTS.Pump = TRUE"},
                                                                     {"time_s", 1}},
                                                                Json{{"name", "Next"}, {"time_s", 1}}})}}})}};
    b["tags"]["udts"] = Json::array({Json{{"udt_name", "Pump Group"}, {"element", "Run"}, {"data_type", "BOOL"}}});
    return b;
}

TEST(BriefBuildNames, StWordsDigitsAndBlanksBuildLogicThatCompiles) {
    struct Case {
        const char* io;
        const char* step;
        const char* seq;
        const char* io_member;   // the I/O member the project gets
        const char* step_member;
        const char* seq_group;
    };
    const Case cases[] = {
        {"Time", "Exit", "If", "_Time", "_Exit", "_If"},
        {"Return", "2nd fill", "1st fill", "_Return", "_2nd_Fill", "_1st_Fill"},
        {"Exit", "Case", "Type", "_Exit", "_Case", "_Type"},
        {"Mod", "Var", "Array", "_Mod", "_Var", "_Array"},
        {"Xor", "String", "Real", "_Xor", "_String", "_Real"},
        {"Case", "Int", "Bool", "_Case", "_Int", "_Bool"},
        {"Type", "Fill", "Fill", "_Type", "Fill", "Fill"},
        {"Var", "Fill", "Fill", "_Var", "Fill", "Fill"},
        {"Array", "Fill", "Fill", "_Array", "Fill", "Fill"},
        {"String", "Fill", "Fill", "_String", "Fill", "Fill"},
        {"Real", "Fill", "Fill", "_Real", "Fill", "Fill"},
        {"Int", "Fill", "Fill", "_Int", "Fill", "Fill"},
        {"Bool", "Fill", "Fill", "_Bool", "Fill", "Fill"},
        {"Guard", "Fill", "Fill", "Guard", "Fill", "Fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.io) + " / " + c.step + " / " + c.seq);
        BuildResult r;
        ASSERT_NO_THROW(r = brief::build_project(brief_named(c.io, c.step, c.seq))) << build_refusal(brief_named(c.io, c.step, c.seq));
        EXPECT_TRUE(has_tag(r.project, std::string("INPUTS.") + c.io_member));
        EXPECT_TRUE(has_tag(r.project, std::string(c.seq_group) + "_STEP." + c.step_member));
        EXPECT_TRUE(has_tag(r.project, std::string(c.seq_group) + ".Step"));
        EXPECT_TRUE(has_tag(r.project, "Pump_Group.Run"));
        EXPECT_TRUE(has_line(r.report, "Tag group 'Pump Group.Run'"));
        if (std::string(c.io_member) != c.io) {
            EXPECT_TRUE(has_line(r.report, std::string("I/O list row 1: INPUTS.") + c.io + " would not compile in ST"))
                << ::testing::PrintToString(todo_lines(r.report));
        }
        if (std::string(c.seq_group).front() == '_') {
            EXPECT_TRUE(has_line(r.report, std::string("Sequence 1 '") + c.seq + "': "));
        }
        if (std::string(c.step_member).front() == '_') {
            EXPECT_TRUE(has_line(r.report, std::string(" step 10 '") + c.step + "': "));
        }
    }
}

// A row without a tag is left out with a to-do line naming its row, kind and device; the rows
// after it keep their names and the logic compiles.
TEST(BriefBuildNames, UntaggedIoRowsAreSkippedNamingTheRow) {
    Json b = small_brief(Json::array({io("DI", "Guard", "RIO"), io("DI", "", "RIO"), io("DO", "   ", "RIO"),
                                      Json{{"kind", "AI"}, {"device", "RIO"}}, io("DO", "Pump", "RIO")}),
                         Json::array({dev("RIO", "Modbus TCP", {{"address", "127.0.0.1"}})}));
    b["alarms"] = {{"items", Json::array({Json{{"message", "Guard open"}, {"trigger", "NOT INPUTS.Guard"}}})}};
    BuildResult r;
    ASSERT_NO_THROW(r = brief::build_project(b)) << build_refusal(b);
    for (const char* line : {"I/O list row 2 (DI, device 'RIO'): no tag name -- row skipped",
                             "I/O list row 3 (DO, device 'RIO'): no tag name -- row skipped",
                             "I/O list row 4 (AI, device 'RIO'): no tag name -- row skipped"})
        EXPECT_TRUE(has_line(r.report, line)) << line << "\n" << ::testing::PrintToString(todo_lines(r.report));
    EXPECT_TRUE(has_tag(r.project, "INPUTS.Guard"));
    EXPECT_TRUE(has_tag(r.project, "OUTPUTS.Pump"));
    EXPECT_FALSE(has_tag(r.project, "INPUTS."));
    EXPECT_FALSE(has_tag(r.project, "OUTPUTS."));
    EXPECT_EQ(r.report["todo"].size(), todo_lines(r.report).size());
    // The alarm on the named input is built, not left as plain text.
    EXPECT_FALSE(has_line(r.report, "Alarm ALARMS.Guard_Open: add its condition"));
}

TEST(BriefBuildNames, IdentifierRuleFollowsTheLexer) {
    for (const char* ok : {"Pump", "_Time", "Fill_2", "x"}) EXPECT_TRUE(brief::is_st_identifier(ok)) << ok;
    for (const char* bad : {"", "Time", "time", "EXIT", "2nd", "Pump Group", "A.B", "T#1S", "Udt", "Sint", "a-b", "Zeit\xc3\xa4"})
        EXPECT_FALSE(brief::is_st_identifier(bad)) << bad;
    EXPECT_EQ(brief::st_identifier("Pump Group"), "Pump_Group");
    EXPECT_EQ(brief::st_identifier("Return"), "_Return");
    EXPECT_EQ(brief::st_identifier("2nd"), "_2nd");
    EXPECT_EQ(brief::st_identifier("Pump"), "Pump");
}

}  // namespace
}  // namespace velquor::brief_test

namespace velquor::brief_test {
namespace {

// Every line end an editor may split at, one after the other.
const char* const LINE_ENDS[] = {"\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e",
                                 "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};

// The text split at any of those line ends (CR LF as one), as an editor shows it.
std::vector<std::string> editor_lines(const std::string& text) {
    std::vector<std::string> out{""};
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 0;
        for (const char* e : LINE_ENDS) {
            const std::size_t len = std::char_traits<char>::length(e);
            if (text.compare(i, len, e) == 0) n = std::max(n, len);
        }
        if (n) {
            out.emplace_back();
            i += n;
        } else {
            out.back() += text[i++];
        }
    }
    return out;
}

TEST(BriefCommentText, EveryLineEndBecomesOneBlank) {
    for (const char* e : LINE_ENDS) {
        const std::string text = std::string("tank ok") + e + "STATUS.Auto_Mode := TRUE;" + e + e + "x";
        SCOPED_TRACE(::testing::PrintToString(std::string(e)));
        const std::string line = brief::one_line(text);
        EXPECT_EQ(editor_lines("// TODO: " + line).size(), 1u) << line;
        EXPECT_EQ(line, "tank ok STATUS.Auto_Mode := TRUE;  x");
    }
    EXPECT_EQ(brief::one_line("a\xe2\x80\xa7" "b"), "a\xe2\x80\xa7" "b") << "U+2027 is no line end";
}

// A plain-text start condition and alarm trigger with a line separator inside stay comments
// in the routines, whichever way the Logic Editor splits the lines.
TEST(BriefCommentText, PlainTextConditionsStayCommentsInTheRoutines) {
    Json b = small_brief(Json::array({io("DI", "Guard", "RIO")}),
                         Json::array({dev("RIO", "Modbus TCP", {{"address", "127.0.0.1"}})}));
    b["control"] = {{"start_conditions", "tank ok\xe2\x80\xa8STATUS.Mode_No := 77;"}};
    b["alarms"] = {{"items", Json::array({Json{{"message", "Hot"}, {"trigger", "too hot\rSTATUS.Mode_No := 78;"}}})}};
    const brief::BuildResult r = brief::build_project(b);
    for (const Json& routine : r.project["logic_routines"])
        for (const std::string& line : editor_lines(routine["source"].get<std::string>())) {
            const std::string code = line.substr(0, line.find("//"));
            EXPECT_EQ(code.find(":= 77"), std::string::npos) << routine["name"] << ": " << line;
            EXPECT_EQ(code.find(":= 78"), std::string::npos) << routine["name"] << ": " << line;
        }
}


// Every text leaf of the brief, keys that name a type or kind aside: its path and value.
void text_leaves(const Json& node, const std::string& path, std::vector<std::pair<std::string, const Json*>>& out) {
    static const std::set<std::string> skip{"schema", "kind", "data_type", "saved_path", "accent_color"};
    if (node.is_object()) {
        for (const auto& [k, v] : node.items())
            if (!skip.contains(k)) text_leaves(v, path + "/" + k, out);
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i) text_leaves(node[i], path + "/" + std::to_string(i), out);
    } else if (node.is_string() && !py_strip(node.get_ref<const std::string&>()).empty()) {
        out.emplace_back(path, &node);
    }
}

// What a brief with line ends in its texts builds: every ST text the project holds (routines and
// data types) with no line end but a line feed, and no line that a brief text's second line
// begins, whatever an editor splits at.
void expect_texts_on_their_lines(const Json& brief, const std::string& what) {
    brief::BuildResult r;
    try {
        r = brief::build_project(brief);
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
        return;
    }
    std::vector<std::pair<std::string, std::string>> sources;
    for (const Json& rt : r.project["logic_routines"]) sources.emplace_back(rt["name"], rt["source"]);
    for (const Json& u : r.project["logic_udt_defs"]) sources.emplace_back(u["name"], u["source"]);
    for (const auto& [name, src] : sources) {
        const std::vector<std::string> lines = editor_lines(src);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::count(src.begin(), src.end(), '\n')) + 1)
            << what << ": " << name << " holds a line end other than a line feed";
        for (const std::string& line : lines)
            EXPECT_FALSE(std::string(py_strip(line)).starts_with("ZZQ")) << what << ": " << name << ": " << line;
    }
}

// Every text of two briefs (the full fixture and the press line) with every line end in turn, all
// at once, and each text of the full fixture alone: no part of a text leaves its comment, string
// or description in the generated ST.
TEST(BriefCommentText, NoBriefTextLeavesItsLineInTheGeneratedSt) {
    for (const Json& base : {full_brief(), brief::load_brief(build_folder("press line"))}) {
        std::vector<std::pair<std::string, const Json*>> leaves;
        text_leaves(base, "", leaves);
        ASSERT_GT(leaves.size(), 40u);
        for (const char* e : LINE_ENDS) {
            Json b = base;
            for (const auto& [path, value] : leaves)
                b[Json::json_pointer(path)] = value->get<std::string>() + e + "ZZQ " + value->get<std::string>();
            expect_texts_on_their_lines(b, "every text with " + ::testing::PrintToString(std::string(e)));
        }
        if (base["project"]["project_name"] != full_brief()["project"]["project_name"]) continue;
        for (const auto& [path, value] : leaves) {
            Json b = base;
            b[Json::json_pointer(path)] = value->get<std::string>() + "\xe2\x80\xa8ZZQ";
            expect_texts_on_their_lines(b, path);
        }
    }
}
}  // namespace
}  // namespace velquor::brief_test
