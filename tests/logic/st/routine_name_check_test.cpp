// Names a routine uses that a scan would not find are reported with the line of their statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/st/routine_name_check.h"
#include "logic/st/st_parser.h"

namespace {

using namespace velquor::logic;

std::vector<NameWarning> warnings_of(const std::string& source, std::set<std::string, std::less<>> tags = {}) {
    return unknown_name_warnings(parse_routine(source), tags);
}

TEST(RoutineNameCheck, UnknownCallsAndUndeclaredVariables) {
    const std::string source =
        "VAR_IN_OUT\n"
        "    Level : DINT;\n"
        "END_VAR\n"
        "VAR\n"
        "    T1 : TON;\n"
        "    i : INT;\n"
        "END_VAR\n"
        "Scaled := INT_TO_REAL(Level) * 2.0;\n"         // 8: unknown function, undeclared target
        "IF ABS(Level) > Limit THEN\n"                    // 9: Limit is a tag
        "    T1(IN := Start AND Tank.Level > 1, PT := T#1s);\n"  // 10: Start undeclared; Tank.Level a tag
        "END_IF;\n"
        "FOR i := 1 TO 3 DO\n"
        "    Arr[k] := 0;\n"                              // 13: Arr and k undeclared
        "END_FOR;\n"
        "Missing(IN := TRUE);\n"                          // 15: an instance nobody declared
        "Scaled := 1.0;\n";                               // 16: reported again on its own line
    const std::vector<NameWarning> expected{
        {8, "'Scaled' is neither declared in this routine nor a project tag."},
        {8, "'INT_TO_REAL' is no function the engine has."},
        {10, "'Start' is neither declared in this routine nor a project tag."},
        {13, "'Arr' is neither declared in this routine nor a project tag."},
        {13, "'k' is neither declared in this routine nor a project tag."},
        {15, "'Missing' is neither declared in this routine nor a project tag."},
        {16, "'Scaled' is neither declared in this routine nor a project tag."},
    };
    EXPECT_EQ(warnings_of(source, {"Limit", "Tank.Level"}), expected);
}

TEST(RoutineNameCheck, CleanRoutineHasNone) {
    EXPECT_TRUE(warnings_of("VAR\n  x : REAL;\nEND_VAR\nx := ABS(SQRT(4.0)) + Speed;\n", {"Speed"}).empty());
    // A call counts whatever its letter case, as the engine looks it up.
    EXPECT_TRUE(warnings_of("VAR\n  x : REAL;\nEND_VAR\nx := abs(-1.0);\n").empty());
}

}  // namespace
