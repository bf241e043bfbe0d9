// A structured condition's two outward forms: one line of ST text and the Sequence Designer's
// term rows.
#include "builder/brief/expr.h"

namespace velquor::brief {

namespace {

using Kind = ConditionNode::Kind;

const char* invert(const std::string& oper) {
    if (oper == "=") return "<>";
    if (oper == "<>") return "=";
    if (oper == "<") return ">=";
    if (oper == ">=") return "<";
    if (oper == ">") return "<=";
    return ">";  // "<="
}

// A row's map with room for its keys, filled in key order.
Json new_row(std::size_t keys, const char* join) {
    Json row = Json::object();
    auto& members = row.get_ref<Json::object_t&>();
    members.reserve(keys + (join ? 1 : 0));
    if (join) members.emplace("join", join);
    return row;
}

Json simple_row(const std::string& tag1, const std::string& opr, const std::string& tag2, const char* join = nullptr) {
    Json row = new_row(3, join);
    auto& members = row.get_ref<Json::object_t&>();
    members.emplace("tag1", tag1);
    members.emplace("opr", opr);
    members.emplace("tag2", tag2);
    return row;
}

// The simple row of a term, with its join first when it has one.
std::optional<Json> simple_term(const ConditionNode& n, const char* join) {
    switch (n.kind) {
    case Kind::op:
        if ((n.type == "BOOL" || n.type == "?") && n.text != "TRUE" && n.text != "FALSE")
            return simple_row(n.text, "=", "1", join);
        return std::nullopt;
    case Kind::cmp: return simple_row(n.left->text, n.text, n.right->text, join);
    case Kind::not_: {
        const ConditionNode& inner = *n.inner;
        // The inner term's simple row, negated.
        if (inner.kind == Kind::op && simple_term(inner, nullptr)) return simple_row(inner.text, "=", "0", join);
        if (inner.kind == Kind::cmp) return simple_row(inner.left->text, invert(inner.text), inner.right->text, join);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

void render_into(std::string& out, const ConditionNode& n) {
    switch (n.kind) {
    case Kind::op: out += n.text; return;
    case Kind::cmp:
        render_into(out, *n.left);
        out += ' ';
        out += n.text;
        out += ' ';
        render_into(out, *n.right);
        return;
    case Kind::not_:
        // NOT binds tighter in ST than in the brief's grammar, so anything but an operand or a
        // bracketed group is bracketed to negate what the brief negates.
        if (n.inner->kind == Kind::op || n.inner->kind == Kind::paren) {
            out += "NOT ";
            render_into(out, *n.inner);
        } else {
            out += "NOT (";
            render_into(out, *n.inner);
            out += ')';
        }
        return;
    case Kind::paren:
        out += '(';
        render_into(out, *n.inner);
        out += ')';
        return;
    case Kind::chain:
        render_into(out, *n.first);
        for (const auto& [join, node] : n.rest) {
            out += ' ';
            out += join;
            out += ' ';
            render_into(out, *node);
        }
        return;
    }
}

// The term's row, with its join first when it has one.
Json row_of(const ConditionNode& n, const char* join) {
    if (auto row = simple_term(n, join)) return std::move(*row);
    Json row = new_row(1, join);
    row.get_ref<Json::object_t&>().emplace("raw_st", _render(n));
    return row;
}

}  // namespace

std::string _render(const ConditionNode& n) {
    std::string out;
    out.reserve(128);
    render_into(out, n);
    return out;
}

std::optional<Json> _simple_term(const ConditionNode& n) { return simple_term(n, nullptr); }

Json _to_terms(const ConditionNode& tree) {
    for (const auto& pair : tree.rest)
        if (pair.first == "XOR") return Json::array({Json{{"raw_st", _render(tree)}}});
    if (tree.rest.empty() && tree.first->kind == Kind::paren) return _to_terms(*tree.first->inner);
    Json rows = Json::array();
    rows.get_ref<Json::array_t&>().reserve(tree.rest.size() + 1);
    rows.push_back(row_of(*tree.first, nullptr));
    for (const auto& [join, node] : tree.rest) rows.push_back(row_of(*node, join.c_str()));
    return rows;
}

}  // namespace velquor::brief
