#include "logic/st/st_ast.h"

#include <algorithm>

#include "core/py_number.h"

namespace velquor::logic {

ArgMap::ArgMap(std::initializer_list<value_type> entries) {
    for (const auto& [name, value] : entries) set(name, value);
}

void ArgMap::set(std::string name, Expr value) {
    if (Expr* existing = find(name)) {
        *existing = std::move(value);
        return;
    }
    _entries.emplace_back(std::move(name), std::move(value));
}

const Expr* ArgMap::find(std::string_view name) const {
    for (const auto& entry : _entries)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

Expr* ArgMap::find(std::string_view name) {
    for (auto& entry : _entries)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

bool operator==(const ArgMap& a, const ArgMap& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const ArgMap::value_type& entry) {
        const Expr* other = b.find(entry.first);
        return other && *other == entry.second;
    });
}

namespace {

// Python's repr of a str: single quotes unless the text holds a single quote and no double
// quote; backslash, quote and control characters escaped; other characters kept.
void put_text(std::string& out, std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    out += quote;
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
}

struct Printer {
    std::string& out;

    void put(std::string_view s) { out += s; }
    void put(const char* s) { out += s; }
    void put(std::int64_t v) { out += std::to_string(v); }
    void put(int v) { out += std::to_string(v); }
    void put(bool v) { out += v ? "True" : "False"; }
    void put(double v) { out += py_float_repr(v); }
    void text(std::string_view s) { put_text(out, s); }

    template <class T>
    void field(std::string_view name, const T& value, bool first = false) {
        if (!first) out += ", ";
        out += name;
        out += '=';
        value_of(value);
    }
    void text_field(std::string_view name, const std::string& value, bool first = false) {
        if (!first) out += ", ";
        out += name;
        out += '=';
        text(value);
    }

    // Field values.
    void value_of(std::int64_t v) { put(v); }
    void value_of(int v) { put(v); }
    void value_of(bool v) { put(v); }
    void value_of(const std::string& v) { text(v); }
    template <class T>
    void value_of(const Box<T>& box) { node(*box); }
    template <class T>
    void value_of(const std::optional<T>& v) {
        if (v) node(*v);
        else out += "None";
    }
    template <class T>
    void value_of(const std::vector<T>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out += ", ";
            node(list[i]);
        }
        out += ']';
    }
    void value_of(const ArgMap& map) {
        out += '{';
        bool first = true;
        for (const auto& [name, value] : map) {
            if (!first) out += ", ";
            first = false;
            text(name);
            out += ": ";
            node(value);
        }
        out += '}';
    }
    template <class T>
    void value_of(const T& v) { node(v); }

    template <class... T>
    void node(const std::variant<T...>& v) { std::visit([&](const auto& n) { this->node(n); }, v); }
    void node(const CaseLabel& label) {
        if (const auto* i = std::get_if<std::int64_t>(&label)) put(*i);
        else put(std::get<bool>(label));
    }
    void node(const std::variant<std::int64_t, double>& number) {
        if (const auto* i = std::get_if<std::int64_t>(&number)) put(*i);
        else put(std::get<double>(number));
    }

