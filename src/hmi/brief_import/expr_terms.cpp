// A structured condition's two outward forms: one line of ST text and the Sequence Designer's
// term rows.
#include "hmi/brief_import/expr.h"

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

Json simple_row(const std::string& tag1, const std::string& opr, const std::string& tag2) {
    return Json{{"tag1", tag1}, {"opr", opr}, {"tag2", tag2}};
}

// The row with its join as the first key.
Json joined(const std::string& join, const Json& row) {
    Json out = Json::object();
    out["join"] = join;
    for (const auto& [k, v] : row.items()) out[k] = v;
    return out;
}

}  // namespace

std::string _render(const ConditionNode& n) {
    switch (n.kind) {
    case Kind::op: return n.text;
    case Kind::cmp: return _render(*n.left) + " " + n.text + " " + _render(*n.right);
    case Kind::not_:
        // NOT binds tighter in ST than in the brief's grammar, so anything but an operand or a
        // bracketed group is bracketed to negate what the brief negates.
        if (n.inner->kind == Kind::op || n.inner->kind == Kind::paren) return "NOT " + _render(*n.inner);
        return "NOT (" + _render(*n.inner) + ")";
    case Kind::paren: return "(" + _render(*n.inner) + ")";
    case Kind::chain: {
        std::string out = _render(*n.first);
        for (const auto& [join, node] : n.rest) out += " " + join + " " + _render(*node);
        return out;
    }
    }
    return {};
}

std::optional<Json> _simple_term(const ConditionNode& n) {
    switch (n.kind) {
    case Kind::op:
        if ((n.type == "BOOL" || n.type == "?") && n.text != "TRUE" && n.text != "FALSE")
            return simple_row(n.text, "=", "1");
        return std::nullopt;
    case Kind::cmp: return simple_row(n.left->text, n.text, n.right->text);
    case Kind::not_: {
        const auto inner = _simple_term(*n.inner);
        if (!inner) return std::nullopt;
        const auto key = [&](const char* k) { return inner->at(k).get<std::string>(); };
        if (n.inner->kind == Kind::op) return simple_row(key("tag1"), "=", "0");
        if (n.inner->kind == Kind::cmp) return simple_row(key("tag1"), invert(key("opr")), key("tag2"));
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

Json _to_terms(const ConditionNode& tree) {
    for (const auto& pair : tree.rest)
        if (pair.first == "XOR") return Json::array({Json{{"raw_st", _render(tree)}}});
    if (tree.rest.empty() && tree.first->kind == Kind::paren) return _to_terms(*tree.first->inner);
    const auto row_of = [](const ConditionNode& n) {
        if (auto row = _simple_term(n)) return std::move(*row);
        return Json{{"raw_st", _render(n)}};
    };
    Json rows = Json::array();
    rows.push_back(row_of(*tree.first));
    for (const auto& [join, node] : tree.rest) rows.push_back(joined(join, row_of(*node)));
    return rows;
}

}  // namespace velquor::brief
