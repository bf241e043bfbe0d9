// The naming rules of the ST generators: literals, identifiers, local names, the array group
// dispatches and the rewriting of free-form ST, with every generated piece parsed by the ST parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_name_rules.h"
#include "logic/st/st_parser.h"
#include "logic/codegen/seq_codegen_support.h"

namespace {

using namespace velquor;
using namespace velquor::seqgen;
using seq_test::expect_statements_parse;
using seq_test::join_lines;
using seq_test::known_of;
using seq_test::locals_of;

TEST(SeqCodegenBlocks, LiteralTest) {
    // Blank text counts as a literal, surrounding whitespace is ignored, and the Boolean words
    // match in any letter case. The quoted form looks at the outer quotes, so a stray quote in the
    // middle, as in 'a'b', is still accepted.
    for (const char* s : {"", "   ", "TRUE", "false", "True", "-12", "0", "3.5", "-0.5", "T#5S", "t#100ms",
                          "T#1h30m", "'Done'", "''", "'a'b'", " 42 ", "\t'x'\n"}) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(_is_literal(s));
    }
    // Numbers need digits on both sides of the point and take no plus sign or exponent. A duration
    // needs whole-number parts, and a quoted text may not span lines. The last entry is split in
    // two because a hex escape runs on as long as hex digits follow, and the A would otherwise be
    // swallowed by it.
    for (const char* s : {"Motor", "1.", ".5", "+1", "1e3", "T#1.5S", "T#", "16#FF", "DT#1970-01-01-00:00:00",
                          "'a\nb'", "TRUEX", "'open", "- 1", "Motor.Q", "\xc5\xbf" "ALSE"}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(_is_literal(s));
    }
}

TEST(SeqCodegenBlocks, SequenceAndTagIdentifiers) {
    // Each character that cannot stand in an identifier becomes one underscore, counted per
    // character and not per byte: the two accented letters in the seventh entry take four bytes
    // but give two underscores. A leading digit gets the prefix S_, and an empty name falls back
    // to Seq.
    const std::vector<std::pair<const char*, const char*>> names{
        {"", "Seq"},        {"Fill Tank #2", "Fill_Tank__2"}, {"2nd Line", "S_2nd_Line"}, {"_Mix", "_Mix"},
        {" Mix ", "_Mix_"}, {"Seq.1", "Seq_1"},               {"Gr\xc3\xb6\xc3\x9f" "e", "Gr__e"},
        {"Fill", "Fill"},   {"9", "S_9"},                     {"#", "_"}};
    for (const auto& [in, out] : names) {
        SCOPED_TRACE(in);
        EXPECT_EQ(_sanitize_name(in), out);
    }
    // A dot becomes two underscores, and other foreign characters become one each. An index of
    // plain digits at the end loses its closing bracket, so Valve[3] gives Valve_3. Elsewhere both
    // brackets count: in Arr[3].X the closing bracket adds one underscore and the dot two, giving
    // Arr_3___X. A leading digit is left alone here; the local name map adds its own prefix.
    const std::vector<std::pair<const char*, const char*>> tags{
        {"Motor_Run", "Motor_Run"},
        {"Outputs.Valve_Chamb_Evac", "Outputs__Valve_Chamb_Evac"},
        {"Valve[3]", "Valve_3"},
        {"Tank.Level[10]", "Tank__Level_10"},
        {"Arr[3].X", "Arr_3___X"},
        {"Prog:Tag", "Prog_Tag"},
        {"Valve [3]", "Valve__3"},
        {"X[ 3 ]", "X__3__"},
        {"1stTag", "1stTag"},
        {"", ""},
        {"A[1][2]", "A_1__2"},
        {"[7]", "_7"},
        {"A[3]\n", "A_3_"},
        {"P[]", "P__"},
        {"\xc3\xa9t\xc3\xa9[2]", "_t__2"}};
    for (const auto& [in, out] : tags) {
        SCOPED_TRACE(in);
        EXPECT_EQ(_sanitize_tag_name(in), out);
    }
    // Different tags can end up with the same identifier, so this result is not unique by itself.
    // _build_local_name_map has to settle such clashes.
    EXPECT_EQ(_sanitize_tag_name("A.B"), _sanitize_tag_name("A__B"));
}

