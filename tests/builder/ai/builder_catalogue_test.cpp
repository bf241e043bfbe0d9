// The builder's frozen request prefix: the tool catalogue and the standing instructions.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "builder/ai/prompt.h"
#include "builder/ai/tools.h"

using namespace velquor;
using velquor::ai_builder::SYSTEM;
using velquor::ai_builder::TOOLS;

namespace {

const std::vector<std::string> NAMES = {
    "project_summary", "get_brief", "get_todo", "list_tags", "get_routine", "get_screen", "widget_properties",
    "add_tags", "add_tag_table", "add_device", "add_sql_connection", "write_routine", "delete_sequence",
    "set_sequence", "simulate", "set_screen_widgets", "add_screen", "render_screen", "view_attachment",
    "add_recipe", "add_data_log", "regenerate_alarms", "mark_todo", "ask_user", "finish",
};

const Json& tool(const std::string& name) {
    for (const Json& t : TOOLS)
        if (t["name"] == name) return t;
    throw std::out_of_range(name);
}

std::vector<std::string> keys(const Json& map) {
    std::vector<std::string> k;
    for (auto it = map.begin(); it != map.end(); ++it) k.push_back(it.key());
    return k;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        out.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace

// 25 definitions in their fixed order, each with its keys in order, and the same text every time.
TEST(BuilderCatalogue, TwentyFiveToolsWithTheirKeysInOrder) {
    std::vector<std::string> names;
    for (const Json& t : TOOLS) {
        names.push_back(t["name"]);
        EXPECT_EQ(keys(t), (std::vector<std::string>{"name", "description", "input_schema"})) << t["name"];
        EXPECT_EQ(keys(t["input_schema"]), (std::vector<std::string>{"type", "properties", "required"})) << t["name"];
        EXPECT_EQ(t["input_schema"]["type"], "object");
        EXPECT_FALSE(t["description"].get<std::string>().empty());
        // Whatever is required is a property of the tool.
        for (const Json& r : t["input_schema"]["required"]) EXPECT_TRUE(t["input_schema"]["properties"].contains(r)) << r;
    }
    EXPECT_EQ(names, NAMES);
    EXPECT_EQ(json_dumps(TOOLS), json_dumps(ai_builder::tools_catalogue()));
    EXPECT_EQ(&TOOLS, &ai_builder::tools_catalogue());
}

// Every description and input schema word for word and key for key as the model is to be told
// them, against a transcript of the catalogue kept beside the tests: a changed word fails.
TEST(BuilderCatalogue, DescriptionsAndSchemasAreTheCataloguesText) {
    const Json expected = read_json_file(VELQUOR_SOURCE_DIR "/tests/builder/ai/data/tool_catalogue.json");
    ASSERT_EQ(expected.size(), TOOLS.size());
    for (std::size_t i = 0; i < TOOLS.size(); ++i) {
        const Json& want = expected[i];
        const Json& have = TOOLS[i];
        EXPECT_EQ(have["name"], want["name"]) << i;
        EXPECT_EQ(have["description"], want["description"]) << want["name"];
        // Text form too: key order is part of what is sent.
        EXPECT_EQ(json_dumps(have["input_schema"]), json_dumps(want["input_schema"])) << want["name"];
    }
}

// Empty inputs still write their `properties` and `required`; optional-only tools an empty list.
TEST(BuilderCatalogue, EmptyPropertiesAndRequiredAreWritten) {
    struct Case {
        const char* name;
        std::string schema;
    };
    const std::vector<Case> cases = {
        {"project_summary", R"({"type": "object", "properties": {}, "required": []})"},
        {"get_brief", R"({"type": "object", "properties": {}, "required": []})"},
        {"get_todo", R"({"type": "object", "properties": {}, "required": []})"},
        {"list_tags", R"({"type": "object", "properties": {"group": {"type": "string"}, "contains": {"type": "string"}}, "required": []})"},
        {"regenerate_alarms", R"({"type": "object", "properties": {"alarms": {"type": "object"}}, "required": []})"},
        {"finish", R"({"type": "object", "properties": {"summary": {"type": "string"}}, "required": ["summary"]})"},
        {"write_routine",
         R"({"type": "object", "properties": {"name": {"type": "string"}, "source": {"type": "string"}, "call_before": {"type": "string"}, "bindings": {"type": "object", "additionalProperties": {"type": "string"}}}, "required": ["name", "source"]})"},
        {"ask_user",
         R"({"type": "object", "properties": {"question": {"type": "string"}, "options": {"type": "array", "items": {"type": "string"}}}, "required": ["question"]})"},
        {"set_screen_widgets",
         R"({"type": "object", "properties": {"screen": {"type": "string"}, "mode": {"type": "string", "enum": ["replace", "append"]}, "widgets": {"type": "array", "items": {"type": "object"}}}, "required": ["screen", "widgets"]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_dumps(tool(c.name)["input_schema"]), c.schema) << c.name;
}

// The two tag records list `retentive` and `initial` in opposite orders; the data type
// enumeration has the builder's six types only, wherever it is used.
TEST(BuilderCatalogue, TagRecordsAndDataTypes) {
    const Json add_tags = tool("add_tags")["input_schema"]["properties"]["tags"];
    const Json members = tool("add_tag_table")["input_schema"]["properties"]["members"];
    EXPECT_EQ(keys(add_tags["items"]["properties"]),
              (std::vector<std::string>{"name", "data_type", "description", "retentive", "initial"}));
    EXPECT_EQ(keys(members["items"]["properties"]),
              (std::vector<std::string>{"name", "data_type", "description", "initial", "retentive"}));
    for (const Json* records : {&add_tags, &members}) {
        EXPECT_EQ((*records)["type"], "array");
        EXPECT_EQ(json_dumps((*records)["items"]["required"]), R"(["name", "data_type"])");
    }
    const std::string six = R"({"type": "string", "enum": ["BOOL", "INT", "DINT", "REAL", "LREAL", "STRING"]})";
    EXPECT_EQ(json_dumps(add_tags["items"]["properties"]["data_type"]), six);
    EXPECT_EQ(json_dumps(members["items"]["properties"]["data_type"]), six);
    EXPECT_EQ(json_dumps(tool("add_tag_table")["input_schema"]["properties"]["data_type"]), six);
    EXPECT_EQ(keys(tool("add_tag_table")["input_schema"]["properties"]),
              (std::vector<std::string>{"layout", "count", "udt_type", "group_prefix", "members", "group", "member_prefix",
                                        "data_type", "description", "retentive", "initial", "start", "digits"}));
    EXPECT_EQ(json_dumps(tool("add_tag_table")["input_schema"]["required"]), R"(["layout", "count"])");
    EXPECT_EQ(json_dumps(tool("add_device")["input_schema"]["properties"]["protocol"]["enum"]),
              R"(["keyence_srx", "ethernet_ip", "modbus_tcp", "modbus_rtu"])");
    // No schema carries defaults: those are the dispatch's.
    EXPECT_EQ(json_dumps(TOOLS).find("\"default\""), std::string::npos);
}

// The standing instructions: 5693 printable ASCII characters in 34 lines, each ending in a line
// feed, laid out in three sections.
TEST(BuilderCatalogue, SystemTextLayout) {
    EXPECT_EQ(SYSTEM.size(), 5693u);
    EXPECT_EQ(std::count(SYSTEM.begin(), SYSTEM.end(), '\n'), 34);
    EXPECT_EQ(SYSTEM.back(), '\n');
    for (const char c : SYSTEM) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
    const auto lines = lines_of(SYSTEM);
    ASSERT_EQ(lines.size(), 34u);
    for (const auto& l : lines)
        if (!l.empty()) {
            EXPECT_TRUE(l.front() != ' ' && l.back() != ' ') << l;
        }
    for (std::size_t empty : {2u, 11u, 20u}) EXPECT_EQ(lines[empty - 1], "") << empty;
    EXPECT_EQ(lines[2], "## The platform");
    EXPECT_EQ(lines[11], "## House rules (the user set these -- never break them)");
    EXPECT_EQ(lines[20], "## How to work");
    for (std::size_t i = 4; i <= 10; ++i) EXPECT_EQ(lines[i - 1].substr(0, 2), "- ") << i;
    for (std::size_t i = 13; i <= 19; ++i) EXPECT_EQ(lines[i - 1].substr(0, 3), std::to_string(i - 12) + ". ") << i;
    for (std::size_t i = 22; i <= 34; ++i) EXPECT_EQ(lines[i - 1].substr(0, 2), "- ") << i;
    EXPECT_TRUE(lines[0].starts_with("You are the AI Project Builder inside the Velquor Studio"));
    EXPECT_TRUE(lines[33].starts_with("- Finish with finish(summary):"));
}

// The text names these catalogue tools and no others; every word made like a tool name
// (verb_object) is one of the catalogue's or a key the text explains.
TEST(BuilderCatalogue, SystemTextNamesOnlyCatalogueTools) {
    const std::set<std::string> named = {
        "project_summary", "get_brief", "get_todo", "regenerate_alarms", "add_tags", "write_routine",
        "ask_user", "simulate", "view_attachment", "widget_properties", "render_screen", "set_sequence",
        "delete_sequence", "add_tag_table", "add_device", "add_sql_connection", "finish",
    };
    std::set<std::string> words;
    std::string w;
    for (const char c : SYSTEM) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            w += c;
        } else {
            if (!w.empty()) words.insert(w);
            w.clear();
        }
    }
    for (const std::string& name : NAMES) EXPECT_EQ(words.count(name), named.count(name)) << name;
    const std::set<std::string> verbs = {"get", "add", "set", "list", "delete", "write", "render", "view", "mark", "regenerate"};
    const std::set<std::string> keys_not_tools = {"udt_types", "sequences_in_designer", "wait_ms", "image_attachment"};
    for (const std::string& word : words) {
        const std::size_t us = word.find('_');
        if (us == std::string::npos || !verbs.count(word.substr(0, us))) continue;
        EXPECT_TRUE(std::find(NAMES.begin(), NAMES.end(), word) != NAMES.end() || keys_not_tools.count(word)) << word;
    }
}
