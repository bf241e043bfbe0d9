#pragma once
// A compact printed form of ST syntax trees for test tables: prefix notation for operators,
// statements prefixed by their line.
//
//   3:(:= x (+ x 1))          Assign on line 3
//   (NEG a) (NOT a) (OR a b)  UnaryOp / BinOp
//   LIMIT(0, i, 40)           FuncCall
//   a.b[i].c                  VarRef with trailers
//   5  5.0  'txt'  TRUE  T#5000ms   NumberLit (integer / real), StringLit, BoolLit, TimeLit
//   INT  <TON>  ARRAY[1..10] OF INT   ScalarType, NamedType, ArrayType
//   x:INT:=5@2                VarDecl (with "@line" when the line is not 0)
#include <string>
#include <variant>

#include "core/py_number.h"
#include "logic/st/st_ast.h"

namespace st_test {

using namespace velquor::logic;

inline std::string compact(const Expr& e);
inline std::string compact(const Stmt& s);

inline std::string compact(const TypeSpec& t) {
    if (const auto* s = std::get_if<ScalarType>(&t)) return s->name;
    if (const auto* n = std::get_if<NamedType>(&t)) return "<" + n->name + ">";
    const auto& a = std::get<ArrayType>(t);
    return "ARRAY[" + std::to_string(a.lower) + ".." + std::to_string(a.upper) + "] OF " + compact(*a.element_type);
}

inline std::string compact_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "'";
}

inline std::string compact(const VarRef& r) {
    std::string out = r.name;
    for (const auto& t : r.trailers) {
        if (const auto* m = std::get_if<MemberTrailer>(&t)) out += "." + m->name;
        else out += "[" + compact(*std::get<IndexTrailer>(t).index_expr) + "]";
    }
    return out;
}

inline std::string compact(const Expr& e) {
    struct V {
        std::string operator()(const NumberLit& n) const {
            if (const auto* i = std::get_if<std::int64_t>(&n.value)) return std::to_string(*i);
            return velquor::py_float_repr(std::get<double>(n.value));
        }
        std::string operator()(const StringLit& s) const { return compact_text(s.value); }
        std::string operator()(const BoolLit& b) const { return b.value ? "TRUE" : "FALSE"; }
        std::string operator()(const TimeLit& t) const { return "T#" + std::to_string(t.millis) + "ms"; }
        std::string operator()(const VarRef& r) const { return compact(r); }
        std::string operator()(const UnaryOp& u) const { return "(" + u.op + " " + compact(*u.operand) + ")"; }
        std::string operator()(const BinOp& b) const {
            return "(" + b.op + " " + compact(*b.left) + " " + compact(*b.right) + ")";
        }
        std::string operator()(const FuncCall& f) const {
            std::string out = f.name + "(";
            for (std::size_t i = 0; i < f.args.size(); ++i) out += (i ? ", " : "") + compact(f.args[i]);
            return out + ")";
        }
    };
    return std::visit(V{}, e);
}

inline std::string compact(const std::vector<Stmt>& body) {
    std::string out = "{";
    for (std::size_t i = 0; i < body.size(); ++i) out += (i ? " " : "") + compact(body[i]);
    return out + "}";
}

inline std::string compact(const Stmt& s) {
    struct V {
        std::string operator()(const Assign& a) const {
            return "(:= " + compact(a.target) + " " + compact(a.value) + ")";
        }
        std::string operator()(const IfStmt& i) const {
            std::string out = "(IF";
            for (std::size_t b = 0; b < i.branches.size(); ++b)
                out += std::string(b ? " ELSIF " : " ") + compact(i.branches[b].condition) + " " +
                       compact(i.branches[b].body);
            if (!i.else_body.empty()) out += " ELSE " + compact(i.else_body);
            return out + ")";
        }
        std::string operator()(const CaseStmt& c) const {
            std::string out = "(CASE " + compact(c.selector);
            for (const auto& b : c.branches) {
                out += " [";
                for (std::size_t l = 0; l < b.labels.size(); ++l) {
                    if (l) out += ",";
                    if (const auto* n = std::get_if<std::int64_t>(&b.labels[l])) out += std::to_string(*n);
                    else out += std::get<bool>(b.labels[l]) ? "TRUE" : "FALSE";
                }
                out += "]" + compact(b.body);
            }
            if (!c.else_body.empty()) out += " ELSE " + compact(c.else_body);
            return out + ")";
        }
        std::string operator()(const ForStmt& f) const {
            std::string out = "(FOR " + f.var_name + " " + compact(f.start) + " " + compact(f.stop);
            if (f.step) out += " BY " + compact(*f.step);
            return out + " " + compact(f.body) + ")";
        }
        std::string operator()(const WhileStmt& w) const {
            return "(WHILE " + compact(w.condition) + " " + compact(w.body) + ")";
        }
        std::string operator()(const RepeatStmt& r) const {
            return "(REPEAT " + compact(r.body) + " UNTIL " + (r.condition ? compact(*r.condition) : "None") + ")";
        }
        std::string operator()(const FbCallStmt& f) const {
            std::string out = "(FB " + f.instance_name;
            for (const auto& [name, value] : f.args) out += " " + name + "=" + compact(value);
            return out + ")";
        }
        std::string operator()(const CallStmt& c) const { return "(CALL " + c.routine_name + ")"; }
        std::string operator()(const ReturnStmt&) const { return "(RETURN)"; }
        std::string operator()(const ExitStmt&) const { return "(EXIT)"; }
    };
    const int line = std::visit([](const auto& n) { return n.line; }, s);
    return std::to_string(line) + ":" + std::visit(V{}, s);
}

inline std::string compact(const VarDecl& d) {
    std::string out = d.name + ":" + compact(d.type_spec);
    if (d.init) out += ":=" + compact(*d.init);
    if (d.line) out += "@" + std::to_string(d.line);
    return out;
}

inline std::string compact(const std::vector<VarDecl>& decls) {
    std::string out;
    for (std::size_t i = 0; i < decls.size(); ++i) out += (i ? " " : "") + compact(decls[i]);
    return out;
}

// Sections appear only when not empty: "IN[..] OUT[..] INOUT[..] VAR[..] {body}".
inline std::string compact(const RoutineAst& r) {
    std::string out;
    const auto section = [&out](const char* name, const std::vector<VarDecl>& decls) {
        if (!decls.empty()) out += std::string(out.empty() ? "" : " ") + name + "[" + compact(decls) + "]";
    };
    section("IN", r.var_input);
    section("OUT", r.var_output);
    section("INOUT", r.var_inout);
    section("VAR", r.var_local);
    if (!r.body.empty()) out += (out.empty() ? "" : " ") + compact(r.body);
    return out;
}

inline std::string compact(const FunctionBlockAst& fb) {
    std::string out = "FB " + fb.name;
    const auto section = [&out](const char* name, const std::vector<VarDecl>& decls) {
        if (!decls.empty()) out += std::string(" ") + name + "[" + compact(decls) + "]";
    };
    section("IN", fb.var_input);
    section("OUT", fb.var_output);
    section("VAR", fb.var_local);
    if (!fb.body.empty()) out += " " + compact(fb.body);
    return out;
}

inline std::string compact(const UdtDecl& u) { return "TYPE " + u.name + "{" + compact(u.members) + "}"; }

}  // namespace st_test
