// The ST parser: accepted sources with their trees, rejected sources with their positions and
// messages, the three source units, the initializer check and the nesting limits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logic/st/scan_fault.h"
#include "logic/st/st_parser.h"
#include "st_compact.h"

namespace {

using namespace velquor::logic;
using st_test::compact;

struct Accepted {
    const char* source;
    const char* tree;
};

// Parses each source as a routine and compares the compact text of its tree. A rejected source is
// turned into a failure of its own row, so the remaining rows still run; SCOPED_TRACE puts the
// source beside whichever failure it causes.
void expect_trees(const std::vector<Accepted>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        try {
            // The comparison is on text, so a difference that compact() does not print goes
            // unnoticed here. Tests that care about the node itself compare trees directly, as
            // DateTimeLiteralsAreIntegerNumbers does.
            EXPECT_EQ(compact(parse_routine(c.source)), c.tree);
        } catch (const ParseError& e) {
            ADD_FAILURE() << "ParseError: " << e.what();
        }
    }
}

TEST(StParseRoutine, Literals) {
    // Duration parts are added up in any order and may repeat: T#1H30M is 3600000 + 1800000 =
    // 5400000 ms, and T#1S1S is 2000 ms. Date literals become milliseconds from the start of 1970,
    // negative before it. The last row keeps its subtraction as a node, so the parser does not
    // work out constant expressions.
    expect_trees({
        {"x := 100000;", "{1:(:= x 100000)}"},
        {"x := 100.0;", "{1:(:= x 100.0)}"},
        {"x := 4.85E-08; y := 1e-05;", "{1:(:= x 4.85e-08) 1:(:= y 1e-05)}"},
        {"x := 007;", "{1:(:= x 7)}"},
        {"x := 3; y := 3.0;", "{1:(:= x 3) 1:(:= y 3.0)}"},
        {"x := 1e400; y := 1e-400;", "{1:(:= x inf) 1:(:= y 0.0)}"},
        {"x := 9223372036854775807;", "{1:(:= x 9223372036854775807)}"},
        {"s := '';", "{1:(:= s '')}"},
        {"s := 'a$Nb';", "{1:(:= s 'a$Nb')}"},
        {"s := 'It''s'; t := ''''; u := '''a''';", "{1:(:= s 'It's') 1:(:= t ''') 1:(:= u ''a'')}"},
        {"s := 'two\nlines'; t := 1;", "{1:(:= s 'two\\nlines') 2:(:= t 1)}"},
        {"s := 'IF (* x *) // y';", "{1:(:= s 'IF (* x *) // y')}"},
        {"s := 'caf\xc3\xa9';", "{1:(:= s 'caf\xc3\xa9')}"},
        {"a := TRUE; b := false; c := True;", "{1:(:= a TRUE) 1:(:= b FALSE) 1:(:= c TRUE)}"},
        {"t := T#5S;", "{1:(:= t T#5000ms)}"},
        {"t := T#250MS;", "{1:(:= t T#250ms)}"},
        {"t := T#5MS;", "{1:(:= t T#5ms)}"},
        {"t := T#1H30M; u := T#90M; v := T#30M1H;",
         "{1:(:= t T#5400000ms) 1:(:= u T#5400000ms) 1:(:= v T#5400000ms)}"},
        {"t := T#1M5S; u := T#1S1S; v := T#1D; w := T#0MS; z := t#5s;",
         "{1:(:= t T#65000ms) 1:(:= u T#2000ms) 1:(:= v T#86400000ms) 1:(:= w T#0ms) 1:(:= z T#5000ms)}"},
        {"d := DT#2026-10-25-14:30:00;", "{1:(:= d 1792938600000)}"},
        {"d := DT#1970-01-01-00:00:00;", "{1:(:= d 0)}"},
        {"d := dt#2024-3-5-14:7;", "{1:(:= d 1709647620000)}"},
        {"d := DATE_AND_TIME#2024-03-05-14:07:09.25;", "{1:(:= d 1709647629250)}"},
        {"d := DT#1969-12-31-23:59:59 - T#1S;", "{1:(:= d (- -1000 T#1000ms))}"},
    });
}

// In the compact text a date literal looks like any other integer, so this test looks at the value
// node. The node is a plain NumberLit holding a 64-bit integer, which means nothing in the tree
// marks the value as a date.
TEST(StParseRoutine, DateTimeLiteralsAreIntegerNumbers) {
    const auto routine = parse_routine("d := DT#2026-10-25-14:30:00;");
    const auto& value = std::get<Assign>(routine.body.at(0)).value;
    EXPECT_EQ(value, Expr{NumberLit{std::int64_t{1792938600000}}});

    // The rows cover both ends of the accepted years, 0001 and 9999, and leap days. 2000 has a 29
    // February because it divides by 400, while 1900 is refused in the literal error test. A
    // fraction is read by decimal place: ".5" adds 500 ms to 1709647629000 and ".005" adds 5 ms.
    const struct {
        const char* literal;
        std::int64_t millis;
    } valid[] = {
        {"DT#1969-12-31-23:59:59", -1000},
        {"DT#2024-03-05-14:07:09.5", 1709647629500},
        {"DT#2024-03-05-14:07:09.005", 1709647629005},
        {"date_and_time#2024-03-05-14:07:09", 1709647629000},
        {"DT#2024-02-29-00:00:00", 1709164800000},
        {"DT#2000-02-29-12:00:00", 951825600000},
        {"DT#0001-01-01-00:00:00", -62135596800000},
        {"DT#9999-12-31-23:59:59.999", 253402300799999},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.literal);
        const auto parsed = parse_routine(std::string("d := ") + c.literal + ";");
        // Each row must give exactly one value node, so a sign or a fraction may not show up as a
        // separate operator: -1000 is the literal's own value here, not a NEG around 1000.
        EXPECT_EQ(std::get<Assign>(parsed.body.at(0)).value, Expr{NumberLit{c.millis}});
    }
}

// Member names and indexes may follow one another in any mix, on either side of the assignment,
// and an index or argument may be a whole expression. An argument of -1 is NEG applied to 1, not a
// negative literal. The reverse cases, a call on a member path and a member of a call's result,
// are refused in SyntaxErrors.
TEST(StParseRoutine, References) {
    expect_trees({
        {"x := NOW();", "{1:(:= x NOW())}"},
        {"x := LIMIT(0, i, 40);", "{1:(:= x LIMIT(0, i, 40))}"},
        {"x := a.b[i].c;", "{1:(:= x a.b[i].c)}"},
        {"x := MyTimer.Q;", "{1:(:= x MyTimer.Q)}"},
        {"x := Arr[LIMIT(0, i, 40)];", "{1:(:= x Arr[LIMIT(0, i, 40)])}"},
        {"a.b[i + 1][j].c := f(g(h()), -1);", "{1:(:= a.b[(+ i 1)][j].c f(g(h()), (NEG 1)))}"},
        {"Tank1.Level := Tank1.Level + 1;", "{1:(:= Tank1.Level (+ Tank1.Level 1))}"},
    });
}

