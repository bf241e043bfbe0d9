/*
 * Walks a parsed routine once and gathers a warning for each variable that is neither declared nor
 * a tag and each function that find_function does not know. Statements lead to their expressions
 * and nested bodies, and expressions to their operands, arguments and index expressions. The
 * warnings come out in the order of the walk, not sorted by line.
 */
#include "logic/st/routine_name_check.h"

#include <type_traits>
#include <utility>

#include "logic/st/stdlib_functions.h"

namespace velquor::logic {

namespace {

// Meant for one routine: build it, run body on the statements, then call take once, which moves
// the warnings out. It keeps a reference to the tag set, so that set must outlive it.
class NameCheck {
public:
    NameCheck(const RoutineAst& ast, const std::set<std::string, std::less<>>& tags) : _tags(tags) {
        for (const auto* block : {&ast.var_input, &ast.var_output, &ast.var_inout, &ast.var_local})
            for (const VarDecl& d : *block) _declared.insert(d.name);
    }

    void body(const std::vector<Stmt>& stmts) {
        for (const Stmt& s : stmts) stmt(s);
    }

    std::vector<NameWarning> take() { return std::move(_out); }

private:
    void warn(int line, std::string message) {
        // The same message is kept once per line: an unknown x in "x := x + 1;" is reported once
        // there, and again if it is used on another line.
        if (_seen.insert({line, message}).second) _out.push_back({line, std::move(message)});
    }

    bool known_var(const VarRef& ref) const {
        if (_declared.count(ref.name) || _tags.count(ref.name)) return true;
        // A dotted tag ("Tank.Level") reads as a variable with members.
        std::string path = ref.name;
        // The path grows member by member and the first match is enough: with the tag
        // "Tank.Level", the reference Tank.Level.Raw passes at its first member. An index ends the
        // path.
        for (const Trailer& t : ref.trailers) {
            const auto* m = std::get_if<MemberTrailer>(&t);
            if (!m) break;
            path += "." + m->name;
            if (_tags.count(path)) return true;
        }
        return false;
    }

    void var(const VarRef& ref, int line) {
        if (!known_var(ref))
            warn(line, "'" + ref.name + "' is neither declared in this routine nor a project tag.");
        // Index expressions are checked even when the variable itself is unknown, so one statement
        // can report both names.
        for (const Trailer& t : ref.trailers)
            if (const auto* i = std::get_if<IndexTrailer>(&t)) expr(*i->index_expr, line);
    }

    // Findings carry the line of the enclosing statement, handed down through the recursion. Node
    // kinds without a branch here hold nothing that is checked.
    void expr(const Expr& e, int line) {
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, VarRef>) {
                    var(n, line);
                } else if constexpr (std::is_same_v<T, UnaryOp>) {
                    expr(*n.operand, line);
                } else if constexpr (std::is_same_v<T, BinOp>) {
                    expr(*n.left, line);
                    expr(*n.right, line);
                } else if constexpr (std::is_same_v<T, FuncCall>) {
                    if (!find_function(n.name)) warn(line, "'" + n.name + "' is no function the engine has.");
                    // Arguments are walked whether or not the function is known.
                    for (const Expr& a : n.args) expr(a, line);
                }
            },
            e);
    }

    void stmt(const Stmt& s) {
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, Assign>) {
                    var(n.target, n.line);
                    expr(n.value, n.line);
                } else if constexpr (std::is_same_v<T, IfStmt>) {
                    for (const ConditionBlock& b : n.branches) {
                        // Conditions of later branches are also reported at the IF statement's own
                        // line.
                        expr(b.condition, n.line);
                        body(b.body);
                    }
                    body(n.else_body);
                } else if constexpr (std::is_same_v<T, CaseStmt>) {
                    expr(n.selector, n.line);
                    for (const CaseBranch& b : n.branches) body(b.body);
                    body(n.else_body);
                } else if constexpr (std::is_same_v<T, ForStmt>) {
                    // The loop variable is only a name in the tree, so it is wrapped as a plain
                    // reference to get the same test as any other variable.
                    var(VarRef{n.var_name, {}}, n.line);
                    expr(n.start, n.line);
                    expr(n.stop, n.line);
                    if (n.step) expr(*n.step, n.line);
                    body(n.body);
                } else if constexpr (std::is_same_v<T, WhileStmt>) {
                    expr(n.condition, n.line);
                    body(n.body);
                } else if constexpr (std::is_same_v<T, RepeatStmt>) {
                    // The body goes first because the condition follows it in the source, which
                    // keeps the warnings in reading order.
                    body(n.body);
                    if (n.condition) expr(*n.condition, n.line);
                } else if constexpr (std::is_same_v<T, FbCallStmt>) {
                    var(VarRef{n.instance_name, n.trailers}, n.line);
                    // Only the values passed are checked; the pin names are not.
                    for (const auto& [pin, value] : n.args) expr(value, n.line);
                }
            },
            s);
    }

    const std::set<std::string, std::less<>>& _tags;
    std::set<std::string, std::less<>> _declared;
    std::set<std::pair<int, std::string>> _seen;
    std::vector<NameWarning> _out;
};

}  // namespace

std::vector<NameWarning> unknown_name_warnings(const RoutineAst& ast, const std::set<std::string, std::less<>>& tag_names) {
    NameCheck check(ast, tag_names);
    check.body(ast.body);
    return check.take();
}

}  // namespace velquor::logic