TEST(SeqCodegenBlocks, IndirectReferences) {
    using Ref = std::optional<std::pair<std::string, std::string>>;
    // A reference is split at its last bracket pair, so A[B][Idx] gives base A[B] and index Idx.
    // The index must be a name: plain digits, expressions and nested brackets yield nothing, as
    // does a missing base or text after the bracket. Spaces around both parts are dropped.
    const std::vector<std::pair<const char*, Ref>> cases{
        {"Pump[Sel]", Ref{{"Pump", "Sel"}}},
        {"  Pump [ Sel ]  ", Ref{{"Pump", "Sel"}}},
        {"Pump[Prog:Sel.Idx]", Ref{{"Pump", "Prog:Sel.Idx"}}},
        {"A[B][Idx]", Ref{{"A[B]", "Idx"}}},
        {"Tank.Level[_i]", Ref{{"Tank.Level", "_i"}}},
        {"Pump[3]", std::nullopt},
        {"Pump[Sel", std::nullopt},
        {"Pump[Sel]x", std::nullopt},
        {"[Sel]", std::nullopt},
        {"Pump[Idx+1]", std::nullopt},
        {"Base[Idx[2]]", std::nullopt},
        {"", std::nullopt},
        {"Pump", std::nullopt}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(_indirect_ref(in), out);
    }
}

