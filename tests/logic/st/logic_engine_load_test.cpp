// The engine's compile step: every load message, what a rejected item leaves out, the Main
// choice, the system routines and the binding path checks.
#include <gtest/gtest.h>

#include "core/name_characters.h"
#include "logic/logic_test_support.h"
#include "logic/st/st_parser.h"

namespace velquor::logic {
namespace {

using testing::fb;
using testing::routine;
using testing::udt;

// Drives LogicEngine through load and check with small JSON projects and compares the returned
// messages, the keyed errors of last_errors, the bound tags and the variables' values.
// Table-driven suites cover the exact messages and the binding paths, while a generated project of
// 40 routines covers ordering at two sizes. Where behaviour at run time matters, a test ticks the
// engine once through a TagStore and reads the variables back. The parse-time check of initial
// values is process-wide state, so the tests that depend on it set or clear it themselves before
// they load.
const char* POINT = "TYPE Pt : STRUCT X : INT; Y : INT; END_STRUCT END_TYPE";

// An empty project counts as loaded and gives no message about a missing Main; that message is for
// projects that hold an ordinary routine (see the NoMain case below).
TEST(EngineLoad, EmptyProjectLoadsWithoutMain) {
    LogicEngine engine;
    EXPECT_FALSE(engine.loaded());
    EXPECT_TRUE(engine.load(Json::array(), Json::array(), Json::array()).empty());
    EXPECT_TRUE(engine.loaded());
    EXPECT_TRUE(engine.snapshot().empty());
    EXPECT_TRUE(engine.load(Json(), Json()).empty());  // absent lists count as empty
    testing::TagStore tags;
    tags.tick(engine);  // no Main: nothing is called
    EXPECT_TRUE(tags.reads.empty());
}

// Messages and keys are listed apart because they need not match in number: a finding about the
// project as a whole, such as a circular dependency or the choice of Main, is returned as a
// message but has no entry under a key.
struct MessageCase {
    const char* name;
    Json routines;
    Json udts;
    Json fbs;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> keys;  // _compile_errors entries
};

// Each case runs on an engine of its own, so no case sees what another one loaded.
class LoadMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LoadMessages, MessagesAndKeys) {
    const MessageCase& c = GetParam();
    LogicEngine engine;
    EXPECT_EQ(engine.load(c.routines, c.udts, c.fbs), c.messages);
    const Json errors = engine.last_errors();
    // The sizes are compared first, because the loop below looks up the expected keys and would
    // not notice an extra one.
    EXPECT_EQ(errors.size(), c.keys.size()) << errors.dump();
    for (const auto& [key, text] : c.keys) {
        // This has to be an ASSERT: errors is const, and reading a missing key from a const JSON
        // object with [] is undefined.
        ASSERT_TRUE(errors.contains(key)) << key;
        EXPECT_EQ(errors[key].get<std::string>(), text);
    }
    // The check gives the same messages in the same order, and keeps nothing loaded.
    EXPECT_EQ(engine.check(c.routines, c.udts, c.fbs), c.messages);
    // The same engine was loaded a few lines above, so this shows that check also drops an earlier
    // load and its errors, not merely that it adds nothing.
    EXPECT_FALSE(engine.loaded());
    EXPECT_TRUE(engine.last_errors().empty());
}

Json one_main(const std::string& source) { return Json::array({routine("Main", source, true)}); }

// Has an id but no name, which makes the engine fall back to a name built from the id, such as
// 'routine_7' for id 7.
Json unnamed_routine(int id, const std::string& source) {
    return Json{{"routine_id", id}, {"is_main", true}, {"source", source}};
}

// An assignment without a value, which the parser refuses. The disabled routine below carries it
// too and must give no message.
const char* PARSE_FAIL = "x := ;";

// Several cases pair a refusal with a near miss that must pass. Block F is refused for the member
// 'update' while G with 'Update' is not, so the comparison heeds case. Routine B is refused for
// declaring X as DINT, but C, with the same type and another initial value, is accepted. In
// CircularBlocks an array of A counts as containing A; both blocks are dropped, so Main's variable
// of type A then fails as unknown. A startup routine marked as Main does not count as one, and a
// project of system routines alone needs none.
std::vector<MessageCase> message_cases() {
    return {
        {"BuiltinNameCollision", one_main(""), Json::array(),
         Json::array({fb("x", "FUNCTION_BLOCK TON VAR_OUTPUT Q : BOOL; END_VAR END_FUNCTION_BLOCK")}),
         {"Function Block 'TON': collides with a built-in function block name"},
         {{"TON", "Function Block 'TON': collides with a built-in function block name"}}},
        {"UdtNameCollision", one_main(""), Json::array({udt("Pt", POINT)}),
         Json::array({fb("x", "FUNCTION_BLOCK Pt VAR_OUTPUT Q : BOOL; END_VAR END_FUNCTION_BLOCK")}),
         {"Function Block 'Pt': collides with a Data Type name"},
         {{"Pt", "Function Block 'Pt': collides with a Data Type name"}}},
        {"ReservedMemberName", one_main(""), Json::array(),
         Json::array({fb("x", "FUNCTION_BLOCK F VAR update : BOOL; END_VAR END_FUNCTION_BLOCK"),
                      fb("y", "FUNCTION_BLOCK G VAR Update : BOOL; END_VAR END_FUNCTION_BLOCK")}),
         {"Function Block 'F': 'update' is a reserved member name"},
         {{"F", "Function Block 'F': 'update' is a reserved member name"}}},
        {"CircularBlocks", one_main("VAR a : A; n : INT; END_VAR"), Json::array(),
         Json::array({fb("A", "FUNCTION_BLOCK A VAR b : B; END_VAR END_FUNCTION_BLOCK"),
                      fb("B", "FUNCTION_BLOCK B VAR a : ARRAY[1..2] OF A; END_VAR END_FUNCTION_BLOCK")}),
         {"Function Blocks have a circular dependency: A -> B -> A", "variable 'a': Unknown type 'A'"},
         {{"a", "variable 'a': Unknown type 'A'"}}},
        {"SelfContainingBlock", one_main(""), Json::array(),
         Json::array({fb("A", "FUNCTION_BLOCK A VAR me : A; END_VAR END_FUNCTION_BLOCK")}),
         {"Function Blocks have a circular dependency: A -> A"},
         {}},
        {"DisabledRoutineNotParsed",
         Json::array({routine("Main", "", true), Json{{"routine_id", 9}, {"name", "Off"}, {"enabled", false},
                                                       {"source", PARSE_FAIL}, {"var_bindings", Json{{"nope", "T"}}}}}),
         Json::array(), Json::array(), {}, {}},
        {"RedeclaredWithOtherType",
         Json::array({routine("A", "VAR X : INT := 1; END_VAR", true), routine("B", "VAR X : DINT; END_VAR"),
                      routine("C", "VAR X : INT := 5; END_VAR")}),
         Json::array(), Json::array(),
         {"'B': variable 'X' redeclared with a different type"},
         {{"B", "'B': variable 'X' redeclared with a different type"}}},
        {"VariableWithBadType", one_main("VAR a : Foo; b : INT; END_VAR"), Json::array(), Json::array(),
         {"variable 'a': Unknown type 'Foo'"},
         {{"a", "variable 'a': Unknown type 'Foo'"}}},
        {"NoMain", Json::array({routine("Main", "", false), routine("S", "", false, Json::object(), "startup")}),
         Json::array(), Json::array(),
         {"No routine is marked as Main -- Logic Engine will not run."},
         {}},
        {"TwoMains", Json::array({routine("M1", "", true), routine("M2", "", true)}), Json::array(), Json::array(),
         {"More than one routine is marked as Main -- using the last one found."},
         {}},
        {"OnlySystemRoutines",
         Json::array({routine("S", "", true, Json::object(), "startup"), routine("D", "", false, Json::object(), "shutdown")}),
         Json::array(), Json::array(), {}, {}},
    };
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Engine, LoadMessages, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Parse messages carry the parser's own text; check their frame and keys.
TEST(EngineLoad, ParseFailuresNameTheItemAndLine) {
    LogicEngine engine;
    // The second data type and the second block have neither a name nor a source that declares
    // one, which brings out the "(unnamed ...)" fallbacks.
    const auto msgs = engine.load(Json::array({unnamed_routine(7, "VAR a : INT; END_VAR\n" + std::string(PARSE_FAIL)),
                                               routine("Main", "", true)}),
                                  Json::array({udt("Bad", "TYPE Bad : STRUCT END_TYPE"), Json{{"source", "TYPE"}}}),
                                  Json::array({fb("Blk", "FUNCTION_BLOCK"), Json{{"source", "FUNCTION_BLOCK"}}}));
    // Data types come first, then blocks, then routines, whatever the order of load's arguments.
    // The count also shows that a routine that fails to parse is no candidate for Main: routine 7
    // is marked as well, yet no sixth message speaks of two Mains.
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0].rfind("UDT 'Bad': ", 0), 0u) << msgs[0];
    EXPECT_EQ(msgs[1].rfind("UDT '(unnamed UDT)': ", 0), 0u) << msgs[1];
    EXPECT_EQ(msgs[2].rfind("Function Block 'Blk': ", 0), 0u) << msgs[2];
    EXPECT_EQ(msgs[3].rfind("Function Block '(unnamed Function Block)': ", 0), 0u) << msgs[3];
    EXPECT_EQ(msgs[4].rfind("'routine_7': ", 0), 0u) << msgs[4];
    EXPECT_NE(msgs[4].find(" (line 2)"), std::string::npos) << msgs[4];
    const Json errors = engine.last_errors();
    for (const char* key : {"Bad", "(unnamed UDT)", "Blk", "(unnamed Function Block)", "routine_7"})
        EXPECT_TRUE(errors.contains(key)) << key;
}