// From loosest to tightest the levels are OR, XOR, AND, comparison, + and -, then * / and MOD,
// then the prefix operators. The tree text puts the operator first, so the grouping can be read
// off it. Parentheses leave no node of their own: ((((a)))) is just a.
TEST(StParseRoutine, OperatorPrecedenceAndGrouping) {
    // Two rows are easy to break when levels are changed. NOT binds tighter than a comparison, so
    // NOT A = B compares (NOT A) with B, and "x-1" without spaces is a subtraction, not the name x
    // followed by a negative number.
    expect_trees({
        // AND binds tighter than OR.
        {"x := A AND B OR C AND D;", "{1:(:= x (OR (AND A B) (AND C D)))}"},
        {"x := (A OR B) AND C;", "{1:(:= x (AND (OR A B) C))}"},
        // Comparisons bind tighter than AND and OR.
        {"IF RdOrder.Done AND RdOrder.RowCount = 0 THEN x := 1; END_IF;",
         "{1:(IF (AND RdOrder.Done (= RdOrder.RowCount 0)) {1:(:= x 1)})}"},
        {"Weekend := DT_WEEKDAY(NOW()) = 0 OR DT_WEEKDAY(NOW()) = 6;",
         "{1:(:= Weekend (OR (= DT_WEEKDAY(NOW()) 0) (= DT_WEEKDAY(NOW()) 6)))}"},
        {"x := Seq_Timer.ET >= T#5000MS AND (C);", "{1:(:= x (AND (>= Seq_Timer.ET T#5000ms) C))}"},
        // * and / at one level, from the left, above + and -.
        {"x := (Raw - A) / (B - A) * (E - F) + F;", "{1:(:= x (+ (* (/ (- Raw A) (- B A)) (- E F)) F))}"},
        {"x := a - b - c; y := a / b / c; z := a + b * c;",
         "{1:(:= x (- (- a b) c)) 1:(:= y (/ (/ a b) c)) 1:(:= z (+ a (* b c)))}"},
        {"x := a * b MOD c; y := a MOD b * c;", "{1:(:= x (MOD (* a b) c)) 1:(:= y (* (MOD a b) c))}"},
        // XOR between AND and OR.
        {"x := a XOR b OR c; y := a AND b XOR c; z := a OR b XOR c;",
         "{1:(:= x (OR (XOR a b) c)) 1:(:= y (XOR (AND a b) c)) 1:(:= z (OR a (XOR b c)))}"},
        // Arithmetic binds tighter than comparison.
        {"x := a + b < c * d;", "{1:(:= x (< (+ a b) (* c d)))}"},
        {"x := a <> b; y := a <= b; z := a >= b; w := a = b; v := a < b; u := a > b;",
         "{1:(:= x (<> a b)) 1:(:= y (<= a b)) 1:(:= z (>= a b)) 1:(:= w (= a b)) 1:(:= v (< a b)) "
         "1:(:= u (> a b))}"},
        // Prefix operators bind tightest, repeat, and may follow an infix operator.
        {"x := A AND NOT B;", "{1:(:= x (AND A (NOT B)))}"},
        {"x := NOT A = B;", "{1:(:= x (= (NOT A) B))}"},
        {"x := NOT (A = B);", "{1:(:= x (NOT (= A B)))}"},
        {"x := -X; y := NOT A; z := - -X; w := NOT NOT A;",
         "{1:(:= x (NEG X)) 1:(:= y (NOT A)) 1:(:= z (NEG (NEG X))) 1:(:= w (NOT (NOT A)))}"},
        {"x := EXPT(10, -Exponent);", "{1:(:= x EXPT(10, (NEG Exponent)))}"},
        {"x := X - -10.0; y := (-5.0 - -10.0); z := Y + -50.0;",
         "{1:(:= x (- X (NEG 10.0))) 1:(:= y (- (NEG 5.0) (NEG 10.0))) 1:(:= z (+ Y (NEG 50.0)))}"},
        {"x := -a * b; y := a * -b; z := x-1;", "{1:(:= x (* (NEG a) b)) 1:(:= y (* a (NEG b))) 1:(:= z (- x 1))}"},
        {"x := -3.9;", "{1:(:= x (NEG 3.9))}"},
        {"x := ((((a))));", "{1:(:= x a)}"},
        // Keyword operators in any case.
        {"x := a and b or not c xor d mod e;", "{1:(:= x (OR (AND a b) (XOR (NOT c) (MOD d e))))}"},
    });
}

// The parser settles form, not meaning: an EXIT outside a loop is accepted, and a CASE without
// branches is too. An empty ELSE prints the same as none. "CALL IO_Mapping" and a bare
// "IO_Mapping" give the same tree text.
TEST(StParseRoutine, Statements) {
    // When a block call names an input twice the later value wins but keeps the first one's place:
    // IN := a, PT := T#1S, IN := b gives IN=b PT=T#1000ms. A CASE label is folded to a number, so
    // -1 and 007 become -1 and 7, while BY -2 in a FOR stays an expression, NEG applied to 2.
    expect_trees({
        {"IF a THEN x := 1; END_IF;", "{1:(IF a {1:(:= x 1)})}"},
        {"IF a THEN x := 1;\nELSIF b THEN x := 2;\nELSIF c THEN x := 3;\nELSE x := 4; y := 5;\nEND_IF;",
         "{1:(IF a {1:(:= x 1)} ELSIF b {2:(:= x 2)} ELSIF c {3:(:= x 3)} ELSE {4:(:= x 4) 4:(:= y 5)})}"},
        {"IF a THEN\n  IF b THEN x := 1; ELSE x := 2; END_IF;\nELSE\n  y := 3;\nEND_IF;",
         "{1:(IF a {2:(IF b {2:(:= x 1)} ELSE {2:(:= x 2)})} ELSE {4:(:= y 3)})}"},
        {"IF a THEN END_IF; IF b THEN ELSIF c THEN ELSE END_IF;", "{1:(IF a {}) 1:(IF b {} ELSIF c {})}"},
        {"CASE State OF\n  1: x := 1;\n  2, 3: x := 2; y := 3;\nELSE\n  x := 0;\nEND_CASE;",
         "{1:(CASE State [1]{2:(:= x 1)} [2,3]{3:(:= x 2) 3:(:= y 3)} ELSE {5:(:= x 0)})}"},
        {"CASE b OF TRUE: x := 1; FALSE: x := 0; END_CASE;", "{1:(CASE b [TRUE]{1:(:= x 1)} [FALSE]{1:(:= x 0)})}"},
        {"CASE n OF -1, 007: x := 1; 2: END_CASE;", "{1:(CASE n [-1,7]{1:(:= x 1)} [2]{})}"},
        {"CASE n + 1 OF END_CASE;", "{1:(CASE (+ n 1))}"},
        {"CASE n OF 1: IF a THEN x := 1; ELSE x := 2; END_IF; ELSE x := 3; END_CASE;",
         "{1:(CASE n [1]{1:(IF a {1:(:= x 1)} ELSE {1:(:= x 2)})} ELSE {1:(:= x 3)})}"},
        {"FOR i := 1 TO 10 DO x := x + i; y := 0; END_FOR;", "{1:(FOR i 1 10 {1:(:= x (+ x i)) 1:(:= y 0)})}"},
        {"FOR i := 10 TO 0 BY -2 DO x := i; END_FOR;", "{1:(FOR i 10 0 BY (NEG 2) {1:(:= x i)})}"},
        {"FOR i := a TO b BY c DO END_FOR;", "{1:(FOR i a b BY c {})}"},
        {"WHILE x < 10 DO x := x + 1; END_WHILE;", "{1:(WHILE (< x 10) {1:(:= x (+ x 1))})}"},
        {"REPEAT a := 1; b := 2; c := 3; UNTIL a > b END_REPEAT;",
         "{1:(REPEAT {1:(:= a 1) 1:(:= b 2) 1:(:= c 3)} UNTIL (> a b))}"},
        {"REPEAT UNTIL TRUE END_REPEAT;", "{1:(REPEAT {} UNTIL TRUE)}"},
        {"MyTimer(IN := StartButton, PT := T#5000MS);", "{1:(FB MyTimer IN=StartButton PT=T#5000ms)}"},
        {"Pulse(CLK:=(a AND b));", "{1:(FB Pulse CLK=(AND a b))}"},
        {"T1(IN := a, PT := T#1S, IN := b);", "{1:(FB T1 IN=b PT=T#1000ms)}"},
        {"T1();", "{1:(FB T1)}"},
        {"CALL IO_Mapping; IO_Mapping;", "{1:(CALL IO_Mapping) 1:(CALL IO_Mapping)}"},
        {"RETURN; EXIT;", "{1:(RETURN) 1:(EXIT)}"},
        {"WHILE TRUE DO IF a THEN EXIT; END_IF; END_WHILE;", "{1:(WHILE TRUE {1:(IF a {1:(EXIT)})})}"},
        // The ";" after a block statement's closing keyword is optional.
        {"IF a THEN x := 1; END_IF y := 2;", "{1:(IF a {1:(:= x 1)}) 1:(:= y 2)}"},
        {"WHILE a DO END_WHILE FOR i := 1 TO 2 DO END_FOR CASE x OF END_CASE REPEAT UNTIL a END_REPEAT",
         "{1:(WHILE a {}) 1:(FOR i 1 2 {}) 1:(CASE x) 1:(REPEAT {} UNTIL a)}"},
    });
}