TEST(SeqCodegenBlocks, SecondsToMilliseconds) {
    // Null and empty text mean zero, and negative times are clamped to zero, even -1e300, which
    // would otherwise be out of range. Exact halves go to the even neighbour: 0.0025 s is 2.5 ms
    // and gives 2, while 0.0035 s is 3.5 ms and gives 4.
    const std::vector<std::pair<Json, std::int64_t>> cases{
        {Json(), 0},        {0, 0},           {"", 0},       {1.5, 1500},  {"2.25", 2250},     {" 2.25 ", 2250},
        {0.1, 100},         {-3, 0},          {86400, 86400000}, {0.0005, 0}, {0.0006, 1},    {0.0004, 0},
        {0.0025, 2},        {0.0035, 4},      {"-0.5", 0},   {true, 1000}, {100000, 100000000}, {-1e300, 0}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.dump());
        EXPECT_EQ(_ms(in), out);
    }
    // The limit comes from the 64-bit millisecond result: 9.3e15 s would be 9.3e18 ms, just above
    // the largest value of about 9.22e18. The message shows the value in seconds, and a negative
    // NaN is printed without its sign.
    const std::vector<std::pair<Json, const char*>> bad{{1e300, "time of 1e+300 seconds is out of range"},
                                                         {9.3e15, "time of 9300000000000000.0 seconds is out of range"},
                                                         {"inf", "time of inf seconds is not a finite number"},
                                                         {"-nan", "time of nan seconds is not a finite number"}};
    for (const auto& [in, message] : bad) {
        SCOPED_TRACE(in.dump());
        try {
            // Returning normally is a failure too, so the next line records one. An exception of
            // another type is not caught here and fails the test as well.
            _ms(in);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Input that is no number at all raises a different exception type from a number that is out
    // of range, so callers can tell the two apart.
    EXPECT_THROW(_ms(Json("5 s")), std::invalid_argument);
    EXPECT_THROW(_ms(Json::array()), std::invalid_argument);
}

TEST(SeqCodegenBlocks, DescriptionsAndStringBodies) {
    // The description wins if anything is left after trimming, then the name, then the step
    // number. Blank text counts as absent at both of the first two stages.
    EXPECT_EQ(_step_desc_text(Json{{"description", "  Fill tank  "}, {"name", "Fill"}}), "Fill tank");
    EXPECT_EQ(_step_desc_text(Json{{"description", "   "}, {"name", "Mixing"}}), "Mixing");
    EXPECT_EQ(_step_desc_text(Json{{"description", ""}, {"name", ""}, {"step_number", 3}}), "Step 3");
    EXPECT_EQ(_step_desc_text(Json{{"name", "  "}, {"step_number", 7}}), "Step 7");
    // Unlike the description, a name that is not blank is returned with its spaces intact.
    EXPECT_EQ(_step_desc_text(Json{{"name", " Mix "}}), " Mix ");
    // With neither text nor a step number there is nothing to fall back on, so the call throws
    // instead of inventing a label.
    EXPECT_THROW(_step_desc_text(Json{{"name", ""}}), std::invalid_argument);

    // Quotes are doubled so that they cannot end the ST string. Carriage return and line feed each
    // turn into one space, which is why a Windows line end leaves two. Dollar signs and non-ASCII
    // bytes pass through unchanged.
    EXPECT_EQ(_esc_st_string("Valve 'A' open"), "Valve ''A'' open");
    EXPECT_EQ(_esc_st_string("one\r\ntwo"), "one  two");
    EXPECT_EQ(_esc_st_string(""), "");
    EXPECT_EQ(_esc_st_string("caf\xc3\xa9 $N"), "caf\xc3\xa9 $N");
    // The parser has to see one string here: neither the quotes nor the comment marks inside it
    // may end the literal or start a comment.
    expect_statements_parse("Desc := '" + _esc_st_string("It's 'done'\r\n(* next *) // ok") + "';");
}

TEST(SeqCodegenBlocks, LocalNameMap) {
    struct Case {
        std::vector<std::string> tags;
        std::vector<std::string> locals;
    };
    // Clashes are settled in input order: the first tag keeps the plain name and a later one gets
    // a number. In the fourth case A__B has already taken A__B_2, so the tag that is really called
    // A__B_2 becomes A__B_2_2. Names that differ in letter case are distinct, and a result that is
    // empty or starts with a digit gets the prefix T_.
    const std::vector<Case> cases{
        {{"A.B", "A__B"}, {"A__B", "A__B_2"}},
        {{"A__B", "A.B"}, {"A__B", "A__B_2"}},
        {{"A.B", "A__B", "A[B]"}, {"A__B", "A__B_2", "A_B_"}},
        {{"A.B", "A__B", "A_B", "A__B_2"}, {"A__B", "A__B_2", "A_B", "A__B_2_2"}},
        {{"Motor", "MOTOR"}, {"Motor", "MOTOR"}},
        {{"Motor_Run", "Outputs.Valve_Chamb_Evac", "Recipe[3]", "Dev:Speed"},
         {"Motor_Run", "Outputs__Valve_Chamb_Evac", "Recipe_3", "Dev_Speed"}},
        {{"1st_Pump", "2", "%MW10", ""}, {"T_1st_Pump", "T_2", "_MW10", "T_"}},
        {{"X y", "X.y", "X:y"}, {"X_y", "X__y", "X_y_2"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(join_lines(c.tags));
        const LocalNameMap m = _build_local_name_map(c.tags);
        ASSERT_EQ(m.size(), c.tags.size());
        std::size_t i = 0;
        // Iterating the map must give the tags in the order they were passed in, since each pair
        // is compared with the expected list by position.
        for (const auto& [tag, local] : m) {
            EXPECT_EQ(tag, c.tags[i]);
            EXPECT_EQ(local, c.locals[i]);
            ++i;
        }
    }
}

TEST(SeqCodegenBlocks, LocalNamesAvoidTheRoutinesOwnVariables) {
    // These names count as taken before the first tag is mapped, so Fill Step has to move on to
    // Fill_Step_2. Fill.Timer is not affected, because its dot gives two underscores.
    const NameSet internal{"Fill_Step", "Fill_Timer"};
    const LocalNameMap m =
        _build_local_name_map({"Fill Step", "Fill.Timer", "Fill_Idx_Level_1", "Fill_Idx", "fill_step"}, internal,
                              "Fill_Idx_");
    EXPECT_EQ(m.at("Fill Step"), "Fill_Step_2");
    EXPECT_EQ(m.at("Fill.Timer"), "Fill__Timer");
    // The prefix Fill_Idx_ is reserved as a whole, because TempAllocator("Fill") hands out names
    // such as Fill_Idx_Level_1. A tag that starts with it gets T_ in front, while Fill_Idx,
    // without the last underscore, stays as it is.
    EXPECT_EQ(m.at("Fill_Idx_Level_1"), "T_Fill_Idx_Level_1");
    EXPECT_EQ(m.at("Fill_Idx"), "Fill_Idx");
    EXPECT_EQ(m.at("fill_step"), "fill_step");
    // Without the routine's names the same tag takes the register's name.
    EXPECT_EQ(_build_local_name_map({"Fill Step"}).at("Fill Step"), "Fill_Step");
}

TEST(SeqCodegenBlocks, TokenResolution) {
    LocalNameMap m;
    // Literals are put in the map on purpose, to show that _local recognises a literal before it
    // looks anything up and never replaces one.
    for (const char* lit : {"", "TRUE", "-0.5", "T#250MS", "'Done'"}) m.set(lit, "Mapped");
    m.set("Motor", "Motor_2");
    for (const char* lit : {"", "  ", "TRUE", "-0.5", "T#250MS", "'Done'"}) EXPECT_EQ(_local(lit, m), lit);
    EXPECT_EQ(_local("Motor", m), "Motor_2");
    EXPECT_EQ(_local(" Motor", m), " Motor");  // exact lookup
    // A name without an entry comes back unchanged, which lets function names pass through.
    EXPECT_EQ(_local("ABS", m), "ABS");
}

TEST(SeqCodegenBlocks, ScratchVariables) {
    TempAllocator alloc("Fill");
    // One counter serves all bases of an allocator, so the number goes on from 1 to 2 when the
    // base changes from Recipe.Temp to Level. That keeps names unique even for a repeated base.
    EXPECT_EQ(alloc.new_name("Recipe.Temp", "REAL"), "Fill_Idx_Recipe__Temp_1");
    EXPECT_EQ(alloc.new_name("Level", "DINT"), "Fill_Idx_Level_2");
    EXPECT_EQ(alloc.new_name("Level", "DINT"), "Fill_Idx_Level_3");
    const std::vector<std::pair<std::string, std::string>> decls{
        {"Fill_Idx_Recipe__Temp_1", "REAL"}, {"Fill_Idx_Level_2", "DINT"}, {"Fill_Idx_Level_3", "DINT"}};
    // The declarations are kept in the order of allocation, each with its type, ready for the
    // routine to declare.
    EXPECT_EQ(alloc.decls, decls);
}

TEST(SeqCodegenBlocks, ReadDispatch) {
    // The elements are listed as 2, 0, 1 on purpose: the branches must still come out in ascending
    // order. Tank_Sel has no index and forms no group.
    const auto known = known_of({{"Level[2]", "REAL"}, {"Level[0]", "REAL"}, {"Level[1]", "REAL"}, {"Tank_Sel", "INT"}});
    const ArrayGroups groups = _array_groups_from_tags(known);
    const LocalNameMap locals = locals_of({"Tank_Sel", "Level[0]", "Level[1]", "Level[2]"});
    TempAllocator alloc("Fill");
    // The first result replaces the reference in the expression. The second is the code that fills
    // the scratch variable, so it has to run before that expression. Its ELSE branch gives the
    // variable a defined value when the selector matches no element.
    const auto [value, pre] = _resolve_read("Level[Tank_Sel]", locals, groups, known, alloc);
    EXPECT_EQ(value, "Fill_Idx_Level_1");
    EXPECT_EQ(join_lines(pre),
              "CASE Tank_Sel OF\n"
              "    0: Fill_Idx_Level_1 := Level_0;\n"
              "    1: Fill_Idx_Level_1 := Level_1;\n"
              "    2: Fill_Idx_Level_1 := Level_2;\n"
              "    ELSE\n"
              "        Fill_Idx_Level_1 := 0.0;\n"
              "END_CASE;");
    ASSERT_EQ(alloc.decls.size(), 1u);
    EXPECT_EQ(alloc.decls[0].second, "REAL");
    // A second read of the same reference gets its own scratch variable and dispatch.
    const auto again = _resolve_read(" Level [ Tank_Sel ] ", locals, groups, known, alloc);
    EXPECT_EQ(again.first, "Fill_Idx_Level_2");
    // Three branches plus CASE, ELSE, the fallback assignment and END_CASE make seven lines.
    EXPECT_EQ(again.second.size(), 7u);
    expect_statements_parse(join_lines(pre) + "\n" + join_lines(again.second));
}

TEST(SeqCodegenBlocks, ElementTypesAndDefaults) {
    struct Case {
        const char* type;  // of the lowest element; nullptr when unknown
        const char* scratch_type;
        const char* fallback;
    };
    for (const Case& c : std::vector<Case>{{"STRING", "STRING", "''"},
                                           {"TIME", "TIME", "T#0MS"},
                                           {"SINT", "SINT", "FALSE"},
                                           {"DINT", "DINT", "0"},
                                           {"DATE_TIME", "DATE_TIME", "DT#1970-01-01-00:00:00"},
                                           {"Recipe_UDT", "Recipe_UDT", "FALSE"},
                                           {nullptr, "BOOL", "FALSE"}}) {
        SCOPED_TRACE(c.scratch_type);
        KnownTags known;
        // Without a type for G[1] the scratch variable becomes BOOL, although G[5] is known to be
        // REAL.
        if (c.type) known.set("G[1]", c.type);
        known.set("G[5]", "REAL");  // only the lowest element decides
        ArrayGroups groups;
        groups.set("G", {"1", "5"});
        const LocalNameMap locals = locals_of({"I", "G[1]", "G[5]"});
        TempAllocator alloc("S");
        const auto [value, pre] = _resolve_read("G[I]", locals, groups, known, alloc);
        EXPECT_EQ(alloc.decls.at(0).second, c.scratch_type);
        EXPECT_EQ(pre.at(4), "        " + value + " := " + c.fallback + ";");
    }
}

TEST(SeqCodegenBlocks, WriteDispatchAndSingleElementGroups) {
    ArrayGroups groups;
    groups.set("Arr", {"4"});
    const LocalNameMap locals = locals_of({"Sel", "Arr[4]"});
    const KnownTags known;
    // A write dispatch has no ELSE, so a selector outside the group writes nothing. A group with a
    // single element still gets a CASE, since the selector may hold some other value.
    EXPECT_EQ(join_lines(_array_write_case("Arr", "Sel", groups, locals, "X + 1")),
              "CASE Sel OF\n    4: Arr_4 := X + 1;\nEND_CASE;");
    TempAllocator alloc("S");
    const auto read = _resolve_read("Arr[Sel]", locals, groups, known, alloc);
    EXPECT_EQ(read.second.size(), 5u);
    EXPECT_EQ(read.second[1], "    4: S_Idx_Arr_1 := Arr_4;");
    // A group element the routine has no local for is an error that names it.
    ArrayGroups wider;
    // Element 5 is in the group but missing from the locals made above, so building its branch
    // must fail.
    wider.set("Arr", {"4", "5"});
    try {
        _array_write_case("Arr", "Sel", wider, locals, "1");
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("'Arr[5]'"), std::string::npos) << e.what();
    }
}

TEST(SeqCodegenBlocks, OperandsOutsideGroups) {
    const LocalNameMap locals = locals_of({"Tank.Level", "Pump[3]"});
    const ArrayGroups groups;
    const KnownTags known;
    TempAllocator alloc("S");
    // Without a group for its base, an indirect reference passes through as written and gets no
    // preamble.
    EXPECT_EQ(_resolve_read("Valve[Sel]", locals, groups, known, alloc), Rendered("Valve[Sel]", {}));
    EXPECT_EQ(_resolve_read("Pump[3]", locals, groups, known, alloc), Rendered("Pump_3", {}));
    EXPECT_EQ(_resolve_read(" Tank.Level ", locals, groups, known, alloc), Rendered("Tank__Level", {}));
    EXPECT_EQ(_resolve_read("5", locals, groups, known, alloc), Rendered("5", {}));
    // None of these reads needed a dispatch, so no scratch variable may have been declared.
    EXPECT_TRUE(alloc.decls.empty());
}

// The preamble is checked by its line count: a dispatch over two elements takes six lines, and
// zero means that no indirect read was replaced.
struct RawCase {
    const char* raw;
    const char* text;
    std::size_t preamble_lines;
};

TEST(SeqCodegenBlocks, FreeFormSubstitution) {
    const auto known = known_of({{"Arr[0]", "DINT"}, {"Arr[1]", "DINT"}, {"Buf[0]", "REAL"}, {"Buf[1]", "REAL"}});
    const ArrayGroups groups = _array_groups_from_tags(known);
    const LocalNameMap locals =
        locals_of({"A", "B", "Sel", "Pos", "Speed", "Arr[0]", "Arr[1]", "Buf[0]", "Buf[1]", "Tank.Level", "X",
                   "Valve[3]", "Count"});
    // A complete assignment to a group element turns into a write dispatch that repeats the
    // right-hand side in each branch, line breaks included. Reads on that side are resolved first:
    // Buf[Pos] is loaded once into S_Idx_Buf_1, and both branches use that variable. An indexed
    // name without a group, such as Foo[Idx], stays as written, while the names around it are
    // still mapped.
    const std::vector<RawCase> cases{
        {"A AND NOT B", "A AND NOT B", 0},
        {"Tank.Level > 5.0", "Tank__Level > 5.0", 0},
        {"Count := Count + 1", "Count := Count + 1", 0},
        {"Arr[Sel] := Speed * 2;", "CASE Sel OF\n    0: Arr_0 := Speed * 2;\n    1: Arr_1 := Speed * 2;\nEND_CASE;", 0},
        {"Arr[ Sel ]  :=  Buf[Pos]  ;",
         "CASE Sel OF\n    0: Arr_0 := S_Idx_Buf_1;\n    1: Arr_1 := S_Idx_Buf_1;\nEND_CASE;", 6},
        {"Foo[Idx] := X;", "Foo[Idx] := X_l;", 0},
        {"msg := 'Tank.Level high';", "msg := 'Tank__Level high';", 0},
        {"IF Buf[Pos] > Valve[3] THEN A := TRUE; END_IF;", "IF S_Idx_Buf_1 > Valve_3 THEN A := TRUE; END_IF;", 6},
        {"Valve [ 3 ] := 1;", "Valve [ 3 ] := 1;", 0},
        {"Arr[Sel] := 1", "S_Idx_Arr_1 := 1", 6},
        {"Arr[Sel] := ;", "CASE Sel OF\n    0: Arr_0 := ;\n    1: Arr_1 := ;\nEND_CASE;", 0},
        {"Arr[Sel] := A +\n  B;", "CASE Sel OF\n    0: Arr_0 := A +\n  B;\n    1: Arr_1 := A +\n  B;\nEND_CASE;", 0},
        {"T#5S", "T#5S", 0},
        {"", "", 0}};
    LocalNameMap renamed = locals;
    // The local name differs from the sanitized tag here, which proves that the text is rewritten
    // through the map and not by sanitizing again.
    renamed.set("X", "X_l");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // A fresh allocator for each case restarts the scratch numbers at 1, as the expected texts
        // assume.
        TempAllocator alloc("S");
        const auto [text, pre] = _substitute_raw(c.raw, renamed, groups, known, alloc);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(pre.size(), c.preamble_lines);
    }
    // Reads gather their dispatches in text order, one scratch variable each, also when repeated.
    TempAllocator alloc("S");
    const auto [text, pre] = _substitute_raw("Buf[Pos] + Buf[Pos] > Buf[Sel]", locals, groups, known, alloc);
    EXPECT_EQ(text, "S_Idx_Buf_1 + S_Idx_Buf_2 > S_Idx_Buf_3");
    // Three reads of a group with two elements give three dispatches of six lines, so the third
    // one starts at index 12.
    ASSERT_EQ(pre.size(), 18u);
    EXPECT_EQ(pre[0], "CASE Pos OF");
    EXPECT_EQ(pre[12], "CASE Sel OF");
    EXPECT_EQ(alloc.decls.size(), 3u);
}

TEST(SeqCodegenBlocks, SubstitutedTextParses) {
    const auto known = known_of({{"Arr[0]", "DINT"}, {"Arr[1]", "DINT"}, {"Buf[0]", "REAL"}, {"Buf[2]", "REAL"}});
    const ArrayGroups groups = _array_groups_from_tags(known);
    const LocalNameMap locals =
        locals_of({"Sel", "Pos", "Speed", "Arr[0]", "Arr[1]", "Buf[0]", "Buf[2]", "Tank.Level", "Dev:Out.Run"});
    TempAllocator alloc("Mix");
    // The indexed write sits inside an IF, so its CASE has to nest there, while the dispatch for
    // Buf[Pos] goes in front of the whole statement.
    const auto [text, pre] = _substitute_raw(
        "IF Tank.Level > Buf[Pos] THEN\n    Arr[Sel] := Speed * 2;\n    Dev:Out.Run := TRUE;\nEND_IF;", locals, groups,
        known, alloc);
    // Buf[Pos] takes the single scratch variable. Arr[Sel] is a target, and its write dispatch
    // needs none.
    EXPECT_EQ(alloc.decls.size(), 1u);
    expect_statements_parse(join_lines(pre) + "\n" + text);
}

TEST(SeqCodegenBlocks, LongTextsStayOffTheStack) {
    // Long identifiers, member chains and bracket runs: the matcher keeps its backtracking on the
    // heap, so these finish (or fail with a clear error) instead of overflowing the stack.
    const std::vector<std::string> texts{std::string(200'000, 'a'), [] {
                                             std::string s = "A";
                                             for (int i = 0; i < 50'000; ++i) s += ".b";
                                             return s;
                                         }(),
                                         [] {
                                             std::string s;
                                             for (int i = 0; i < 2'000; ++i) s += "X[ Y ] := ";
                                             return s;
                                         }()};
    // This local matches no complete name in the texts, not even the long run of the same letter.
    // A scan that succeeds must therefore return its input unchanged.
    const LocalNameMap locals = locals_of({"a"});
    const ArrayGroups groups;
    const KnownTags known;
    for (const auto& t : texts) {
        TempAllocator alloc("S");
        try {
            const auto [text, pre] = _substitute_raw(t, locals, groups, known, alloc);
            EXPECT_EQ(text, t);
        } catch (const RegexLimitError& e) {
            EXPECT_NE(std::string(e.what()).find("too complex to scan"), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

TEST(StNameRules, RawTagReferencesSkipWhatIsNoTag) {
    using velquor::seqgen::raw_st_tag_refs;
    using V = std::vector<std::string>;
    // References come back in text order, without keywords, literals, comments or names followed
    // by an opening parenthesis, even after a space. An index is kept when it is written tightly
    // with plain digits: Arr[3] stays whole, but Arr[ 4 ] gives Arr. In the sixth entry $' is an
    // escaped quote, so Fake still belongs to the string. An unterminated string or comment hides
    // the rest of the text.
    const std::vector<std::pair<const char*, V>> cases{
        {"Level > 80 AND Pump.Run", {"Level", "Pump.Run"}},
        {"ABS(Diff) > 5 AND Dev1:Motor.Run AND Arr[3] AND Arr[ 4 ]", {"Diff", "Dev1:Motor.Run", "Arr[3]", "Arr"}},
        {"Timer1.ET >= T#5s AND t#1h30m < Elapsed", {"Timer1.ET", "Elapsed"}},
        {"Code = 16#FF OR Mask = 2#1010_0001 OR X > 1.5e3", {"Code", "Mask", "X"}},
        {"Stamp > DT#2024-01-31-12:00:00 AND TOD#08:30:00 < Now_Tag", {"Stamp", "Now_Tag"}},
        {"Name = 'Door open' AND Other = \"Word\" AND Q2 = 'it$'s Fake'", {"Name", "Other", "Q2"}},
        {"A (* Hidden comment *) OR B // Trailing words\nOR C", {"A", "B", "C"}},
        {"NOT Stop AND TRUE AND REAL_TO_INT(Speed) > INT#5", {"Stop", "Speed"}},
        {"Limit > MAX (Left, Right)", {"Limit", "Left", "Right"}},  // named like functions, not called
        {"Open 'unterminated", {"Open"}},
        {"X (* unterminated", {"X"}},
        {"", {}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(raw_st_tag_refs(text), want);
    }
}

}  // namespace