// Many routines, some failing to parse or with a refused initial value, loaded as a small project
// and, padded to many kilobytes, as a large one: each routine keeps its own tree, the messages
// come in routine order and each is the one a parse of that routine alone gives, and the first
// declaration of a shared variable is that of the first routine that loads.
class RoutineOrder : public ::testing::TestWithParam<int> {};

TEST_P(RoutineOrder, TreesAndMessagesFollowTheRoutines) {
    // parse_routine, used below to work out the expected messages, refuses a bad initial value
    // only while this check is installed. Without it those routines would parse, and the count
    // asserted below would be wrong.
    install_initializer_check();
    const int padding = GetParam();  // statements added to each routine
    Json routines = Json::array();
    std::string main;
    std::vector<int> loaded;
    for (int k = 1; k <= 40; ++k) {
        const std::string v = "v" + std::to_string(k);
        // Over k = 1 to 40 the faults hit 16 routines: 4, 15, 26 and 37 by the first rule, 6, 19
        // and 32 by the second, 3, 10, 17, 24, 31 and 38 by the syntax rule, and 5, 14 and 23 by
        // the open comment. Routines 26 and 32 have two faults each but still give one message.
        const bool bad_local = k % 11 == 4, bad_input = k % 13 == 6;     // refused initial values
        const bool bad_syntax = k % 7 == 3 || k == 26, open_comment = k % 9 == 5;  // 26: with a bad one
        // Each routine has a variable of its own, which shows whether its own body ran, and
        // declares Shared with the same type but another value, which shows whose declaration was
        // kept.
        std::string source = "VAR " + v + " : DINT; Shared : INT := " + std::to_string(k) + ";";
        if (bad_local) source += " Bad" + std::to_string(k) + " : INT := 'text';";
        if (bad_input) source += " END_VAR\nVAR_INPUT In" + std::to_string(k) + " : BOOL := 2.5;";
        source += " END_VAR\n";
        for (int i = 0; i < padding; ++i) source += v + " := " + v + " + " + std::to_string(i % 7) + ";\n";
        source += v + " := " + v + " + " + std::to_string(k) + ";\n";
        if (bad_syntax) source += "IF " + v + " > 1 THEN\n  " + v + " := ;\nEND_IF;\n";
        // Goes in last, since an unterminated comment would swallow whatever followed it.
        if (open_comment) source += "(* unterminated";
        routines.push_back(routine("R" + std::to_string(k), source));
        // Main calls just the routines that should load, so its own source refers to no rejected
        // one.
        if (!(bad_local || bad_input || bad_syntax || open_comment)) {
            loaded.push_back(k);
            main += "CALL R" + std::to_string(k) + ";\n";
        }
    }
    std::vector<std::string> expected;
    // The expected texts come from parsing each routine alone, in order. Main is appended
    // afterwards and so must add no message of its own.
    for (const Json& r : routines) {
        try {
            parse_routine(r["source"].get<std::string>());
        } catch (const ParseError& e) {
            expected.push_back("'" + r["name"].get<std::string>() + "': " + e.message() + " (line " +
                               std::to_string(e.line()) + ")");
        }
    }
    // Confirms that the fault rules and the parser agree: 24 routines load, so 40 - 24 = 16
    // messages are expected. A fault that the parser let through would otherwise go unnoticed.
    ASSERT_EQ(expected.size(), 40u - loaded.size());
    routines.push_back(routine("Main", main, true));

    EXPECT_EQ(LogicEngine().check(routines, Json::array()), expected);
    LogicEngine engine;
    EXPECT_EQ(engine.load(routines, Json::array()), expected);
    testing::TagStore tags;
    // One tick exactly: each routine adds to its variable, so a second tick would double the sums.
    tags.tick(engine);
    for (const int k : loaded) {
        // The sum of i % 7 over the padding statements: each full run of seven adds 21, and a rest
        // of r statements adds r(r - 1)/2. For 200 that is 28 * 21 + 4 * 3 / 2 = 594, so v1 ends
        // at 595; with no padding it ends at 1.
        const int pad_sum = padding / 7 * 21 + (padding % 7) * (padding % 7 - 1) / 2;
        EXPECT_EQ(testing::var(engine, "v" + std::to_string(k)), std::to_string(pad_sum + k)) << k;
    }
    // The first routine that loads is R1, so Shared keeps the value 1 however many later routines
    // declare it.
    EXPECT_EQ(testing::var(engine, "Shared"), std::to_string(loaded.front()));
}

