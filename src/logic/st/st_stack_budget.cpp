// Nesting levels of routine bodies, and of the deepest CALL chains through them.
#include "logic/st/st_stack_budget.h"

#include <algorithm>

namespace velquor::logic {

namespace {

// Each nested expression is one frame of its evaluation.
int expr_frames(const Expr& expr) {
    return std::visit(
        [](const auto& e) -> int {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, VarRef>) {
                int deepest = 0;
                for (const Trailer& t : e.trailers)
                    if (const auto* index = std::get_if<IndexTrailer>(&t))
                        deepest = std::max(deepest, expr_frames(*index->index_expr));
                return 1 + deepest;
            } else if constexpr (std::is_same_v<T, UnaryOp>) {
                return 1 + expr_frames(*e.operand);
            } else if constexpr (std::is_same_v<T, BinOp>) {
                return 1 + std::max(expr_frames(*e.left), expr_frames(*e.right));
            } else if constexpr (std::is_same_v<T, FuncCall>) {
                int deepest = 0;
                for (const Expr& a : e.args) deepest = std::max(deepest, expr_frames(a));
                return 1 + deepest;
            } else {
                return 1;
            }
        },
        expr);
}

class Measure {
public:
    explicit Measure(const BlockLevels& block_levels) : _block_levels(block_levels) {}

    void body(const std::vector<Stmt>& stmts, int level) {
        for (const Stmt& s : stmts) stmt(s, level);
    }

    BodyNesting result;

private:
    void reach(int level) { result.levels = std::max(result.levels, level); }
    void expr(const Expr& e, int level) { reach(level + EXPRESSION_LEVELS * expr_frames(e)); }
    void target(const VarRef& ref, int level) {
        reach(level);
        for (const Trailer& t : ref.trailers)
            if (const auto* index = std::get_if<IndexTrailer>(&t)) expr(*index->index_expr, level);
    }

    void stmt(const Stmt& s, int level) {
        reach(level);
        std::visit(
            [&](const auto& st) {
                using T = std::decay_t<decltype(st)>;
                if constexpr (std::is_same_v<T, Assign>) {
                    expr(st.value, level);
                    target(st.target, level);
                } else if constexpr (std::is_same_v<T, IfStmt>) {
                    for (const ConditionBlock& b : st.branches) {
                        expr(b.condition, level);
                        body(b.body, level + STATEMENT_LEVELS);
                    }
                    body(st.else_body, level + STATEMENT_LEVELS);
                } else if constexpr (std::is_same_v<T, CaseStmt>) {
                    expr(st.selector, level);
                    for (const CaseBranch& b : st.branches) body(b.body, level + STATEMENT_LEVELS);
                    body(st.else_body, level + STATEMENT_LEVELS);
                } else if constexpr (std::is_same_v<T, ForStmt>) {
                    expr(st.start, level);
                    expr(st.stop, level);
                    if (st.step) expr(*st.step, level);
                    body(st.body, level + STATEMENT_LEVELS);
                } else if constexpr (std::is_same_v<T, WhileStmt>) {
                    expr(st.condition, level);
                    body(st.body, level + STATEMENT_LEVELS);
                } else if constexpr (std::is_same_v<T, RepeatStmt>) {
                    body(st.body, level + STATEMENT_LEVELS);
                    if (st.condition) expr(*st.condition, level);
                } else if constexpr (std::is_same_v<T, FbCallStmt>) {
                    for (const auto& [name, value] : st.args) expr(value, level);
                    if (_block_levels) reach(level + _block_levels(st.instance_name));
                } else if constexpr (std::is_same_v<T, CallStmt>) {
                    result.calls.emplace_back(st.routine_name, level);
                }
            },
            s);
    }

    const BlockLevels& _block_levels;
};

}  // namespace

BodyNesting measure_nesting(const std::vector<Stmt>& body, const BlockLevels& block_levels) {
    Measure m(block_levels);
    m.body(body, STATEMENT_LEVELS);
    return std::move(m.result);
}

std::map<std::string, int> deepest_runs(const std::map<std::string, BodyNesting>& routines, int max_calls) {
    // Deepest with k CALLs left, from the deepest with k - 1 left: a called body's top
    // statements run CALL_LEVELS below the CALL, where a nested body's run STATEMENT_LEVELS
    // below its statement.
    std::map<std::string, int> deepest;
    for (const auto& [name, nesting] : routines) deepest[name] = nesting.levels;
    for (int k = 1; k <= max_calls; ++k) {
        std::map<std::string, int> next;
        for (const auto& [name, nesting] : routines) {
            int d = nesting.levels;
            for (const auto& [callee, level] : nesting.calls) {
                const auto it = deepest.find(callee);
                if (it != deepest.end()) d = std::max(d, level - STATEMENT_LEVELS + CALL_LEVELS + it->second);
            }
            next[name] = d;
        }
        if (next == deepest) break;
        deepest = std::move(next);
    }
    return deepest;
}

}  // namespace velquor::logic
