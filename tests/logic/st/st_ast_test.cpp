// Syntax tree records: value equality, defaults, independence of copies and the printed form.
#include <gtest/gtest.h>

#include <limits>

#include "logic/st/st_ast.h"

namespace {

using namespace velquor::logic;

VarRef ref(std::string name) { return VarRef{std::move(name), {}}; }

TEST(StAst, VarDeclLineIsNotComparedButStatementLinesAre) {
    const VarDecl a{"x", ScalarType{"INT"}, std::nullopt, 3};
    const VarDecl b{"x", ScalarType{"INT"}, std::nullopt, 9};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, (VarDecl{"y", ScalarType{"INT"}, std::nullopt, 3}));
    EXPECT_NE(a, (VarDecl{"x", ScalarType{"INT"}, Expr{NumberLit{std::int64_t{1}}}, 3}));

    const Stmt s1 = Assign{ref("x"), NumberLit{std::int64_t{1}}, 3};
    const Stmt s2 = Assign{ref("x"), NumberLit{std::int64_t{1}}, 4};
    EXPECT_NE(s1, s2);
    EXPECT_NE(Stmt{ReturnStmt{1}}, Stmt{ReturnStmt{2}});
}

TEST(StAst, RecordsOfDifferentKindsAreNeverEqual) {
    EXPECT_NE(TypeSpec{ScalarType{"INT"}}, TypeSpec{NamedType{"INT"}});
    EXPECT_NE(Stmt{ReturnStmt{5}}, Stmt{ExitStmt{5}});
    // The number keeps whether it is an integer or a real.
    EXPECT_NE(Expr{NumberLit{std::int64_t{3}}}, Expr{NumberLit{3.0}});
    EXPECT_TRUE((NumberLit{std::int64_t{3}}.is_integer()));
    EXPECT_FALSE((NumberLit{3.0}.is_integer()));
    // A boolean CASE label is not the integer 1.
    EXPECT_NE(CaseLabel(std::in_place_type<bool>, true), CaseLabel(std::in_place_type<std::int64_t>, 1));
}

TEST(StAst, NestedRecordsCompareDeeply) {
    const auto make = [](const char* op, std::int64_t rhs) {
        return Expr{BinOp{op, Expr{ref("a")}, Expr{UnaryOp{"NEG", Expr{NumberLit{rhs}}}}}};
    };
    EXPECT_EQ(make("+", 1), make("+", 1));
    EXPECT_NE(make("+", 1), make("-", 1));
    EXPECT_NE(make("+", 1), make("+", 2));

    const ArrayType inner{1, 2, ScalarType{"INT"}};
    const ArrayType outer_a{0, 9, inner};
    ArrayType outer_b{0, 9, inner};
    EXPECT_EQ(outer_a, outer_b);
    std::get<ArrayType>(*outer_b.element_type).upper = 3;
    EXPECT_NE(outer_a, outer_b);
}

TEST(StAst, DefaultListsAreOwnedByEachRecord) {
    IfStmt first;
    IfStmt second;
    first.branches.push_back(ConditionBlock{BoolLit{true}, {}});
    second.branches = first.branches;
    first.else_body.push_back(ExitStmt{1});
    EXPECT_TRUE(second.else_body.empty());
    EXPECT_EQ(first.else_body.size(), 1u);

    RoutineAst r1;
    RoutineAst r2;
    r1.body.push_back(ReturnStmt{});
    EXPECT_TRUE(r2.body.empty());
}

TEST(StAst, CopiesAreDeepAndIndependent) {
    Expr original = BinOp{"*", Expr{ref("a")}, Expr{ref("b")}};
    Expr copy = original;
    std::get<VarRef>(*std::get<BinOp>(copy).left).name = "changed";
    EXPECT_EQ(std::get<VarRef>(*std::get<BinOp>(original).left).name, "a");
    EXPECT_NE(original, copy);
}

TEST(StAst, RepeatConditionDefaultsToAbsentAndForStepMayBeAbsent) {
    const RepeatStmt repeat{};
    EXPECT_FALSE(repeat.condition.has_value());
    const ForStmt loop{"i", NumberLit{std::int64_t{1}}, NumberLit{std::int64_t{10}}, std::nullopt, {}, 2};
    EXPECT_NE(to_string(loop).find("step=None"), std::string::npos);
}