INSTANTIATE_TEST_SUITE_P(Engine, RoutineOrder, ::testing::Values(0, 200),
                         [](const auto& info) { return info.param ? std::string("Large") : std::string("Small"); });

TEST(EngineLoad, FirstDeclarationWinsAndRejectedItemsAreLeftOut) {
    LogicEngine engine;
    // B is rejected for its other type and C's initial value comes too late, so X stays 1. Y has
    // an unknown type and is left out, although C's body assigns to it.
    engine.load(Json::array({routine("A", "VAR X : INT := 1; END_VAR", true), routine("B", "VAR X : DINT := 7; END_VAR"),
                             routine("C", "VAR X : INT := 5; Y : Nope; END_VAR\nY := 1;")}),
                Json::array());
    // No tick has run, so this is the initial value, which is readable as soon as load returns.
    EXPECT_EQ(testing::var(engine, "X"), "1");
    EXPECT_FALSE(engine.snapshot().contains("Y"));
}

TEST(EngineLoad, SystemRoutinesAndMainChoice) {
    LogicEngine engine;
    // n is declared in M1 alone, yet M2 assigns to it: variables are shared between routines, and
    // a Main that is not chosen still contributes its declarations. Had M1 been chosen, n would be
    // 1.
    engine.load(Json::array({routine("S", "", true, Json::object(), "startup"), routine("M1", "VAR n : INT; END_VAR n := 1;", true),
                             routine("M2", "n := 2;", true), routine("D", "", false, Json::object(), "shutdown")}),
                Json::array());
    EXPECT_TRUE(engine.has_startup());
    EXPECT_TRUE(engine.has_shutdown());
    testing::TagStore tags;
    tags.tick(engine);
    EXPECT_EQ(testing::var(engine, "n"), "2");  // the last Main runs
    // Stopping unloads the project, its startup routine included, so the engine must be loaded
    // again before it can run.
    engine.stop();
    EXPECT_FALSE(engine.has_startup());
    EXPECT_FALSE(engine.loaded());
    EXPECT_TRUE(engine.last_errors().empty());
}

