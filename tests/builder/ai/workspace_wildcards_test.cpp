// Tag-name wildcards read as Python's fnmatch.fnmatchcase reads them, checked case by case
// against python3 itself: stars, single characters, sets, negated sets, ranges (empty ones
// included), unclosed brackets, letter case and text beyond ASCII.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/fnmatch.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {
namespace {

// Writes a table of name and pattern pairs to a temporary directory, has a small Python script
// print one digit per pair, and compares each digit with the result of ai_builder::fnmatchcase.
// The expected answers therefore come from the Python that runs the script, and the table holds
// none itself, so a new case needs just its pair. Table, JSON file and digit string share one
// order: position i means the same case in all three.
TEST(WorkspaceWildcards, MatchAsPythonsFnmatchcase) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Auto_Sequence_Op_01.Name", "Auto_Sequence_Op_*.*"},
        {"Auto_Sequence_Op_01.Name", "Auto_Sequence_Op_??.Name"},
        {"Auto_Sequence_Op_1.Name", "Auto_Sequence_Op_??.Name"},
        {"INPUTS.Start", "inputs.*"},
        {"INPUTS.Start", "INPUTS.St*t"},
        {"INPUTS.Start", "*"},
        {"", "*"},
        {"", "?"},
        {"abc", "a**c"},
        {"abcbc", "a*bc"},
        {"abcbd", "a*bc"},
        {"Tank_3", "Tank_[0-9]"},
        {"Tank_X", "Tank_[0-9]"},
        {"Tank_X", "Tank_[!0-9]"},
        {"Tank_3", "Tank_[!0-9]"},
        {"]", "[]a]"},
        {"a", "[]a]"},
        {"a", "[!]a]"},
        {"b", "[!]a]"},
        {"[", "["},
        {"[a", "[a"},
        {"[!]", "[!]"},
        {"x", "[b-a]"},
        {"x", "[!b-a]"},
        {"-", "[c-a-z]"},
        {"b", "[c-a-z]"},
        {"z", "[c-a-z]"},
        {"-", "[a-]"},
        {"-", "[a--]"},
        {"a", "[a--]"},
        {"/", "[--0]"},
        {"^", "[^a]"},
        {"b", "[^a]"},
        {"x", "[c-a!x]"},
        {"y", "[c-a!x]"},
        {"\\", "[\\]"},
        {"&", "[&&]"},
        {"|", "[a||]"},
        {"\n", "?"},
        {"Température", "Temp?rature"},
        {"Température", "Temp[é]rature"},
        {"Temp_é", "Temp_[a-f]"},
        {"Temp_é", "Temp_[à-ÿ]"},
        {"a.b", "a?b"},
        {"ab", "a*b*c"},
        {"aXbYc", "a*b*c"},
    };
    Json table = Json::array();
    for (const auto& [name, pattern] : cases) table.push_back(Json::array({name, pattern}));
    test::TempDir dir;
    test::write_file(dir / "cases.json", json_dumps(table));
    test::write_file(dir / "check.py",
                     "import fnmatch, json, sys\n"
                     "cases = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                     "sys.stdout.write(''.join('1' if fnmatch.fnmatchcase(n, p) else '0' for n, p in cases))\n");
    const std::string expected = test::run_python_script((dir / "check.py").string(), {(dir / "cases.json").string()});
    // With a shorter output expected[i] below would read past the end, so a wrong length stops the
    // test here and prints what the script wrote.
    ASSERT_EQ(expected.size(), cases.size()) << expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, pattern] = cases[i];
        EXPECT_EQ(ai_builder::fnmatchcase(name, pattern), expected[i] == '1') << "'" << name << "' against '" << pattern << "'";
    }
}

}  // namespace
}  // namespace velquor::ai_builder_test