TEST(StParseRoutine, StatementLines) {
    const char* source =
        "// header\n"
        "\n"
        "IF a THEN\n"          // 3
        "  x := 1;\n"          // 4
        "ELSE\n"
        "  FOR i := 1\n"       // 6
        "    TO 3 DO\n"
        "    T1(IN := a,\n"    // 8
        "       PT := T#1S);\n"
        "  END_FOR;\n"
        "END_IF;\n"
        "y\n"                  // 12
        ":=\n"
        "2;\n";
    EXPECT_EQ(compact(parse_routine(source)),
              "{3:(IF a {4:(:= x 1)} ELSE {6:(FOR i 1 3 {8:(FB T1 IN=a PT=T#1000ms)})}) 12:(:= y 2)}");
}

TEST(StParseRoutine, Declarations) {
    // The parser accepts reversed array bounds (10..1), a name declared twice and a type that is
    // defined nowhere. Empty blocks leave no trace in the tree, and the groups come out as IN,
    // OUT, INOUT, VAR whatever order the source has them in.
    expect_trees({
        {"VAR T_On, T_Off : TON; END_VAR", "VAR[T_On:<TON>@1 T_Off:<TON>@1]"},
        {"VAR Pulse_ON_Time : REAL := 4.0; END_VAR", "VAR[Pulse_ON_Time:REAL:=4.0@1]"},
        {"VAR\n  a,\n  b : INT := 5;\nEND_VAR", "VAR[a:INT:=5@2 b:INT:=5@2]"},
        {"VAR a : ARRAY[3..12] OF INT; END_VAR", "VAR[a:ARRAY[3..12] OF INT@1]"},
        {"VAR a : ARRAY[0..9] OF ARRAY[1..2] OF BOOL; b : ARRAY[1..5] OF Motor; END_VAR",
         "VAR[a:ARRAY[0..9] OF ARRAY[1..2] OF BOOL@1 b:ARRAY[1..5] OF <Motor>@1]"},
        {"VAR a : ARRAY[-5..-1] OF INT; b : ARRAY[10..1] OF INT; END_VAR",
         "VAR[a:ARRAY[-5..-1] OF INT@1 b:ARRAY[10..1] OF INT@1]"},
        {"VAR a : bool; b : Int; c : dint; d : real; e : lreal; f : string; g : time; h : dt; "
         "i : date_and_time; j : DATE_TIME; k : myType; l : SINT; END_VAR",
         "VAR[a:BOOL@1 b:INT@1 c:DINT@1 d:REAL@1 e:LREAL@1 f:STRING@1 g:TIME@1 h:DT@1 i:DT@1 j:DT@1 "
         "k:<myType>@1 l:<SINT>@1]"},
        {"VAR_INPUT a : BOOL; END_VAR VAR_OUTPUT b : BOOL; END_VAR VAR_IN_OUT c : BOOL; END_VAR VAR d : BOOL; END_VAR",
         "IN[a:BOOL@1] OUT[b:BOOL@1] INOUT[c:BOOL@1] VAR[d:BOOL@1]"},
        // Blocks in any order and number; each kind keeps the source order of its blocks.
        {"VAR a : INT; END_VAR\nVAR_INPUT i : INT; END_VAR\nVAR b : INT; END_VAR\nx := a;",
         "IN[i:INT@2] VAR[a:INT@1 b:INT@3] {4:(:= x a)}"},
        {"VAR END_VAR; VAR_INPUT END_VAR", ""},
        // The default text of a new routine: an empty VAR block and an empty VAR_IN_OUT block.
        {"VAR\nEND_VAR\n\nVAR_IN_OUT\nEND_VAR\n", ""},
        // Nothing is checked beyond the shapes.
        {"VAR a : INT; a : Nothing; END_VAR", "VAR[a:INT@1 a:<Nothing>@1]"},
    });
}

TEST(StParseRoutine, MultiNameDeclarationsShareTypeAndInitialValue) {
    // The parser alone: the importers install the engine's check, which refuses this initial value.
    set_initializer_check(nullptr);
    // The value 7 + x names a variable and is given to an array. It therefore parses only while no
    // installed check objects to it, which is why the check is cleared first.
    const auto routine = parse_routine("VAR a, b : ARRAY[1..2] OF INT := 7 + x; END_VAR");
    // The size has to be fatal if wrong, since the lines below index both entries. The same goes
    // for the has_value() assertion ahead of the dereference of the initial value.
    ASSERT_EQ(routine.var_local.size(), 2u);
    EXPECT_EQ(routine.var_local[0].type_spec, routine.var_local[1].type_spec);
    ASSERT_TRUE(routine.var_local[1].init.has_value());
    EXPECT_EQ(routine.var_local[0].init, routine.var_local[1].init);
    EXPECT_EQ(compact(*routine.var_local[1].init), "(+ 7 x)");
}

