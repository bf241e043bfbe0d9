/*
 * Turns engine values and Json into one line of text by appending to a single string. Two
 * recursive append() overloads, one per value type, share the helpers for reals, lists and
 * name/value pairs, so both kinds read alike. to_display_json() rebuilds arrays and structures as
 * Json and turns a block instance into its finished text at whatever depth it sits.
 */
#include "logic/st/logic_value_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "logic/st/st_runtime.h"

namespace velquor::logic {

namespace {

constexpr std::size_t SHOWN_ITEMS = 8;
constexpr std::string_view ELLIPSIS = "\u2026";

// to_chars, not printf: a GUI process may run under a locale with a decimal comma.
void append_real(std::string& out, double r) {
    if (std::isnan(r)) {
        out += "nan";
        return;
    }
    if (std::isinf(r)) {
        out += r < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];  // the widest fixed form of a double is 309 digits plus sign and decimals
    // Three fixed decimals would show 0.0004 as 0; the scientific form gives 4.000e-04. Zero
    // itself takes the fixed path below.
    if (r != 0.0 && std::fabs(r) < 0.001) {
        const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific, 3);
        out.append(buf, res.ptr);
        return;
    }
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 3);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    // 1.500 is 1.5 by now and stays so, while 2.000 is "2." and loses its point. The zeros of
    // 100.000 before the point survive, because the trimming stops at the point.
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    out += s;
}

// `each` formats one item, which lets the same loop serve both value types; `count` is the full
// length for the tail.
template <class Seq, class Each>
void append_list(std::string& out, const Seq& items, std::size_t count, Each each) {
    out += '[';
    std::size_t k = 0;
    for (const auto& item : items) {
        // Ten items show indexes 0 to 7 and then "(10 total)"; exactly eight show no tail.
        if (k == SHOWN_ITEMS) break;
        if (k) out += ", ";
        each(out, item);
        ++k;
    }
    if (count > SHOWN_ITEMS) {
        out += ", ";
        out += ELLIPSIS;
        out += " (";
        out += std::to_string(count);
        out += " total)";
    }
    out += ']';
}

// Declared ahead because append_members() calls them for nested values before their definitions.
void append(std::string& out, const StValue& v);
void append(std::string& out, const Json& v);

// "{k=v, …}" over (name, value) pairs, in their own order.
template <class Pairs>
void append_members(std::string& out, const Pairs& members) {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : members) {
        if (!first) out += ", ";
        first = false;
        out += name;
        out += '=';
        append(out, member);
    }
    out += '}';
}

void append(std::string& out, const StValue& v) {
    switch (v.kind()) {
    case StValue::Kind::Bool: out += v.as_bool() ? "TRUE" : "FALSE"; return;
    case StValue::Kind::Real: append_real(out, v.as_real()); return;
    case StValue::Kind::Int: out += std::to_string(v.as_int()); return;
    case StValue::Kind::Text: out += v.as_text(); return;
    case StValue::Kind::None: out += "None"; return;
    case StValue::Kind::Array: {
        const auto& el = v.as_array().elements;
        append_list(out, el, el.size(), [](std::string& o, const StValue& e) { append(o, e); });
        return;
    }
    case StValue::Kind::Struct: append_members(out, v.as_struct()); return;
    case StValue::Kind::Fb: {
        const FbInstance& fb = v.as_fb();
        // A user block keeps its variables in a scope of its own, none of them a public member.
        if (dynamic_cast<const UserFbInstance*>(&fb)) {
            out += "UserFbInstance()";
            return;
        }
        out += fb.type_name();
        out += '(';
        // A flag rather than i == 0, since skipped names may come first: with members _a and b, b
        // is the first one shown and takes no comma.
        bool first = true;
        for (std::size_t i = 0; i < fb.member_count(); ++i) {
            const std::string_view name = fb.member_name(i);
            if (name.starts_with('_')) continue;  // the block's private state
            if (!first) out += ", ";
            first = false;
            out += name;
            out += '=';
            append(out, fb.member(i));
        }
        out += ')';
        return;
    }
    }
}

void append(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean: out += v.get<bool>() ? "TRUE" : "FALSE"; return;
    case Json::value_t::number_float: append_real(out, v.get<double>()); return;
    case Json::value_t::array:
        append_list(out, v, v.size(), [](std::string& o, const Json& e) { append(o, e); });
        return;
    case Json::value_t::object: append_members(out, v.items()); return;
    // Appended without quotes, where dump() would add them and escape characters.
    case Json::value_t::string: out += v.get_ref<const std::string&>(); return;
    case Json::value_t::null: out += "None"; return;
    // Integers, signed or unsigned, end here, and dump() writes their plain digits.
    default: out += v.dump(); return;
    }
}

}  // namespace

std::string fmt_logic_value(const StValue& v) {
    std::string out;
    append(out, v);
    return out;
}

std::string fmt_logic_value(const Json& v) {
    std::string out;
    append(out, v);
    return out;
}

Json to_display_json(const StValue& v) {
    switch (v.kind()) {
    case StValue::Kind::Array: {
        Json out = Json::array();
        // Recursing per element turns a block instance inside an array or structure into text too.
        for (const StValue& e : v.as_array().elements) out.push_back(to_display_json(e));
        return out;
    }
    case StValue::Kind::Struct: {
        Json out = Json::object();
        for (const auto& [name, member] : v.as_struct()) out[name] = to_display_json(member);
        return out;
    }
    // A Json string is shown unquoted by the Json append(), so the text comes out the same as from
    // the engine value.
    case StValue::Kind::Fb: return Json(fmt_logic_value(v));
    default: return to_json(v);
    }
}

}  // namespace velquor::logic