    void node(const ScalarType& n) { put("ScalarType("); text_field("name", n.name, true); put(")"); }
    void node(const ArrayType& n) {
        put("ArrayType(");
        field("lower", n.lower, true);
        field("upper", n.upper);
        field("element_type", n.element_type);
        put(")");
    }
    void node(const NamedType& n) { put("NamedType("); text_field("name", n.name, true); put(")"); }
    void node(const NumberLit& n) {
        put("NumberLit(value=");
        node(n.value);
        put(")");
    }
    void node(const StringLit& n) { put("StringLit("); text_field("value", n.value, true); put(")"); }
    void node(const BoolLit& n) { put("BoolLit("); field("value", n.value, true); put(")"); }
    void node(const TimeLit& n) { put("TimeLit("); field("millis", n.millis, true); put(")"); }
    void node(const MemberTrailer& n) { put("MemberTrailer("); text_field("name", n.name, true); put(")"); }
    void node(const IndexTrailer& n) { put("IndexTrailer("); field("index_expr", n.index_expr, true); put(")"); }
    void node(const VarRef& n) {
        put("VarRef(");
        text_field("name", n.name, true);
        field("trailers", n.trailers);
        put(")");
    }
    void node(const UnaryOp& n) {
        put("UnaryOp(");
        text_field("op", n.op, true);
        field("operand", n.operand);
        put(")");
    }
    void node(const BinOp& n) {
        put("BinOp(");
        text_field("op", n.op, true);
        field("left", n.left);
        field("right", n.right);
        put(")");
    }
    void node(const FuncCall& n) {
        put("FuncCall(");
        text_field("name", n.name, true);
        field("args", n.args);
        put(")");
    }
    void node(const VarDecl& n) {
        put("VarDecl(");
        text_field("name", n.name, true);
        field("type_spec", n.type_spec);
        field("init", n.init);
        field("line", n.line);
        put(")");
    }
    void node(const UdtDecl& n) {
        put("UdtDecl(");
        text_field("name", n.name, true);
        field("members", n.members);
        put(")");
    }
    void node(const Assign& n) {
        put("Assign(");
        field("target", n.target, true);
        field("value", n.value);
        field("line", n.line);
        put(")");
    }
    void node(const ConditionBlock& n) {
        put("ConditionBlock(");
        field("condition", n.condition, true);
        field("body", n.body);
        put(")");
    }
    void node(const IfStmt& n) {
        put("IfStmt(");
        field("branches", n.branches, true);
        field("else_body", n.else_body);
        field("line", n.line);
        put(")");
    }
    void node(const CaseBranch& n) {
        put("CaseBranch(");
        field("labels", n.labels, true);
        field("body", n.body);
        put(")");
    }
    void node(const CaseStmt& n) {
        put("CaseStmt(");
        field("selector", n.selector, true);
        field("branches", n.branches);
        field("else_body", n.else_body);
        field("line", n.line);
        put(")");
    }
    void node(const ForStmt& n) {
        put("ForStmt(");
        text_field("var_name", n.var_name, true);
        field("start", n.start);
        field("stop", n.stop);
        field("step", n.step);
        field("body", n.body);
        field("line", n.line);
        put(")");
    }
    void node(const WhileStmt& n) {
        put("WhileStmt(");
        field("condition", n.condition, true);
        field("body", n.body);
        field("line", n.line);
        put(")");
    }
    void node(const RepeatStmt& n) {
        put("RepeatStmt(");
        field("body", n.body, true);
        field("condition", n.condition);
        field("line", n.line);
        put(")");
    }
    void node(const FbCallStmt& n) {
        put("FbCallStmt(");
        text_field("instance_name", n.instance_name, true);
        field("args", n.args);
        field("line", n.line);
        if (!n.trailers.empty()) field("trailers", n.trailers);
        put(")");
    }
    void node(const CallStmt& n) {
        put("CallStmt(");
        text_field("routine_name", n.routine_name, true);
        field("line", n.line);
        put(")");
    }
    void node(const ReturnStmt& n) { put("ReturnStmt("); field("line", n.line, true); put(")"); }
    void node(const ExitStmt& n) { put("ExitStmt("); field("line", n.line, true); put(")"); }
    void node(const RoutineAst& n) {
        put("RoutineAst(");
        field("var_input", n.var_input, true);
        field("var_output", n.var_output);
        field("var_inout", n.var_inout);
        field("var_local", n.var_local);
        field("body", n.body);
        put(")");
    }
    void node(const FunctionBlockAst& n) {
        put("FunctionBlockAst(");
        text_field("name", n.name, true);
        field("var_input", n.var_input);
        field("var_output", n.var_output);
        field("var_local", n.var_local);
        field("body", n.body);
        put(")");
    }
};

template <class T>
std::string print(const T& node) {
    std::string out;
    Printer{out}.node(node);
    return out;
}

}  // namespace

#define VELQUOR_ST_TO_STRING(T) \
    std::string to_string(const T& node) { return print(node); }

VELQUOR_ST_TO_STRING(ScalarType)
VELQUOR_ST_TO_STRING(ArrayType)
VELQUOR_ST_TO_STRING(NamedType)
VELQUOR_ST_TO_STRING(TypeSpec)
VELQUOR_ST_TO_STRING(NumberLit)
VELQUOR_ST_TO_STRING(StringLit)
VELQUOR_ST_TO_STRING(BoolLit)
VELQUOR_ST_TO_STRING(TimeLit)
VELQUOR_ST_TO_STRING(MemberTrailer)
VELQUOR_ST_TO_STRING(IndexTrailer)
VELQUOR_ST_TO_STRING(Trailer)
VELQUOR_ST_TO_STRING(VarRef)
VELQUOR_ST_TO_STRING(UnaryOp)
VELQUOR_ST_TO_STRING(BinOp)
VELQUOR_ST_TO_STRING(FuncCall)
VELQUOR_ST_TO_STRING(Expr)
VELQUOR_ST_TO_STRING(VarDecl)
VELQUOR_ST_TO_STRING(UdtDecl)
VELQUOR_ST_TO_STRING(Assign)
VELQUOR_ST_TO_STRING(ConditionBlock)
VELQUOR_ST_TO_STRING(IfStmt)
VELQUOR_ST_TO_STRING(CaseBranch)
VELQUOR_ST_TO_STRING(CaseStmt)
VELQUOR_ST_TO_STRING(ForStmt)
VELQUOR_ST_TO_STRING(WhileStmt)
VELQUOR_ST_TO_STRING(RepeatStmt)
VELQUOR_ST_TO_STRING(FbCallStmt)
VELQUOR_ST_TO_STRING(CallStmt)
VELQUOR_ST_TO_STRING(ReturnStmt)
VELQUOR_ST_TO_STRING(ExitStmt)
VELQUOR_ST_TO_STRING(Stmt)
VELQUOR_ST_TO_STRING(RoutineAst)
VELQUOR_ST_TO_STRING(FunctionBlockAst)

#undef VELQUOR_ST_TO_STRING

}  // namespace velquor::logic