TEST(StParseRoutine, SourcesWithoutTokensGiveAnEmptyRoutine) {
    for (const char* source : {"", "   \n\t\r\n", "// STARTUP routine\n// runs once\n", "(* a *) // b\n(* c\n *)"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(parse_routine(source), RoutineAst{});
    }
}

// The two sources differ only in the case of keywords, literals and type names. They break lines
// at the same places and spell identifiers alike, so the trees can be compared whole; a change to
// one source has to be made in the other.
TEST(StParseRoutine, KeywordCaseDoesNotMatter) {
    const char* upper =
        "VAR_INPUT Start : BOOL; END_VAR VAR T1 : TON; n : DINT; END_VAR\n"
        "IF Start AND NOT T1.Q THEN T1(IN := TRUE); ELSIF n MOD 2 = 0 THEN CALL Other; ELSE RETURN; END_IF;\n"
        "CASE n OF 1: EXIT; ELSE n := 0; END_CASE;\n"
        "FOR n := 1 TO 3 BY 1 DO END_FOR; WHILE FALSE DO END_WHILE; REPEAT UNTIL TRUE END_REPEAT;";
    const char* lower =
        "var_input Start : bool; end_var Var T1 : TON; n : Dint; End_Var\n"
        "if Start and not T1.Q then T1(IN := true); elsif n mod 2 = 0 then call Other; else return; end_if;\n"
        "case n of 1: exit; else n := 0; end_case;\n"
        "for n := 1 to 3 by 1 do end_for; while false do end_while; repeat until True End_Repeat;";
    EXPECT_EQ(parse_routine(upper), parse_routine(lower));
    // Identifiers keep their case and are different names when it differs.
    const auto routine = parse_routine("myTimer(In := a); MYTIMER(IN := A); CALL Sub; call sub;");
    // Input names are identifiers as well, so In and IN stay different, just as myTimer and
    // MYTIMER do. Only the word CALL is matched in any case; the name after it is not.
    EXPECT_EQ(compact(routine), "{1:(FB myTimer In=a) 1:(FB MYTIMER IN=A) 1:(CALL Sub) 1:(CALL sub)}");
}

struct Rejected {
    std::string source;
    int line;
    int column;
    std::string message;
};

// The parser is passed in as a callable so that routines, function blocks and UDTs can share this
// loop, and its result is dropped. A source that parses is itself a failure. Only ParseError is
// caught, so an exception of another type ends the whole table.
void expect_errors(const std::vector<Rejected>& cases, auto parse) {
    for (const auto& c : cases) {
        // The trace is cut to 120 characters because one source in the nesting tests is over
        // 100000 characters long. Shorter sources are shown whole, as substr stops at the end of
        // the string.
        SCOPED_TRACE(c.source.substr(0, 120));
        try {
            parse(c.source);
            ADD_FAILURE() << "parsed without error";
        } catch (const ParseError& e) {
            // Line, column and message are checked separately, so a wrong position and a wrong
            // text show up as two failures of the same row.
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(StParseRoutine, SyntaxErrors) {
    // Long tokens are quoted up to 40 characters and then "...", and a string literal is cut where
    // it breaks its line. The rows also fix what the grammar leaves out: comparisons do not chain,
    // a number needs digits on both sides of its point, there is no prefix plus, and a second ";"
    // is not an empty statement.
    expect_errors(
        {
            {"x := ;", 1, 6, "Unexpected token ';'"},
            {"x := 1", 1, 6, "Unexpected end of input after '1'"},
            {"x := 1 +\n\n  // trailing comment\n", 1, 8, "Unexpected end of input after '+'"},
            {"IF x THEN\n  y := 1;\n", 2, 9, "Unexpected end of input after ';'"},
            {"VAR", 1, 1, "Unexpected end of input after 'VAR'"},
            {"x := 'a", 1, 6, "Unterminated string literal"},
            {"s := 'a' 'b';", 1, 10, "Unexpected string literal 'b'"},
            {"s := 'a\nb' 'c\nd';", 2, 4, "Unexpected string literal 'c..."},
            {"x := a b;", 1, 8, "Unexpected token 'b'"},
            {"x := (a + b;", 1, 12, "Unexpected token ';'"},
            {"x := a + b);", 1, 11, "Unexpected token ')'"},
            {"x := a[1;", 1, 9, "Unexpected token ';'"},
            {"x := a[1, 2];", 1, 9, "Unexpected token ','"},
            {"x := f(a,);", 1, 10, "Unexpected token ')'"},
            {"x := f(a := 1);", 1, 10, "Unexpected token ':='"},
            {"x := a.b().c;", 1, 9, "Unexpected token '('"},
            {"x := f(1).c;", 1, 10, "Unexpected token '.'"},
            {"x := a < b < c;", 1, 12, "Unexpected token '<'"},
            {"x := a = b = c;", 1, 12, "Unexpected token '='"},
            {"x := 1.;", 1, 7, "Unexpected token '.'"},
            {"x := .5;", 1, 6, "Unexpected token '.'"},
            {"x := +1;", 1, 6, "Unexpected token '+'"},
            {"x = 1;", 1, 3, "Unexpected token '='"},
            {"x := 1;;", 1, 8, "Unexpected token ';'"},
            {"x + 1;", 1, 3, "Unexpected token '+'"},
            {"f(1);", 1, 3, "Unexpected token '1'"},
            {"a.b(IN := 1);", 1, 4, "Unexpected token '('"},
            {"CALL a.b;", 1, 7, "Unexpected token '.'"},
            {"CALL;", 1, 5, "Unexpected token ';'"},
            {"RETURN", 1, 1, "Unexpected end of input after 'RETURN'"},
            {"exit x;", 1, 6, "Unexpected token 'x'"},
            {"IF x THEN y := 1; END_WHILE;", 1, 19, "Unexpected token 'END_WHILE'"},
            {"IF x y := 1; END_IF;", 1, 6, "Unexpected token 'y'"},
            {"IF x THEN ELSE ELSE END_IF;", 1, 16, "Unexpected token 'ELSE'"},
            {"CASE x OF a: y := 1; END_CASE;", 1, 11, "Unexpected token 'a'"},
            {"CASE x OF 1..5: y := 1; END_CASE;", 1, 12, "Unexpected token '..'"},
            {"CASE x OF 1.5: y := 1; END_CASE;", 1, 11, "Unexpected token '1.5'"},
            {"FOR i := 1 TO 2 y := 1; END_FOR;", 1, 17, "Unexpected token 'y'"},
            {"FOR a.b := 1 TO 2 DO END_FOR;", 1, 6, "Unexpected token '.'"},
            {"REPEAT x := 1; END_REPEAT;", 1, 16, "Unexpected token 'END_REPEAT'"},
            {"T1(IN := 1 PT := 2);", 1, 12, "Unexpected token 'PT'"},
            {"T1(1);", 1, 4, "Unexpected token '1'"},
            {"x := 1; VAR y : INT; END_VAR", 1, 9, "Unexpected token 'VAR'"},
            {"VAR x : INT END_VAR", 1, 13, "Unexpected token 'END_VAR'"},
            {"VAR x, : INT; END_VAR", 1, 8, "Unexpected token ':'"},
            {"VAR x : ARRAY[1..2, 3..4] OF INT; END_VAR", 1, 19, "Unexpected token ','"},
            {"VAR x : ARRAY[1.0..2] OF INT; END_VAR", 1, 15, "Unexpected token '1.0'"},
            {"VAR x : ARRAY[n..2] OF INT; END_VAR", 1, 15, "Unexpected token 'n'"},
            {"VAR x : STRING[80]; END_VAR", 1, 15, "Unexpected token '['"},
            {"VAR IF : INT; END_VAR", 1, 5, "Unexpected token 'IF'"},
            {"VAR x : INT; END_VAR END_VAR", 1, 22, "Unexpected token 'END_VAR'"},
            {"END_IF := 1;", 1, 1, "Unexpected token 'END_IF'"},
            {"TYPE T : STRUCT END_STRUCT END_TYPE", 1, 1, "Unexpected token 'TYPE'"},
            {"FUNCTION_BLOCK F END_FUNCTION_BLOCK", 1, 1, "Unexpected token 'FUNCTION_BLOCK'"},
            {"x := 1 $ 2;", 1, 8, "Unexpected character '$'"},
            {"x := 1;\n  y := \xc3\xa9;", 2, 8, "Unexpected character '\xc3\xa9' (U+00E9)"},
            {"(* \xc3\xa9 *) x := \xc3\xa9\xc3\xa9;", 1, 14, "Unexpected character '\xc3\xa9' (U+00E9)"},
            {"x := T#5X;", 1, 6, "Invalid duration literal 'T#5X'"},
            {"(* open\n x := 1;", 1, 1, "Unterminated comment"},
            {"x := 1; \xff", 1, 9, "Invalid UTF-8 byte 0xFF"},
            {"x := a_very_long_identifier_name_that_goes_on_and_on_1 b;", 1, 56, "Unexpected token 'b'"},
            {"x := 1 a_very_long_identifier_name_that_goes_on_and_on_1;", 1, 8,
             "Unexpected token 'a_very_long_identifier_name_that_goes_on...'"},
        },
        [](const std::string& s) { return parse_routine(s); });
}

// These literals have the right shape to be read as a token but no value, so the error points at
// the start of the literal and quotes it. A date must be real and complete: four digits for the
// year, a month and day that exist, a time part, and at most three digits of fraction.
TEST(StParseRoutine, LiteralErrorsArePositionedAtTheLiteral) {
    // In array bounds and CASE labels the minus sign belongs to the number. The error for "-
    // 99999999999999999999" is therefore placed at the sign, column 15, and quotes the number
    // without the space. In the same way -9223372036854775808 is accepted although its digits
    // alone are one beyond the largest 64-bit value.
    expect_errors(
        {
            // The DATE_TIME reader gives no value for an impossible date: the literal is invalid.
            {"x := DT#2026-02-31-00:00:00;", 1, 6, "Invalid date/time literal 'DT#2026-02-31-00:00:00'"},
            {"x := 1;\n  d := DT#2024-13-01-00:00:00;", 2, 8, "Invalid date/time literal 'DT#2024-13-01-00:00:00'"},
            {"x := DT#2024-01-01-24:00:00;", 1, 6, "Invalid date/time literal 'DT#2024-01-01-24:00:00'"},
            {"x := DT#2026-10-25;", 1, 6, "Invalid date/time literal 'DT#2026-10-25'"},
            {"x := DT#2024-03-05-14:07:09.5678;", 1, 6, "Invalid date/time literal 'DT#2024-03-05-14:07:09.5678'"},
            {"x := DT#;", 1, 6, "Invalid date/time literal 'DT#'"},
            // A fraction follows only seconds: the literal ends before the point.
            {"x := DT#2024-03-05-14:07.5;", 1, 25, "Unexpected token '.'"},
            {"x := DT#24-03-05-14:07;", 1, 6, "Invalid date/time literal 'DT#24-03-05-14:07'"},
            {"x := DT#2024-003-05-14:07;", 1, 6, "Invalid date/time literal 'DT#2024-003-05-14:07'"},
            {"x := DT#2023-02-29-00:00:00;", 1, 6, "Invalid date/time literal 'DT#2023-02-29-00:00:00'"},
            {"x := DT#1900-02-29-00:00:00;", 1, 6, "Invalid date/time literal 'DT#1900-02-29-00:00:00'"},
            {"x := DT#2024-04-31-00:00:00;", 1, 6, "Invalid date/time literal 'DT#2024-04-31-00:00:00'"},
            {"x := DT#2024-00-01-00:00:00;", 1, 6, "Invalid date/time literal 'DT#2024-00-01-00:00:00'"},
            {"x := DT#2024-01-00-00:00:00;", 1, 6, "Invalid date/time literal 'DT#2024-01-00-00:00:00'"},
            {"x := DT#0000-01-01-00:00:00;", 1, 6, "Invalid date/time literal 'DT#0000-01-01-00:00:00'"},
            {"x := DT#2024-01-01-23:60:00;", 1, 6, "Invalid date/time literal 'DT#2024-01-01-23:60:00'"},
            {"x := DT#2024-01-01-23:59:60;", 1, 6, "Invalid date/time literal 'DT#2024-01-01-23:59:60'"},
            {"x := 99999999999999999999;", 1, 6, "Integer literal out of range '99999999999999999999'"},
            {"x := T#99999999999999999D;", 1, 6, "Duration literal out of range 'T#99999999999999999D'"},
            {"CASE x OF 99999999999999999999: END_CASE;", 1, 11, "Integer literal out of range '99999999999999999999'"},
            {"VAR a : ARRAY[0..99999999999999999999] OF INT; END_VAR", 1, 18,
             "Integer literal out of range '99999999999999999999'"},
            {"VAR a : ARRAY[- 99999999999999999999..0] OF INT; END_VAR", 1, 15,
             "Integer literal out of range '-99999999999999999999'"},
        },
        [](const std::string& s) { return parse_routine(s); });
    // The most negative 64-bit value is in range once its sign is taken with it.
    EXPECT_EQ(compact(parse_routine("CASE x OF -9223372036854775808: END_CASE;")),
              "{1:(CASE x [-9223372036854775808]{})}");
}

TEST(StParseRoutine, SyntaxErrorWinsOverLiteralErrorsAndTheFirstLiteralErrorWins) {
    expect_errors(
        {
            {"x := DT#2026-02-31-00:00:00;\ny := ;", 2, 6, "Unexpected token ';'"},
            {"x := DT#2026-02-31-00:00:00;\ny := 1 $;", 2, 8, "Unexpected character '$'"},
            {"x := DT#2026-02-31-00:00:00;\ny := T#99999999999999999D;", 1, 6,
             "Invalid date/time literal 'DT#2026-02-31-00:00:00'"},
        },
        [](const std::string& s) { return parse_routine(s); });
}

// The position is always part of what(), even when it is 0 and 0, and an error made without a
// cause gives a null cause(). Callers that only know std::runtime_error still get the full text,
// which the last part checks by catching the base class.
TEST(StParseError, TextAndCause) {
    const ParseError plain(3, 7, "Unexpected token ';'");
    EXPECT_STREQ(plain.what(), "line 3, column 7: Unexpected token ';'");
    EXPECT_EQ(plain.cause(), nullptr);
    const ParseError none(0, 0, "ValueError: x");
    EXPECT_STREQ(none.what(), "line 0, column 0: ValueError: x");
    try {
        parse_routine("\n\nx := (1;");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The third line is "x := (1;", whose ";" stands in column 8, where a closing parenthesis
        // was still due.
        EXPECT_STREQ(e.what(), "line 3, column 8: Unexpected token ';'");
    }
}

// ---- UDT declarations ---------------------------------------------------------------------

TEST(StParseUdt, Accepted) {
    // A type follows the same rules as in variable declarations: built-in names in any case, DT
    // for date_and_time, nested arrays, and angle brackets around other names. The ";" after
    // END_STRUCT and after END_TYPE may be present or left out, and a struct without members is
    // accepted.
    const struct {
        const char* source;
        const char* tree;
    } cases[] = {
        // The new-type template.
        {"TYPE Type1 : STRUCT\n  Member1 : BOOL;\nEND_STRUCT END_TYPE", "TYPE Type1{Member1:BOOL}"},
        // The shape the UDT editor writes.
        {"TYPE MotorData :\nSTRUCT\n    Speed : REAL; // rpm\n    Running : BOOL; // state\nEND_STRUCT\nEND_TYPE\n",
         "TYPE MotorData{Speed:REAL Running:BOOL}"},
        {"type t : struct a : ARRAY[0..9] OF ARRAY[1..2] OF myUdt; b : date_and_time; c : DT; d : string; "
         "end_struct end_type",
         "TYPE t{a:ARRAY[0..9] OF ARRAY[1..2] OF <myUdt> b:DT c:DT d:STRING}"},
        {"TYPE T : STRUCT END_STRUCT; END_TYPE;", "TYPE T{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(compact(parse_udt(c.source)), c.tree);
    }
    // Members carry line 0 and no initial value.
    const UdtDecl udt = parse_udt("TYPE T :\nSTRUCT\n  a : INT;\nEND_STRUCT\nEND_TYPE");
    ASSERT_EQ(udt.members.size(), 1u);
    EXPECT_EQ(udt.members[0].line, 0);
    EXPECT_FALSE(udt.members[0].init.has_value());
    // Comparing the whole declaration also covers the name and the scalar type. The extra
    // parentheses keep the commas inside the braces from being taken as separators between macro
    // arguments.
    EXPECT_EQ(udt, (UdtDecl{"T", {VarDecl{"a", ScalarType{"INT"}, std::nullopt, 0}}}));
}

// A member declaration is narrower than a variable declaration: one name for each, and no initial
// value. A source holds exactly one TYPE, so a second one is an unexpected token, and a source
// without any tokens is an error.
TEST(StParseUdt, Rejected) {
    expect_errors(
        {
            {"", 1, 1, "Unexpected end of input"},
            {"  // nothing\n", 1, 1, "Unexpected end of input"},
            {"TYPE T : STRUCT a, b : INT; END_STRUCT END_TYPE", 1, 18, "Unexpected token ','"},
            {"TYPE T : STRUCT a : INT := 1; END_STRUCT END_TYPE", 1, 25, "Unexpected token ':='"},
            {"TYPE T : STRUCT a : INT; END_STRUCT", 1, 26, "Unexpected end of input after 'END_STRUCT'"},
            {"TYPE T : STRUCT a : INT; END_STRUCT END_TYPE TYPE U : STRUCT END_STRUCT END_TYPE", 1, 46,
             "Unexpected token 'TYPE'"},
            {"TYPE T STRUCT a : INT; END_STRUCT END_TYPE", 1, 8, "Unexpected token 'STRUCT'"},
            {"x := 1;", 1, 1, "Unexpected token 'x'"},
            {"TYPE T : STRUCT a : ARRAY[1..2] INT; END_STRUCT END_TYPE", 1, 33, "Unexpected token 'INT'"},
        },
        [](const std::string& s) { return parse_udt(s); });
}

// ---- Function blocks ----------------------------------------------------------------------

TEST(StParseFunctionBlock, Accepted) {
    // The new-function-block template.
    EXPECT_EQ(parse_function_block("FUNCTION_BLOCK FB1\nVAR_INPUT\nEND_VAR\nVAR_OUTPUT\nEND_VAR\nVAR\nEND_VAR\n"
                                   "END_FUNCTION_BLOCK\n"),
              (FunctionBlockAst{"FB1", {}, {}, {}, {}}));
    const char* blinker =
        "FUNCTION_BLOCK Blinker\n"
        "VAR_INPUT En : BOOL; Period : TIME := T#1S; END_VAR\n"
        "VAR_OUTPUT Q : BOOL; END_VAR\n"
        "VAR T1 : TON; END_VAR\n"
        "VAR_INPUT Extra : INT; END_VAR\n"
        "T1(IN := En AND NOT T1.Q, PT := Period);\n"
        "IF T1.Q THEN Q := NOT Q; END_IF;\n"
        "CALL Elsewhere;\n"
        "end_function_block;";
    EXPECT_EQ(compact(parse_function_block(blinker)),
              "FB Blinker IN[En:BOOL@2 Period:TIME:=T#1000ms@2 Extra:INT@5] OUT[Q:BOOL@3] VAR[T1:<TON>@4] "
              "{6:(FB T1 IN=(AND En (NOT T1.Q)) PT=Period) 7:(IF T1.Q {7:(:= Q (NOT Q))}) 8:(CALL Elsewhere)}");
}

TEST(StParseFunctionBlock, Rejected) {
    // The part of the message that stays the same; the rows put "ValueError: line N" in front of
    // it. These errors have position 0, 0, so the number inside the text is the only place that
    // tells the line.
    const std::string in_out_text =
        ": VAR_IN_OUT is not supported in FUNCTION_BLOCK declarations -- use VAR_INPUT/VAR_OUTPUT instead";
    // The faults have an order: a syntax error is reported first, then a literal that has no
    // value, and the refusal of VAR_IN_OUT last. An empty VAR_IN_OUT block is enough to be
    // refused, and two such blocks give a single error.
    expect_errors(
        {
            {"", 1, 1, "Unexpected end of input"},
            {"FUNCTION_BLOCK", 1, 1, "Unexpected end of input after 'FUNCTION_BLOCK'"},
            {"FUNCTION_BLOCK F x := 1;", 1, 24, "Unexpected end of input after ';'"},
            {"FUNCTION_BLOCK F END_FUNCTION_BLOCK x := 1;", 1, 37, "Unexpected token 'x'"},
            // VAR_IN_OUT is refused with the line of FUNCTION_BLOCK inside the message only.
            {"// one\n// two\nFUNCTION_BLOCK Fb\nVAR_INPUT a : INT; END_VAR\n\n\nVAR_IN_OUT\nEND_VAR\n"
             "END_FUNCTION_BLOCK",
             0, 0, "ValueError: line 3" + in_out_text},
            {"FUNCTION_BLOCK Fb VAR_IN_OUT b : BOOL; END_VAR VAR_IN_OUT END_VAR END_FUNCTION_BLOCK", 0, 0,
             "ValueError: line 1" + in_out_text},
            // A literal error deeper in the tree is found first; a syntax error wins over both.
            {"FUNCTION_BLOCK Fb\nVAR_IN_OUT END_VAR\nx := DT#2026-02-31-00:00:00;\nEND_FUNCTION_BLOCK", 3, 6,
             "Invalid date/time literal 'DT#2026-02-31-00:00:00'"},
            {"FUNCTION_BLOCK Fb\nVAR_IN_OUT END_VAR\nx := ;\nEND_FUNCTION_BLOCK", 3, 6, "Unexpected token ';'"},
        },
        [](const std::string& s) { return parse_function_block(s); });
    try {
        parse_function_block("FUNCTION_BLOCK Fb VAR_IN_OUT END_VAR END_FUNCTION_BLOCK");
        FAIL();
    } catch (const ParseError& e) {
        // The cause has to be present before it is rethrown, because std::rethrow_exception must
        // not be given a null pointer. Hence the fatal assertion here and not an EXPECT.
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_THROW(std::rethrow_exception(e.cause()), std::invalid_argument);
    }
}

// ---- Initializer check --------------------------------------------------------------------

class StInitializerCheck : public ::testing::Test {
protected:
    // The installed check is held outside the fixture and captures its address. GoogleTest makes a
    // new fixture object for each test, so a check left in place would be called on a destroyed
    // object by the next parse of a declaration with a value.
    void TearDown() override { set_initializer_check(nullptr); }

    // Refuses initial values of non-scalar types and initial values that name a variable, as the
    // runtime does, recording every declaration it is asked about.
    void install_recording_check() {
        // The declaration is recorded before it is judged, so `seen` includes the one that was
        // refused. The type is tested before the value: a TON with a variable as its value gets
        // the "not supported" text. Only a value that is a bare variable reference is refused; an
        // expression such as 7 + x would pass.
        set_initializer_check([this](const VarDecl& decl) {
            seen.push_back(decl.name + "@" + std::to_string(decl.line));
            if (!std::holds_alternative<ScalarType>(decl.type_spec))
                throw ScanFault("Initial value not supported on '" + decl.name + "'");
            // Dereferencing init relies on the parser asking only about declarations that have a
            // value. StopsAtTheFirstFaultAndPassesOtherFailuresThrough covers that rule with a
            // declaration without one.
            if (std::holds_alternative<VarRef>(*decl.init))
                throw ScanFault("Initial value of '" + decl.name + "' must be a constant (Unknown variable '" +
                                std::get<VarRef>(*decl.init).name + "')");
        });
    }

    // Each declaration the check was asked about, as name@line in the order of the calls. Tests
    // that parse more than once clear it in between.
    std::vector<std::string> seen;
};

TEST_F(StInitializerCheck, RunsOncePerDeclarationWithAValueInKindOrder) {
    install_recording_check();
    parse_routine(
        "VAR a : INT := 1; b : INT; END_VAR\n"
        "VAR_IN_OUT c, d : REAL := 4; END_VAR\n"
        "VAR_OUTPUT e : BOOL := TRUE; END_VAR\n"
        "VAR_INPUT f : TIME := T#1S; END_VAR\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"f@4", "e@3", "c@2", "d@2", "a@1"}));

    seen.clear();
    parse_function_block(
        "FUNCTION_BLOCK F VAR x : INT := 1; END_VAR VAR_OUTPUT y : INT := 2; END_VAR "
        "VAR_INPUT z : INT := 3; END_VAR END_FUNCTION_BLOCK");
    // A function block is checked in the same order, so the input z comes first although it is
    // declared last.
    EXPECT_EQ(seen, (std::vector<std::string>{"z@1", "y@1", "x@1"}));

    // Members of a UDT cannot have an initial value, so parsing one asks the check nothing even
    // while it is installed.
    seen.clear();
    parse_udt("TYPE T : STRUCT a : INT; END_STRUCT END_TYPE");
    EXPECT_TRUE(seen.empty());
}

// The error takes the declaration's line and always column 1: T1 is indented by two spaces and is
// still reported at 2, 1. The text is the fault's own, without a prefix.
TEST_F(StInitializerCheck, AFaultBecomesAParseErrorAtTheDeclaration) {
    install_recording_check();
    expect_errors(
        {
            {"VAR\n  T1 : TON := 5;\nEND_VAR", 2, 1, "Initial value not supported on 'T1'"},
            {"VAR a : INT := b; END_VAR", 1, 1, "Initial value of 'a' must be a constant (Unknown variable 'b')"},
            // VAR_INPUT is checked before VAR although it stands later.
            {"VAR\n\n  bad1 : INT := x;\nEND_VAR\nVAR_INPUT\n\n\n\n\n  bad2 : INT := y;\nEND_VAR", 10, 1,
             "Initial value of 'bad2' must be a constant (Unknown variable 'y')"},
            // A syntax error wins over every initializer fault.
            {"VAR a : INT := b; END_VAR\nx := ;", 2, 6, "Unexpected token ';'"},
            // Several names: the first is reported.
            {"VAR\n  p, q : INT := r;\nEND_VAR", 2, 1, "Initial value of 'p' must be a constant (Unknown variable 'r')"},
        },
        [](const std::string& s) { return parse_routine(s); });
    try {
        parse_routine("VAR a : INT := b; END_VAR");
        FAIL();
    } catch (const ParseError& e) {
        // The original ScanFault is kept as the cause, so a caller can tell a refused initial
        // value from a syntax error, and from a refused VAR_IN_OUT, whose cause is
        // std::invalid_argument.
        EXPECT_THROW(std::rethrow_exception(e.cause()), ScanFault);
    }
}

// The first fault ends the checking, so b is never asked about.
TEST_F(StInitializerCheck, StopsAtTheFirstFaultAndPassesOtherFailuresThrough) {
    install_recording_check();
    EXPECT_THROW(parse_routine("VAR a : INT := x; b : INT := y; END_VAR"), ParseError);
    EXPECT_EQ(seen, (std::vector<std::string>{"a@1"}));

    // Only a ScanFault is turned into a ParseError. Any other exception from the check, here a
    // std::logic_error, leaves the parser with its type unchanged. This call also replaces the
    // recording check, so `seen` gets no further entries.
    set_initializer_check([](const VarDecl&) { throw std::logic_error("not a fault"); });
    EXPECT_THROW(parse_routine("VAR a : INT := 1; END_VAR"), std::logic_error);
    // Declarations without a value are never evaluated.
    EXPECT_NO_THROW(parse_routine("VAR a : INT; END_VAR"));
}

// The value is a variable given to a block type, which the recording check would refuse. The test
// installs nothing, so it depends on no check being left behind by tests that ran earlier.
TEST_F(StInitializerCheck, WithoutAnInstalledCheckValuesAreNotChecked) {
    EXPECT_NO_THROW(parse_routine("VAR T1 : TON := x; END_VAR"));
}

// ---- Nesting limits -----------------------------------------------------------------------

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Parentheses, blocks and prefix operators each use up one level, and exactly 256 of them are
// still accepted. The rows in DeeperNestingIsAParseError start at 257, so the two tests fix the
// limit from both sides.
TEST(StParseLimits, NestingUpTo256LevelsParses) {
    EXPECT_NO_THROW(parse_routine("x := " + repeat("(", 256) + "1" + repeat(")", 256) + ";"));
    EXPECT_NO_THROW(parse_routine(repeat("IF a THEN\n", 256) + "x := 1;" + repeat("END_IF;", 256)));
    EXPECT_NO_THROW(parse_routine("x := " + repeat("NOT ", 256) + "a;"));
    // A flat chain is no nesting, but its tree is 1024 levels deep: still accepted.
    std::string chain = "x := a";
    // The loop adds 1023 ORs. As OR groups from the left, each one puts the tree so far one level
    // deeper: 1023 operators above the first name make 1024 levels.
    for (int i = 1; i < 1024; ++i) chain += " OR a";
    EXPECT_NO_THROW(parse_routine(chain + ";"));
}

// The error stands at the token that opens level 257. After the five characters of "x := " that is
// column 5 + 257 = 262 for "(", and 5 + 4 * 256 + 1 = 1030 for "NOT ". For "a[" and "f(" it is the
// bracket and not the name: 5 + 2 * 257 = 519.
TEST(StParseLimits, DeeperNestingIsAParseError) {
    const std::string too_deep = "Too deeply nested: more than 256 levels";
    // Different kinds of block share one count: 100 WHILE, 100 FOR and 56 REPEAT make 256, so the
    // CASE is one too many. It stands at 100 * 11 + 100 * 19 + 56 * 7 + 1 = 3393. In the array row
    // the 257th ARRAY starts at 8 + 256 * 15 + 1 = 3849.
    expect_errors(
        {
            {"x := " + repeat("(", 257) + "1" + repeat(")", 257) + ";", 1, 262, too_deep},
            {"x := " + repeat("-", 300) + "1;", 1, 262, too_deep},
            {"x := " + repeat("NOT ", 300) + "a;", 1, 1030, too_deep},
            {"x := " + repeat("a[", 300) + "1" + repeat("]", 300) + ";", 1, 519, too_deep},
            {"x := " + repeat("f(", 300) + "1" + repeat(")", 300) + ";", 1, 519, too_deep},
            {repeat("IF a THEN\n", 257) + "x := 1;" + repeat("END_IF;", 257), 257, 1, too_deep},
            {repeat("WHILE a DO ", 100) + repeat("FOR i := 1 TO 2 DO ", 100) + repeat("REPEAT ", 56) +
                 "CASE x OF 1: END_CASE;",
             1, 3393, too_deep},
            {"VAR a : " + repeat("ARRAY[1..2] OF ", 300) + "INT; END_VAR", 1, 3849, too_deep},
            // Unclosed constructs are stopped at the limit, not at the end of a huge input.
            {"x := " + repeat("(", 100000), 1, 262, too_deep},
        },
        [](const std::string& s) { return parse_routine(s); });
    // The limit is the same in the other two source units, only the text in front differs: 17 +
    // 256 * 10 + 1 = 2578 for the function block and 20 + 256 * 15 + 1 = 3861 for the UDT.
    expect_errors({{"FUNCTION_BLOCK F " + repeat("IF a THEN ", 300), 1, 2578, too_deep}},
                  [](const std::string& s) { return parse_function_block(s); });
    expect_errors({{"TYPE T : STRUCT m : " + repeat("ARRAY[1..2] OF ", 300) + "INT; END_STRUCT END_TYPE", 1, 3861,
                    too_deep}},
                  [](const std::string& s) { return parse_udt(s); });
}

// This limit is on the depth of the finished tree and is separate from the 256 levels of nesting.
// A chain of 1024 ORs has no parentheses at all, yet with its first name it is 1025 levels deep,
// and the error is placed at the operator that goes over.
TEST(StParseLimits, ExpressionTreesDeeperThan1024LevelsAreAParseError) {
    std::string chain = "x := a";
    for (int i = 1; i < 1025; ++i) chain += " OR a";
    // The 1024th OR: column 6 + 1 + 5 * 1023 + 1.
    expect_errors({{chain + ";", 1, 5123, "Expression too deep: more than 1024 levels"}},
                  [](const std::string& s) { return parse_routine(s); });
    // Depth adds up through parentheses, calls and indexes.
    const std::string group = "(" + repeat("a + ", 200) + "a)";
    std::string nested = "a";
    // Each round puts the expression so far at the bottom of 200 additions inside a call. Six
    // rounds give more than 1200 levels from only six open parentheses, so the depth limit is what
    // refuses them. By contrast, the product of two groups is accepted: each group is 201 levels
    // deep and the "*" adds one more.
    for (int i = 0; i < 6; ++i) nested = "f(" + nested + repeat(" + a", 200) + ")";
    EXPECT_THROW(parse_routine("x := " + nested + ";"), ParseError);
    EXPECT_NO_THROW(parse_routine("x := " + group + " * " + group + ";"));
}

// ---- Threads ------------------------------------------------------------------------------

TEST(StParseThreads, ParsesRunConcurrently) {
    const std::string source =
        "VAR_INPUT a : BOOL; END_VAR VAR t : TON; n : DINT; END_VAR\n"
        "t(IN := a, PT := T#1S);\n"
        "IF t.Q AND n < 10 THEN n := n + 1; ELSE n := 0; END_IF;\n"
        "d := DT#2026-10-25-14:30:00;\n";
    // Parsed before the threads start and only read by them, as is the source, so the threads
    // share no data that changes apart from the two counters.
    const RoutineAst expected = parse_routine(source);
    std::atomic<int> mismatches{0};
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each thread alternates a source that parses with one that does not, so that
                // successes and errors overlap between threads. A position or tree carried over
                // from another thread's parse would show up as a mismatch or as a missing count.
                if (parse_routine(source) != expected) ++mismatches;
                try {
                    parse_routine("x := (1;");
                } catch (const ParseError& e) {
                    // An error counts only with the right column, that of the ";". A parse that
                    // gives no error or another position leaves the total short of 8 * 200 = 1600.
                    if (e.column() == 8) ++errors;
                }
            }
        });
    }
    // The counters are read only after every thread has been joined, so the totals are final. The
    // assertions run on the test's own thread.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(errors.load(), 8 * 200);
}

}  // namespace