struct BindingCase {
    const char* path;
    const char* failure;  // empty: accepted
};

class BindingPaths : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingPaths, ValidationMessages) {
    const BindingCase& c = GetParam();
    // Offers one variable for each way a path can go: a nested structure, arrays of scalars, of
    // structures and of arrays, a block instance, plain scalars, and a local that may not be
    // bound.
    const char* source =
        "VAR_INPUT IO : Io; Arr : ARRAY[1..10] OF INT; Valves : ARRAY[1..4] OF Valve; T1 : TON; N : INT; END_VAR\n"
        "VAR_OUTPUT M : ARRAY[1..2] OF ARRAY[0..1] OF INT; D : DT; END_VAR\n"
        "VAR L : INT; END_VAR";
    // Io has a member of type Io2, which stands after it in the list; the accepted path
    // IO.UDT_IN.Arr[3] shows that data types need not come in order of use.
    const Json udts = Json::array({udt("Io", "TYPE Io : STRUCT Arr : ARRAY[1..3] OF INT; UDT_IN : Io2; END_STRUCT END_TYPE"),
                                   udt("Io2", "TYPE Io2 : STRUCT Arr : ARRAY[1..3] OF INT; END_STRUCT END_TYPE"),
                                   udt("Valve", "TYPE Valve : STRUCT Open : BOOL; END_STRUCT END_TYPE")});
    LogicEngine engine;
    const auto msgs = engine.load(Json::array({routine("Main", source, true, Json{{c.path, "Tag1"}})}), udts);
    if (std::string(c.failure).empty()) {
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(msgs.empty()) << msgs.front();
        EXPECT_EQ(engine.bound_tags(), std::vector<std::string>{"Tag1"});
    } else {
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0], std::string("'Main': binding '") + c.path + "' -> 'Tag1': " + c.failure);
        // A binding's error is kept under the routine's name and the path as written, joined by a
        // colon, so several bad bindings in one routine do not overwrite each other.
        EXPECT_TRUE(engine.last_errors().contains(std::string("Main:") + c.path));
        EXPECT_TRUE(engine.bound_tags().empty());
    }
    // Outside the branches on purpose: check must agree with load for accepted paths (no messages)
    // as well as for refused ones.
    EXPECT_EQ(LogicEngine().check(Json::array({routine("Main", source, true, Json{{c.path, "Tag1"}})}), udts), msgs);
}

