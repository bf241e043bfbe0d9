// Starting values of declarations: defaults, constant initial values and their coercion, the
// parse-time check that the runtime installs, and the guards against types without a finite
// value.
#include <gtest/gtest.h>

#include "logic/st/st_parser.h"
#include "logic/st/st_runtime.h"
#include "logic/logic_test_support.h"

namespace velquor::logic {
namespace {

VarDecl decl_of(const std::string& source) {
    set_initializer_check(nullptr);  // the declaration itself, unchecked
    RoutineAst r = parse_routine(source);
    return r.var_local.at(0);
}

struct InitCase {
    const char* declaration;
    const char* value;  // printed value, or the ScanFault message
    bool fails;
};

class InitialValues : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitialValues, CoercedOrRefused) {
    const InitCase& c = GetParam();
    const VarDecl d = decl_of(std::string("VAR ") + c.declaration + " END_VAR");
    const TypeRegistry none;
    if (c.fails) {
        try {
            initial_value(d, none);
            FAIL() << "no fault for " << c.declaration;
        } catch (const ScanFault& f) {
            EXPECT_EQ(f.message(), c.value);
            EXPECT_EQ(f.line(), 0);
        }
    } else {
        EXPECT_EQ(repr(initial_value(d, none)), c.value);
    }
}

const InitCase INIT_CASES[] = {
    {"X : REAL := 4;", "4.0", false},
    {"N : INT := 4.0;", "4", false},
    {"N : INT := 4.5;", "Initial value 4.5 doesn't fit 'N' : INT", true},
    {"B : BOOL := 2;", "True", false},
    {"B : BOOL := 0;", "False", false},
    {"B : BOOL := 1.0;", "Initial value 1.0 doesn't fit 'B' : BOOL", true},
    {"S : STRING := 5;", "Initial value 5 doesn't fit 'S' : STRING", true},
    {"R : REAL := 'x';", "Initial value 'x' doesn't fit 'R' : REAL", true},
    {"T : TIME := T#1s;", "1000", false},
    {"N : INT := TRUE;", "1", false},
    {"R : REAL := TRUE;", "1.0", false},
    {"X : INT := Y;", "Initial value of 'X' must be a constant (Unknown variable 'Y')", true},
    {"X : REAL := SQRT(16.0);", "4.0", false},
    {"X : INT := 100000;", "100000", false},
    {"A : ARRAY[1..3] OF INT := 0;",
     "Initial value not supported on 'A' -- only BOOL, INT, DINT, REAL, LREAL, STRING, TIME and DT variables can have "
     "':= value'",
     true},
    {"T1 : TON := 0;",
     "Initial value not supported on 'T1' -- only BOOL, INT, DINT, REAL, LREAL, STRING, TIME and DT variables can have "
     "':= value'",
     true},
    {"X : INT := 1 / 0;", "Initial value of 'X' must be a constant (Division by zero)", true},
    // An operand failure of a constant is the declaration's fault too, not a failure of the whole load.
    {"X : BOOL := 'a' < 1;",
     "Initial value of 'X' must be a constant ('<' not supported between instances of 'str' and 'int')", true},
    {"A : ARRAY[5..4] OF INT;", "Array bounds [5..4] are empty/invalid", true},
    {"X : Foo;", "Unknown type 'Foo'", true},
    {"X : SINT;", "Unknown type 'SINT'", true},
    {"A : ARRAY[1..2000000] OF INT;", "Array bounds [1..2000000] exceed the limit of 1000000 values per declaration", true},
    {"A : ARRAY[1..1000] OF ARRAY[1..1001] OF BOOL;",
     "Array bounds [1..1001] exceed the limit of 1000000 values per declaration", true},
};

INSTANTIATE_TEST_SUITE_P(Declarations, InitialValues, ::testing::ValuesIn(INIT_CASES));

TEST(Declarations, ArrayDefaultsKeepTheirBoundsAndSeparateElements) {
    const TypeRegistry none;
    const StValue a = initial_value(decl_of("VAR A : ARRAY[3..12] OF INT; END_VAR"), none);
    ASSERT_TRUE(a.is_array());
    EXPECT_EQ(a.as_array().elements.size(), 10u);
    EXPECT_EQ(a.as_array().lower, 3);
    const StValue neg = initial_value(decl_of("VAR A : ARRAY[-2..2] OF INT; END_VAR"), none);
    EXPECT_EQ(neg.as_array().elements.size(), 5u);
    EXPECT_EQ(neg.as_array().lower, -2);
    const StValue timers = initial_value(decl_of("VAR T : ARRAY[1..3] OF TON; END_VAR"), none);
    EXPECT_NE(&timers.as_array().elements[0].as_fb(), &timers.as_array().elements[1].as_fb());
}

// Declarations each within their own limit still share one for the whole load, over the routines
// and the blocks' own arrays alike: the one that would pass it is refused with the limit.
TEST(Declarations, AllDeclarationsOfALoadShareOneLimitOfValues) {
    const std::string fb = "FUNCTION_BLOCK Holder VAR_OUTPUT buf : ARRAY[1..1000] OF DINT; END_VAR END_FUNCTION_BLOCK";
    struct Case {
        const char* main;
        const char* other;  // a second routine's declarations
        const char* refused;  // the variable refused, or "" when the load takes all
    };
    const Case cases[] = {
        {"a1 : ARRAY[1..1000000] OF DINT; a2 : ARRAY[1..1000000] OF STRING;",
         "a3 : ARRAY[1..1000000] OF REAL; a4 : ARRAY[1..1000000] OF BOOL;", ""},
        {"a1 : ARRAY[1..1000000] OF DINT; a2 : ARRAY[1..1000000] OF STRING;",
         "a3 : ARRAY[1..1000000] OF REAL; a4 : ARRAY[1..1000000] OF BOOL; a5 : ARRAY[1..1] OF INT;", "a5"},
        {"a1 : ARRAY[1..1000000] OF DINT; a2 : ARRAY[1..1000000] OF DINT; a3 : ARRAY[1..1000000] OF DINT;",
         "h1 : ARRAY[1..999] OF Holder; h2 : ARRAY[1..2] OF Holder;", "h2"},
    };
    for (const Case& c : cases) {
        LogicEngine engine;
        const auto messages = engine.load(
            Json::array({testing::routine("Main", std::string("VAR ") + c.main + " END_VAR\n", true),
                         testing::routine("Other", std::string("VAR ") + c.other + " END_VAR\n", false)}),
            Json::array(), Json::array({Json{{"name", "Holder"}, {"source", fb}}}));
        if (std::string(c.refused).empty()) {
            EXPECT_TRUE(messages.empty()) << c.other << ": " << (messages.empty() ? "" : messages.front());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << c.other;
        EXPECT_NE(messages.front().find(std::string("variable '") + c.refused + "'"), std::string::npos) << messages.front();
        EXPECT_NE(messages.front().find("would take the declarations past the limit of 4000000 values in all"),
                  std::string::npos)
            << messages.front();
    }
}

TEST(Declarations, BuiltinBlockNameWinsOverUdt) {
    TypeRegistry reg;
    reg.add_udt(parse_udt("TYPE TON : STRUCT X : INT; END_STRUCT END_TYPE"));
    const StValue v = initial_value(decl_of("VAR T : TON; END_VAR"), reg);
    EXPECT_TRUE(v.is_fb());
}

TEST(Declarations, TypesThatContainThemselvesFaultInsteadOfRecursing) {
    TypeRegistry reg;
    reg.add_udt(parse_udt("TYPE Node : STRUCT Next : Node; END_STRUCT END_TYPE"));
    reg.add_udt(parse_udt("TYPE A : STRUCT B1 : ARRAY[1..2] OF B; END_STRUCT END_TYPE"));
    reg.add_udt(parse_udt("TYPE B : STRUCT A1 : A; END_STRUCT END_TYPE"));
    // A function block that holds a UDT with a member of the block's own type.
    reg.add_udt(parse_udt("TYPE Holder : STRUCT F : Loop; END_STRUCT END_TYPE"));
    reg.add_fb(parse_function_block("FUNCTION_BLOCK Loop VAR h : Holder; END_VAR END_FUNCTION_BLOCK"));
    for (const auto& [source, type] : {std::pair{"VAR X : Node; END_VAR", "Node"}, std::pair{"VAR X : A; END_VAR", "A"},
                                       std::pair{"VAR X : Loop; END_VAR", "Loop"}}) {
        try {
            initial_value(decl_of(source), reg);
            FAIL() << source;
        } catch (const ScanFault& f) {
            EXPECT_EQ(f.message(), std::string("Type '") + type + "' contains itself and has no finite value");
        }
    }
    // A type used twice side by side is no cycle.
    reg.add_udt(parse_udt("TYPE Pair : STRUCT L : Pt; R : Pt; END_STRUCT END_TYPE"));
    reg.add_udt(parse_udt("TYPE Pt : STRUCT X : INT; END_STRUCT END_TYPE"));
    EXPECT_TRUE(initial_value(decl_of("VAR P : Pair; END_VAR"), reg).is_struct());
}

// The parse-time check, as the studio installs it at start-up.
class ParseTimeCheck : public ::testing::Test {
protected:
    void SetUp() override { install_initializer_check(); }
    void TearDown() override { set_initializer_check(nullptr); }
};

TEST_F(ParseTimeCheck, BadInitialValuesBecomeParseErrorsAtTheirLine) {
    struct Case {
        const char* source;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"VAR\n  N : INT := 4.5;\nEND_VAR", 2, "Initial value 4.5 doesn't fit 'N' : INT"},
        {"VAR\n  a : INT;\n  X : INT := a;\nEND_VAR", 3, "Initial value of 'X' must be a constant (Unknown variable 'a')"},
        {"VAR_INPUT\n  S : STRING := 5;\nEND_VAR", 2, "Initial value 5 doesn't fit 'S' : STRING"},
        {"VAR\n  T1 : TON := 0;\nEND_VAR", 2,
         "Initial value not supported on 'T1' -- only BOOL, INT, DINT, REAL, LREAL, STRING, TIME and DT variables can "
         "have ':= value'"},
    };
    for (const Case& c : cases) {
        try {
            parse_routine(c.source);
            FAIL() << c.source;
        } catch (const ParseError& e) {
            EXPECT_EQ(e.line(), c.line) << c.source;
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_NO_THROW(parse_routine("VAR X : REAL := SQRT(16.0); T : TIME := T#2s; END_VAR"));
    // Unknown types are the engine's business, not the parser's: no initializer, no check.
    EXPECT_NO_THROW(parse_routine("VAR X : Foo; END_VAR"));
}

TEST_F(ParseTimeCheck, FunctionBlockInitializersAreCheckedToo) {
    try {
        parse_function_block("FUNCTION_BLOCK F\nVAR_OUTPUT\n  Q : BOOL := 1.0;\nEND_VAR\nEND_FUNCTION_BLOCK");
        FAIL();
    } catch (const ParseError& e) {
        EXPECT_EQ(e.line(), 3);
        EXPECT_EQ(e.message(), "Initial value 1.0 doesn't fit 'Q' : BOOL");
    }
}

TEST_F(ParseTimeCheck, EngineReportsTheRoutineWithTheParseMessage) {
    LogicEngine engine;
    const auto msgs = engine.load(Json::array({testing::routine("Main", "VAR\n  N : INT := 4.5;\nEND_VAR\nN := 1;", true)}),
                                  Json::array());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "'Main': Initial value 4.5 doesn't fit 'N' : INT (line 2)");
}

TEST(Declarations, ScopeGetSetAndDeclare) {
    Scope s;
    try {
        s.get("x");
        FAIL();
    } catch (const ScanFault& f) {
        EXPECT_EQ(f.message(), "Unknown variable 'x'");
        EXPECT_EQ(f.line(), 0);
    }
    s.set("x", 1);
    EXPECT_EQ(repr(s.get("x")), "1");
    s.declare("x", 2);  // replaces silently
    EXPECT_EQ(repr(s.get("x")), "2");
    s.set("u", StValue(make_struct({{"A", 1}})));
    s.get("u").as_struct().set("A", 5);  // the stored object itself
    EXPECT_EQ(repr(s.get("u")), "{'A': 5}");
}

}  // namespace
}  // namespace velquor::logic
