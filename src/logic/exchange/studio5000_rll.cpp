// Ladder routines as Studio 5000 RLL rungs.
#include "logic/exchange/studio5000_export.h"

#include <set>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/st/st_parser.h"

namespace velquor::studio5000 {

namespace {

const std::string RAW_IDENT = R"([A-Za-z_][A-Za-z0-9_.\[\]:]*)";
const std::string RAW_OPERAND = RAW_IDENT + R"(|-?\d+(?:\.\d+)?)";

// A field as text: the default when missing or null, a text as itself, anything else as str().
std::string field(const Json& map, const char* key, std::string_view fallback = {}) {
    const Json& v = json_member(map, key);
    if (v.is_null()) return std::string(fallback);
    return v.is_string() ? v.get<std::string>() : value_to_text(v);
}

// The type's text as a warning shows it (None when missing).
std::string type_text(const Json& map) {
    const Json& v = json_member(map, "type");
    return v.is_null() ? std::string("None") : field(map, "type");
}

std::string storage_name(std::string_view stripped_tag) {
    std::string out = "OS_";
    std::size_t pos = 0;
    while (pos < stripped_tag.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(stripped_tag, pos, cp);
        if (n == 0) {
            out += '_';
            ++pos;
            continue;
        }
        if (cp == '_' || py_char_isalnum(cp)) out.append(stripped_tag.substr(pos, n));
        else out += '_';
        pos += n;
    }
    return out;
}

std::string compare_mnemonic(std::string_view op) {
    const auto it = _COMPARE_OP_MAP().find(op);
    return it == _COMPARE_OP_MAP().end() ? "EQU" : it->second;
}

const char* const FALSE_RUNG = "EQU(1,0)";

// An operand that rung text can hold and that names something the export can declare: a tag
// reference whose names keep the identifier rule (a member may be a bit number, an index a
// number or a tag), or, where `numbers` allows, a number. Anything else would break the rung's
// syntax or name a tag the export leaves out.
bool is_rung_operand(std::string_view text, bool numbers) {
    static const std::string ident = "[A-Za-z_][A-Za-z0-9_]*";
    static const std::string part = ident + "(?:\\[(?:[0-9]+|" + ident + ")(?:,(?:[0-9]+|" + ident + "))*\\])?";
    static const PyRegex reference(part + "(?:\\.(?:" + part + "|[0-9]+))*");
    static const PyRegex name(ident);
    static const PyRegex number("-?[0-9]+(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?");
    if (numbers && number.fullmatch(text)) return true;
    if (!reference.fullmatch(text)) return false;
    for (const PyMatch& m : name.finditer(text))
        if (!_is_valid_studio_identifier(m.str(0))) return false;
    return true;
}

// The fail-safe rendering of a contact or compare whose operand no rung text can hold.
std::string left_out_condition(std::string_view what, std::string_view operand, std::vector<std::string>& warnings) {
    warnings.push_back("Ladder: " + std::string(what) + " on " + py_repr_str(std::string(operand)) +
                       " -- not a tag name Studio 5000 accepts, so the export holds no such tag -- rendered as EQU(1,0) "
                       "(always FALSE) so this rung's output stays OFF instead of silently running with this condition "
                       "missing. Rename the tag in Velquor Studio's tag list.");
    return FALSE_RUNG;
}

bool is_edge_contact(const Json& node) {
    return node.is_object() && field(node, "type") == "contact" && _EDGE_INSTR().contains(field(node, "op", "XIC"));
}

// The BOOL that an edge contact's one-shot sets for one scan, read where the contact stands.
std::string edge_output_bit(std::string_view storage) {
    std::string base(storage.substr(0, _MAX_STUDIO_NAME_LEN - 2));
    while (!base.empty() && base.back() == '_') base.pop_back();
    return base + "_Q";
}

// Calls `visit` with every instance name slot of the rungs: edge contacts and fb_bit reads in the
// condition trees, timer, counter and motion boxes among the outputs.
template <class Visit>
void for_each_instance_slot(Json& rungs, Visit&& visit) {
    const auto walk = [&](auto&& self, Json& node, int depth) -> void {
        if (!node.is_object() || depth > 256) return;
        const std::string type = field(node, "type");
        if (is_edge_contact(node) || type == "fb_bit") {
            visit(node);
        } else if (type == "series" || type == "parallel") {
            if (Json* items = node.contains("items") ? &node["items"] : nullptr; items && items->is_array())
                for (Json& item : *items) self(self, item, depth + 1);
        }
    };
    if (!rungs.is_array()) return;
    for (Json& rung : rungs) {
        if (!rung.is_object()) continue;
        if (rung.contains("condition")) walk(walk, rung["condition"], 0);
        if (!rung.contains("outputs") || !rung["outputs"].is_array()) continue;
        for (Json& o : rung["outputs"]) {
            const std::string type = o.is_object() ? field(o, "type") : std::string();
            if (type == "timer" || type == "counter" || type == "motion") visit(o);
        }
    }
}

// The rungs with every instance named as the file writes it: a name Studio 5000 refuses is renamed
// by the tag rule, the same new name wherever the old one stands, with a warning; an edge contact
// without a name gets a storage of its own, made from its tag and unlike every other instance of
// the program (`program_instances`, which receives this routine's names): two one-shots on one
// storage bit would each see the other's update and miss the edge.
Json rungs_with_legal_instances(const Json& ladder_routine, std::string_view prefix, NameSet* program_instances,
                                std::vector<std::string>& warnings) {
    Json rungs = json_member(ladder_routine, "rungs");
    // A contact rendered fail-safe writes no one-shot, so its storage needs no name.
    const auto written_edge = [&](const Json& node) {
        return is_edge_contact(node) && is_rung_operand(strip_prefix(field(node, "tag"), prefix), false);
    };
    const auto derived = [&](const Json& node) { return written_edge(node) && field(node, "instance").empty(); };
    std::vector<std::string> names;
    for_each_instance_slot(rungs, [&](Json& node) {
        if ((!is_edge_contact(node) || written_edge(node)) && !derived(node)) names.push_back(field(node, "instance"));
    });
    NameSet taken;
    for (const std::string& n : names)
        if (!_needs_studio_rename(n)) taken.insert(n);
    std::map<std::string, std::string, std::less<>> renamed;
    for (const std::string& old_name : names) {
        if (!_needs_studio_rename(old_name) || renamed.contains(old_name)) continue;
        const std::string new_name = _make_studio_safe_name(old_name.empty() ? "Instance" : old_name, taken);
        taken.insert(new_name);
        renamed.emplace(old_name, new_name);
        warnings.push_back("Ladder: routine '" + json_text(ladder_routine, "name") + "': instance '" + old_name +
                           "' isn't a legal Studio 5000 tag name (reserved word, a character other than "
                           "letters/digits/underscores, a leading digit, consecutive/trailing underscore, or over 40 "
                           "characters) -- renamed to '" + new_name + "' throughout this routine.");
    }
    NameSet in_use = taken;
    if (program_instances) in_use.insert(program_instances->begin(), program_instances->end());
    for_each_instance_slot(rungs, [&](Json& node) {
        if (is_edge_contact(node) && !written_edge(node)) return;
        if (derived(node)) {
            const std::string base = storage_name(strip_prefix(field(node, "tag"), prefix));
            NameSet blocked = in_use;
            std::string storage = _make_studio_safe_name(base, blocked);
            while (in_use.contains(edge_output_bit(storage))) {
                blocked.insert(storage);
                storage = _make_studio_safe_name(base, blocked);
            }
            node["instance"] = storage;
        } else if (const auto it = renamed.find(field(node, "instance")); it != renamed.end()) {
            node["instance"] = it->second;
        }
        const std::string name = field(node, "instance");
        in_use.insert(name);
        if (is_edge_contact(node)) in_use.insert(edge_output_bit(name));
        if (program_instances) {
            program_instances->insert(name);
            if (is_edge_contact(node)) program_instances->insert(edge_output_bit(name));
        }
    });
    return rungs;
}

// The one-shots of the rung's edge contacts, each on a branch of its own at the start of the rung
// so that it sees its tag alone, as the edge contact does: "[XIC(tag)OSR(storage,output),XIO(tag)]".
// The branch passes power either way; the contact itself reads the output bit. Contacts of one
// rung that share a one-shot get it once: a second run would see its own storage set and clear
// the output bit before either contact reads it.
void edge_branches(const Json& node, std::string_view prefix, std::string& out, std::set<std::string>& written,
                   InstanceTagMap& instance_tags, int depth) {
    if (!node.is_object() || depth > 256) return;
    if (is_edge_contact(node)) {
        const std::string tag = strip_prefix(field(node, "tag"), prefix);
        if (!is_rung_operand(tag, false)) return;
        const std::string storage = field(node, "instance");
        const std::string output = edge_output_bit(storage);
        std::string branch = "[XIC(" + tag + ")" + _EDGE_INSTR().at(field(node, "op")) + "(" + storage + "," + output +
                             "),XIO(" + tag + ")]";
        if (!written.insert(branch).second) return;
        out += branch;
        instance_tags.insert_or_assign(storage, InstanceTag{"BOOL", Json()});
        instance_tags.insert_or_assign(output, InstanceTag{"BOOL", Json()});
        return;
    }
    const std::string type = field(node, "type");
    const Json& items = json_member(node, "items");
    if ((type == "series" || type == "parallel") && items.is_array())
        for (const Json& item : items) edge_branches(item, prefix, out, written, instance_tags, depth + 1);
}

}  // namespace

const TextTable& _COMPARE_OP_MAP() {
    static const TextTable t{{"=", "EQU"}, {"<>", "NEQ"}, {"<", "LES"}, {">", "GRT"}, {"<=", "LEQ"}, {">=", "GEQ"}};
    return t;
}

const TextTable& _EDGE_INSTR() {
    static const TextTable t{{"OSR", "OSR"}, {"OSF", "OSF"}};
    return t;
}

const PyRegex& _RAW_BARE_TAG_RE() {
    static const PyRegex re(R"(^\s*()" + RAW_IDENT + R"()\s*$)");
    return re;
}

const PyRegex& _RAW_NOT_TAG_RE() {
    static const PyRegex re(R"(^\s*NOT\s+()" + RAW_IDENT + R"()\s*$)", re_flags::IGNORECASE);
    return re;
}

const PyRegex& _RAW_COMPARE_RE() {
    static const PyRegex re(R"(^\s*(?P<tag1>)" + RAW_OPERAND + R"()\s*(?P<opr><=|>=|<>|=|<|>)\s*(?P<tag2>)" +
                            RAW_OPERAND + R"()\s*$)");
    return re;
}

std::optional<std::string> _varref_to_flat_tag_text(const logic::Expr& expr) {
    const auto* ref = std::get_if<logic::VarRef>(&expr);
    if (!ref) return std::nullopt;
    std::string out = ref->name;
    for (const auto& trailer : ref->trailers) {
        if (const auto* member = std::get_if<logic::MemberTrailer>(&trailer)) {
            out += '.';
            out += member->name;
            continue;
        }
        const auto& index = std::get<logic::IndexTrailer>(trailer);
        const auto* number = std::get_if<logic::NumberLit>(&*index.index_expr);
        if (!number || !number->is_integer()) return std::nullopt;
        out += '[' + std::to_string(std::get<std::int64_t>(number->value)) + ']';
    }
    return out;
}

std::optional<std::string> _expr_as_rll_operand(const logic::Expr& expr) {
    if (std::holds_alternative<logic::VarRef>(expr)) return _varref_to_flat_tag_text(expr);
    if (const auto* number = std::get_if<logic::NumberLit>(&expr)) {
        if (number->is_integer()) return std::to_string(std::get<std::int64_t>(number->value));
        return py_float_repr(std::get<double>(number->value));
    }
    if (const auto* b = std::get_if<logic::BoolLit>(&expr)) return std::string(b->value ? "1" : "0");
    return std::nullopt;
}

std::optional<std::string> _render_parsed_expr_as_rll(const logic::Expr& expr, std::string_view prefix) {
    if (const auto* bin = std::get_if<logic::BinOp>(&expr)) {
        if (bin->op == "AND" || bin->op == "OR") {
            const auto left = _render_parsed_expr_as_rll(*bin->left, prefix);
            if (!left) return std::nullopt;
            const auto right = _render_parsed_expr_as_rll(*bin->right, prefix);
            if (!right) return std::nullopt;
            return bin->op == "AND" ? *left + *right : "[" + *left + "," + *right + "]";
        }
        const auto mnemonic = _COMPARE_OP_MAP().find(bin->op);
        if (mnemonic == _COMPARE_OP_MAP().end()) return std::nullopt;
        const auto left = _expr_as_rll_operand(*bin->left);
        const auto right = _expr_as_rll_operand(*bin->right);
        if (!left || !right) return std::nullopt;
        const std::string a = strip_prefix(*left, prefix), b = strip_prefix(*right, prefix);
        if (!is_rung_operand(a, true) || !is_rung_operand(b, true)) return std::nullopt;
        return mnemonic->second + "(" + a + "," + b + ")";
    }
    if (const auto* unary = std::get_if<logic::UnaryOp>(&expr)) {
        if (unary->op != "NOT") return std::nullopt;
        const auto flat = _varref_to_flat_tag_text(*unary->operand);
        if (!flat || !is_rung_operand(strip_prefix(*flat, prefix), false)) return std::nullopt;
        return "XIO(" + strip_prefix(*flat, prefix) + ")";
    }
    if (std::holds_alternative<logic::VarRef>(expr)) {
        const auto flat = _varref_to_flat_tag_text(expr);
        if (!flat || !is_rung_operand(strip_prefix(*flat, prefix), false)) return std::nullopt;
        return "XIC(" + strip_prefix(*flat, prefix) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> _raw_condition_to_rll(std::string_view text, std::string_view prefix) {
    try {
        // The line break ends a trailing line comment before the closing parenthesis.
        const logic::RoutineAst ast = logic::parse_routine("IF (" + std::string(text) + "\n) THEN X := 1; END_IF;");
        if (ast.body.empty()) return std::nullopt;
        const auto* if_stmt = std::get_if<logic::IfStmt>(&ast.body.front());
        if (!if_stmt || if_stmt->branches.empty()) return std::nullopt;
        return _render_parsed_expr_as_rll(if_stmt->branches.front().condition, prefix);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::string render_raw_term(const Json& node, std::string_view prefix, std::vector<std::string>& warnings) {
    const std::string term(py_strip(utf8_decode_replacing(field(node, "text"))));
    if (const auto m = _RAW_COMPARE_RE().match(term)) {
        const std::string tag1 = strip_prefix(m->str("tag1"), prefix), tag2 = strip_prefix(m->str("tag2"), prefix);
        for (const std::string* operand : {&tag1, &tag2})
            if (!is_rung_operand(*operand, true)) return left_out_condition("a condition's Raw ST term", *operand, warnings);
        return compare_mnemonic(m->str("opr")) + "(" + tag1 + "," + tag2 + ")";
    }
    for (const auto& [re, mnemonic] : {std::pair{&_RAW_NOT_TAG_RE(), "XIO("}, std::pair{&_RAW_BARE_TAG_RE(), "XIC("}})
        if (const auto m = re->match(term)) {
            const std::string tag = strip_prefix(m->str(1), prefix);
            if (!is_rung_operand(tag, false)) return left_out_condition("a condition's Raw ST term", tag, warnings);
            return mnemonic + tag + ")";
        }
    if (auto parsed = _raw_condition_to_rll(term, prefix)) return std::move(*parsed);
    warnings.push_back("Ladder: a condition's Raw ST term (" + py_repr_str(term) +
                       ") is too complex to convert to an RLL instruction (only a bare tag, \"NOT tag\", or one "
                       "comparison convert automatically) -- rendered as EQU(1,0) (always FALSE) so this rung's output "
                       "stays OFF instead of silently running with the interlock missing. Replace with equivalent "
                       "contact/compare instructions by hand in Studio 5000, or move this rung's logic into an ST "
                       "routine instead.");
    return FALSE_RUNG;
}

}  // namespace

std::string _render_rll_condition(const Json& node, std::string_view prefix, std::vector<std::string>& warnings) {
    if (node.is_null()) return {};
    const std::string type = node.is_object() ? field(node, "type") : std::string();
    const bool typed = node.is_object() && !json_member(node, "type").is_null();
    if (typed && type == "contact") {
        const std::string op = field(node, "op", "XIC");
        const std::string tag = strip_prefix(field(node, "tag"), prefix);
        if (!is_rung_operand(tag, false)) return left_out_condition("a contact", tag, warnings);
        if (_EDGE_INSTR().contains(op)) {
            // The one-shot itself stands at the start of the rung (edge_branches).
            std::string instance = field(node, "instance");
            if (instance.empty()) instance = storage_name(tag);
            return "XIC(" + edge_output_bit(instance) + ")";
        }
        return op + "(" + tag + ")";
    }
    if (typed && type == "compare") {
        const std::string tag1 = strip_prefix(field(node, "tag1"), prefix);
        const std::string tag2 = strip_prefix(field(node, "tag2"), prefix);
        for (const std::string* operand : {&tag1, &tag2})
            if (!is_rung_operand(*operand, true)) return left_out_condition("a compare", *operand, warnings);
        return compare_mnemonic(field(node, "opr", "=")) + "(" + tag1 + "," + tag2 + ")";
    }
    if (typed && type == "fb_bit") return "XIC(" + field(node, "instance") + "." + field(node, "field", "Q") + ")";
    if (typed && type == "raw") return render_raw_term(node, prefix, warnings);
    if (typed && (type == "series" || type == "parallel")) {
        const Json& items = json_member(node, "items");
        const bool series = type == "series";
        std::string out = series ? "" : "[";
        bool first = true;
        if (items.is_array())
            for (const Json& item : items) {
                if (!series && !first) out += ',';
                out += _render_rll_condition(item, prefix, warnings);
                first = false;
            }
        if (!series) out += ']';
        return out;
    }
    warnings.push_back("Ladder: unrecognized condition node type '" + (node.is_object() ? type_text(node) : "None") +
                       "' -- rendered as EQU(1,0) (always FALSE) so this rung's output stays OFF instead of silently "
                       "running with this condition missing.");
    return FALSE_RUNG;
}

std::vector<std::string> _render_rll_outputs(const Json& outputs, std::string_view prefix,
                                             std::vector<std::string>& warnings, InstanceTagMap& instance_tags) {
    std::vector<std::string> out;
    if (!outputs.is_array()) return out;
    out.reserve(outputs.size());
    for (const Json& o : outputs) {
        const bool typed = o.is_object() && !json_member(o, "type").is_null();
        const std::string type = typed ? field(o, "type") : std::string();
        const std::string instance = field(o, "instance");
        if (typed && type == "coil") {
            const std::string tag = strip_prefix(field(o, "tag"), prefix);
            if (is_rung_operand(tag, false)) {
                out.push_back(field(o, "op", "OTE") + "(" + tag + ")");
                continue;
            }
            warnings.push_back("Ladder: a coil on " + py_repr_str(tag) +
                               " -- not a tag name Studio 5000 accepts, so the export holds no such tag -- exported as "
                               "NOP(). Rename the tag in Velquor Studio's tag list.");
            out.push_back("NOP()");
        } else if (typed && (type == "timer" || type == "counter")) {
            const bool timer = type == "timer";
            const std::string fb_type = field(o, "fb_type", timer ? "TON" : "CTU");
            instance_tags.insert_or_assign(instance, InstanceTag{fb_type, json_member(o, timer ? "preset_ms" : "preset")});
            out.push_back(fb_type + "(" + instance + ")");
        } else if (typed && type == "motion") {
            const std::string fb_type = field(o, "fb_type", "MC_Power");
            instance_tags.insert_or_assign(instance, InstanceTag{"MOTION_INSTRUCTION", Json()});
            warnings.push_back("Ladder: motion instruction '" + fb_type + "(" + instance +
                               ")' exported verbatim -- verify axis config and position/velocity/accel/decel tags by "
                               "hand in Studio 5000; this exporter does not build AXIS_CIP_DRIVE tags or the motion group.");
            out.push_back(fb_type + "(" + instance + "," + field(o, "axis_name") + ")");
        } else if (typed && type == "raw_st") {
            warnings.push_back("Ladder: a rung's raw_st output (" + py_repr_str(utf8_decode_replacing(field(o, "text"))) +
                               ") has no RLL equivalent -- exported as NOP(); move this logic into an ST routine by hand.");
            out.push_back("NOP()");
        } else {
            warnings.push_back("Ladder: unrecognized output type '" + (o.is_object() ? type_text(o) : "None") +
                               "' -- exported as NOP().");
            out.push_back("NOP()");
        }
    }
    return out;
}

RllRoutine build_rll_routine(const Json& ladder_routine, std::string_view prefix, NameSet* program_instances) {
    RllRoutine r;
    const Json rungs = rungs_with_legal_instances(ladder_routine, prefix, program_instances, r.warnings);
    std::string body;
    if (rungs.is_array()) body.reserve(rungs.size() * 120);
    const std::string lead = prefix.empty() ? std::string() : std::string(prefix) + ":";
    std::size_t i = 0;
    if (rungs.is_array())
        for (const Json& rung : rungs) {
            std::string text;
            std::set<std::string> one_shots;
            edge_branches(json_member(rung, "condition"), prefix, text, one_shots, r.instance_tags, 0);
            text += _render_rll_condition(json_member(rung, "condition"), prefix, r.warnings);
            for (const auto& o : _render_rll_outputs(json_member(rung, "outputs"), prefix, r.warnings, r.instance_tags))
                text += o;
            text += ';';
            std::string comment = field(rung, "comment");
            if (!lead.empty())
                for (std::size_t at = comment.find(lead); at != std::string::npos; at = comment.find(lead, at))
                    comment.erase(at, lead.size());
            if (i) body += '\n';
            body += "<Rung Number=\"" + std::to_string(i) + "\" Type=\"N\">";
            if (!comment.empty()) body += "<Comment>" + _cdata(comment, &r.warnings) + "</Comment>";
            body += "<Text>" + _cdata(text, &r.warnings) + "</Text></Rung>";
            ++i;
        }
    r.content = "<RLLContent>\n" + body + "\n</RLLContent>";
    return r;
}

std::string build_rll_routine_xml(std::string_view name, std::string_view rll_content_xml, std::string_view use,
                                  std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(64 + rll_content_xml.size());
    out += "<Routine";
    if (!use.empty()) out += " Use=\"" + std::string(use) + "\"";
    out += " Name=\"" + _xml_attr_escape(name, warnings) + "\" Type=\"RLL\">\n";
    out += rll_content_xml;
    out += "\n</Routine>";
    return out;
}

}  // namespace velquor::studio5000