// Spaces are allowed around a name but not inside the brackets, so 'IO .Arr[2]' passes and 'Arr[
// 2]' does not. A negative index is valid syntax and fails on the bounds instead, as M[-1] does
// with [1..2]. The walk must also end on a scalar: a whole array, a structure or a block instance
// is refused, each with the reason that fits where the walk stopped.
const BindingCase BINDING_CASES[] = {
    {"IO .Arr[2]", ""},
    {"IO.UDT_IN.Arr[3]", ""},
    {"Valves[1].Open", ""},
    {"M[2][0]", ""},
    {"D", ""},
    {"IO..Arr", "'' is not a valid variable path segment"},
    {"Arr[ 2]", "'Arr[ 2]' is not a valid variable path segment"},
    {"", "'' is not a valid variable path segment"},
    {"Arr[0]", "index [0] is outside the declared bounds [1..10]"},
    {"Arr", "a whole array cannot be tag-bound -- bind each element (e.g. 'Arr[1]') instead"},
    {"Valves.Open", "'Open' needs an array index first (e.g. '[1].Open')"},
    {"T1.Q", "'TON' is not a known UDT (function block instances cannot be bound)"},
    {"T1", "only a scalar value (BOOL/INT/DINT/REAL/LREAL/STRING) can bind to a tag"},
    {"IO", "only a scalar value (BOOL/INT/DINT/REAL/LREAL/STRING) can bind to a tag"},
    {"L", "'L' is a local VAR, not VAR_INPUT/VAR_OUTPUT/VAR_IN_OUT"},
    {"Nope", "'Nope' is not a declared variable"},
    {"N[1]", "index [1] used on a value that is not an array"},
    {"N.X", "'X' is not a member of a struct type"},
    {"IO.Nope", "'Nope' is not a member of UDT 'Io'"},
    {"M[-1][0]", "index [-1] is outside the declared bounds [1..2]"},
};

// No name function is given here, because the paths hold dots, brackets and spaces that a test
// name may not contain; the cases are numbered instead.
INSTANTIATE_TEST_SUITE_P(Engine, BindingPaths, ::testing::ValuesIn(BINDING_CASES));

TEST(EngineLoad, PathStepsParse) {
    // Names become text steps and each index an integer step of its own, so two brackets in a row
    // give two steps. Spaces around the path are dropped, and a minus sign belongs to the number.
    EXPECT_EQ(path_steps("IO.Arr[2]"), (std::vector<PathStep>{std::string("IO"), std::string("Arr"), std::int64_t{2}}));
    EXPECT_EQ(path_steps("Arr[1][2]"), (std::vector<PathStep>{std::string("Arr"), std::int64_t{1}, std::int64_t{2}}));
    EXPECT_EQ(path_steps(" A[-3] "), (std::vector<PathStep>{std::string("A"), std::int64_t{-3}}));
}