TEST(StAst, FbCallArgumentsCompareAsMapsAndKeepFirstPosition) {
    const FbCallStmt a{"T1", ArgMap{{"IN", BoolLit{true}}, {"PT", TimeLit{5000}}}, 4};
    const FbCallStmt b{"T1", ArgMap{{"PT", TimeLit{5000}}, {"IN", BoolLit{true}}}, 4};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, (FbCallStmt{"T1", ArgMap{{"IN", BoolLit{true}}}, 4}));
    EXPECT_NE(a, (FbCallStmt{"T1", ArgMap{{"IN", BoolLit{false}}, {"PT", TimeLit{5000}}}, 4}));

    ArgMap map;
    map.set("IN", BoolLit{false});
    map.set("PT", TimeLit{1});
    map.set("IN", BoolLit{true});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, "IN");
    EXPECT_EQ(map.entries()[0].second, Expr{BoolLit{true}});
    EXPECT_EQ(map.find("PT"), &map.entries()[1].second);
    EXPECT_EQ(map.find("Q"), nullptr);
}

TEST(StAst, PrintedForm) {
    EXPECT_EQ(to_string(VarDecl{"x", ScalarType{"INT"}, std::nullopt, 3}),
              "VarDecl(name='x', type_spec=ScalarType(name='INT'), init=None, line=3)");
    EXPECT_EQ(to_string(Stmt{Assign{VarRef{"a", {MemberTrailer{"b"}, IndexTrailer{Expr{ref("i")}}}},
                                    BinOp{"+", Expr{NumberLit{std::int64_t{1}}}, Expr{NumberLit{2.5}}}, 7}}),
              "Assign(target=VarRef(name='a', trailers=[MemberTrailer(name='b'), "
              "IndexTrailer(index_expr=VarRef(name='i', trailers=[]))]), "
              "value=BinOp(op='+', left=NumberLit(value=1), right=NumberLit(value=2.5)), line=7)");
    EXPECT_EQ(to_string(FbCallStmt{"T1", ArgMap{{"IN", BoolLit{true}}, {"PT", TimeLit{5000}}}, 2}),
              "FbCallStmt(instance_name='T1', args={'IN': BoolLit(value=True), 'PT': TimeLit(millis=5000)}, line=2)");
    EXPECT_EQ(to_string(CaseBranch{{CaseLabel(std::in_place_type<std::int64_t>, -2),
                                    CaseLabel(std::in_place_type<bool>, false)},
                                   {}}),
              "CaseBranch(labels=[-2, False], body=[])");
    EXPECT_EQ(to_string(ArrayType{3, 12, NamedType{"Motor"}}),
              "ArrayType(lower=3, upper=12, element_type=NamedType(name='Motor'))");
    EXPECT_EQ(to_string(RoutineAst{}), "RoutineAst(var_input=[], var_output=[], var_inout=[], var_local=[], body=[])");
    EXPECT_EQ(to_string(FunctionBlockAst{"FB1", {}, {}, {}, {}}),
              "FunctionBlockAst(name='FB1', var_input=[], var_output=[], var_local=[], body=[])");
    EXPECT_EQ(to_string(UdtDecl{"T", {VarDecl{"m", ScalarType{"BOOL"}, std::nullopt, 0}}}),
              "UdtDecl(name='T', members=[VarDecl(name='m', type_spec=ScalarType(name='BOOL'), init=None, line=0)])");
    EXPECT_EQ(to_string(RepeatStmt{{ExitStmt{2}}, std::nullopt, 1}),
              "RepeatStmt(body=[ExitStmt(line=2)], condition=None, line=1)");
}

TEST(StAst, PrintedFormOfValuesFollowsPython) {
    EXPECT_EQ(to_string(NumberLit{1e-05}), "NumberLit(value=1e-05)");
    EXPECT_EQ(to_string(NumberLit{100.0}), "NumberLit(value=100.0)");
    EXPECT_EQ(to_string(NumberLit{std::numeric_limits<double>::infinity()}), "NumberLit(value=inf)");
    EXPECT_EQ(to_string(StringLit{"a\nb\\c"}), "StringLit(value='a\\nb\\\\c')");
    // Python switches to double quotes for a text with a single quote and no double quote.
    EXPECT_EQ(to_string(MemberTrailer{"it's"}), "MemberTrailer(name=\"it's\")");
    EXPECT_EQ(to_string(StringLit{"caf\xc3\xa9\t"}), "StringLit(value='caf\xc3\xa9\\t')");
}

}  // namespace