TEST(EngineLoad, BindingRecordsAndRoles) {
    // Without the parse-time check, which the importers of other tests install.
    set_initializer_check(nullptr);
    LogicEngine engine;
    const auto msgs = engine.load(
        Json::array({routine("Main", "VAR_IN_OUT X : INT; END_VAR VAR_OUTPUT O : INT; Bad : INT := 4.5; END_VAR", true,
                             Json{{"X", "TX"}, {"O", "TO"}, {"Bad", "TB"}, {"Junk..", ""}}),
                     routine("Other", "", false, Json{{"O", "TO2"}})}),
        Json::array());
    // The empty tag is dropped without a look at its path; a variable whose value failed still binds
    // (without the parse-time check, which would have refused the initial value earlier).
    ASSERT_EQ(msgs, std::vector<std::string>{"variable 'Bad': Initial value 4.5 doesn't fit 'Bad' : INT"});
    // TO is missing because the later routine binds the same O to TO2, and the later binding
    // replaces the earlier one. Other declares nothing itself, so its path is looked up among the
    // variables shared by the project.
    EXPECT_EQ(engine.bound_tags(), (std::vector<std::string>{"TB", "TO2", "TX"}));
}

// Each load message that quotes a stored name (a data type's, a block's, a routine's, a bound
// tag's) or a character of the source shows it escaped, as every view does: an override or a
// line break in the name would otherwise reverse or split the message and the log line it makes.
// The stored name stays the key of its error.
TEST(EngineLoad, EveryMessageThatQuotesANameShowsItEscaped) {
    // The literal is split after the first escape because a hex escape takes in every hex digit
    // that follows: the 1 would otherwise become part of it.
    const std::string evil = "Pump\xe2\x80\xae" "1gnp\xe2\x80\xa8Ls";
    // The key is given for each case because it is not always the bare name: a binding's error is
    // filed under the routine and the path, and there the odd name is the tag's and appears in the
    // message alone.
    const struct {
        const char* what;
        Json routines, udts, fbs;
        std::string key;
    } cases[] = {
        {"a data type that does not parse, at a hidden character", Json::array(),
         Json::array({udt(evil, "TYPE T\xe2\x80\xae" "X : STRUCT A : INT; END_STRUCT END_TYPE")}), Json::array(), evil},
        {"a function block that does not parse", Json::array(), Json::array(), Json::array({fb(evil, "FUNCTION_BLOCK")}), evil},
        {"a routine that does not parse", Json::array({routine(evil, "x := ;", true)}), Json::array(), Json::array(), evil},
        {"a routine that redeclares a variable",
         Json::array({routine("A", "VAR X : INT; END_VAR", true), routine(evil, "VAR X : BOOL; END_VAR")}), Json::array(),
         Json::array(), evil},
        {"a binding to a bound tag of such a name",
         Json::array({routine("Main", "VAR_INPUT N : INT; END_VAR", true, Json{{"Q", evil}})}), Json::array(),
         Json::array(), "Main:Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogicEngine engine;
        const std::vector<std::string> messages = engine.load(c.routines, c.udts, c.fbs);
        // One message each also means that a Main that does not parse gives its own error without
        // a further complaint that no routine is marked as Main.
        ASSERT_EQ(messages.size(), 1u);
        // On failure the text is printed through visible_name, so that the hidden characters show
        // up in the test's output instead of disturbing it.
        EXPECT_EQ(hidden_character_in(messages[0]), std::nullopt) << visible_name(messages[0]);
        EXPECT_NE(messages[0].find("'" + visible_name(evil) + "'"), std::string::npos) << visible_name(messages[0]);
        // The lookup uses the raw name: escaping is for display, and a caller finds an item's
        // error by the name it stored.
        EXPECT_TRUE(engine.last_errors().contains(c.key)) << visible_name(engine.last_errors().dump());
    }
    // The character the lexer stopped at is shown as its escape too.
    LogicEngine engine;
    const auto messages = engine.load(Json::array(), Json::array({udt("Udt", "TYPE T\xe2\x80\xae" "X : END_TYPE")}), Json::array());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "UDT 'Udt': Unexpected character '\\u202e' (U+202E) (line 1)");
}

}  // namespace
}  // namespace velquor::logic
