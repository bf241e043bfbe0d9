/*
 * Checks proposed ladder rungs against the project's tags and the routine as it stands, and
 * separately brings rungs into one regular shape. validate_rungs first lets a Checker walk the
 * rungs and gather errors, each led by the place it was found. Only when that walk finds nothing
 * does it generate the ST text and parse it, which brings out mistakes in raw text that the walk
 * can't judge. The walk notes declared instances, block bits and raw texts, and matches them up
 * once the last rung is read. normalize_rungs reports no errors and builds new rungs; neither
 * function calls the other.
 */
#include "logic/codegen/ladder_rung_check.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/py_number.h"
#include "core/py_text.h"
#include "logic/exchange/bundle_file.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_parser.h"

namespace velquor::laddergen {

namespace {

// The sets are written in sorted order because listing() prints them as they stand; the lookup in
// member_of doesn't depend on it.
constexpr std::string_view CONTACT_OPS[] = {"OSF", "OSR", "XIC", "XIO"};
constexpr std::string_view COMPARE_OPS[] = {"<", "<=", "<>", "=", ">", ">="};
constexpr std::string_view COIL_OPS[] = {"OTE", "OTL", "OTU"};
constexpr std::string_view TIMER_TYPES[] = {"TOF", "TON", "TP"};
constexpr std::string_view COUNTER_TYPES[] = {"CTD", "CTU"};

// Python's listing of a sorted set of texts: ['A', 'B'].
template <std::size_t N>
std::string listing(const std::string_view (&set)[N]) {
    return py_repr_list(std::vector<std::string>(std::begin(set), std::end(set)));
}

// Exact, case-sensitive match: "XIC" is found, "xic" is not. A null or a number is no member, so
// an absent op is reported like a wrong one.
template <std::size_t N>
bool member_of(const Json& v, const std::string_view (&set)[N]) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

// A value as Python's str() prints it inside a message: a text as itself, null as None.
std::string shown(const Json& v) { return v.is_string() ? v.get<std::string>() : py_repr(v); }

// A value that isn't text counts as blank, so a number stored under 'text' is reported as missing
// text.
bool is_blank(const Json& v) { return !v.is_string() || py_strip(v.get_ref<const std::string&>()).empty(); }

// Python's idea of a false value, used where a field may be left out: null, false, a zero of
// either number kind (0 or 0.0) and an empty list or map count as empty, while true and 5 don't.
bool is_empty_like(const Json& v) {
    if (v.is_null() || v == Json(false)) return true;
    if (v.is_number()) return v == Json(0);
    if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
    return false;
}

// Every identifier-like word of a text, left to right, each as long as it can be.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    const auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!head(text[i])) {
            ++i;
            continue;
        }
        // The scan takes the longest run, so "T10.Q" gives "T10" and "Q" and can't be mistaken for
        // a mention of "T1". A digit can't start a word.
        std::size_t j = i + 1;
        while (j < text.size() && (head(text[j]) || (text[j] >= '0' && text[j] <= '9'))) ++j;
        out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Has to outlive the calls, since list_of returns a reference to it and the Checker's constructor
// loops over it.
const Json EMPTY = Json::array();

const Json& list_of(const Json& node, const char* key) {
    const Json& v = json_member(node, key);
    return v.is_array() ? v : EMPTY;
}

// Every motion box and block bit of the routine as it stands, to recognise kept ones.
void gather_kept(const Json& node, std::vector<const Json*>& bits) {
    // Only block bits are collected here, at whatever depth of series and parallel they sit;
    // motion boxes are outputs and are gathered by the Checker's constructor.
    if (!node.is_object()) return;
    const std::string type = json_text(node, "type");
    if (type == "fb_bit") bits.push_back(&node);
    else if (type == "series" || type == "parallel")
        for (const Json& item : list_of(node, "items")) gather_kept(item, bits);
}

// One pass over one proposal. Errors, instances and the two waiting lists build up in the members
// during the walk, so a Checker serves a single run().
class Checker {
public:
    // Stores pointers into ctx.current_rungs instead of copies, so the context must stay alive and
    // unchanged until run() has returned.
    explicit Checker(const RungCheckContext& ctx) : _ctx(ctx) {
        for (const Json& rung : ctx.current_rungs.is_array() ? ctx.current_rungs : EMPTY) {
            if (!rung.is_object()) continue;
            gather_kept(json_member(rung, "condition"), _kept_bits);
            for (const Json& out : list_of(rung, "outputs")) {
                if (!out.is_object()) continue;
                if (json_text(out, "type") == "motion") _kept_motion.push_back(&out);
                else if (json_text(out, "type") == "counter")
                    gather_kept(json_member(out, "reset_condition"), _kept_bits);
            }
        }
    }

    std::vector<std::string> run(const Json& rungs) {
        // Places are counted from 1: the second output of the first rung is "Rung 1 output 2", and
        // a fault in its reset tree may read "Rung 1 output 2 reset > series item 1".
        for (std::size_t r = 0; r < rungs.size(); ++r) check_rung(rungs[r], "Rung " + std::to_string(r + 1));
        // Checked after the walk because a bit may read a block that a later rung declares. An
        // edge contact's instance is refused although it is declared; the other kinds pass.
        for (const auto& [where, instance] : _fb_bit_refs) {
            const auto it = instance.is_string() ? _instances.find(instance.get<std::string>()) : _instances.end();
            if (it == _instances.end() || it->second == "edge")
                add(where, ": fb_bit instance '" + shown(instance) + "' isn't a timer/counter in this routine");
        }
        for (const auto& [where, text] : _raw_texts) {
            // A set, so an instance mentioned three times in one text is named once, and the names
            // come out sorted.
            std::set<std::string> named;
            for (std::string& w : words_of(text))
                if (_instances.count(w)) named.insert(std::move(w));
            if (named.empty()) continue;
            add(where, ": raw text can't refer to instance(s) " +
                           py_join(", ", std::vector<std::string>(named.begin(), named.end())) +
                           " -- use an fb_bit condition instead (to invert it, latch/unlatch a BOOL tag)");
        }
        // Moves the list out of the member, which leaves the Checker without its errors.
        return std::move(_errors);
    }

private:
    void add(const std::string& where, const std::string& message) { _errors.push_back(where + message); }

    // Compares whole values: a box or bit with a single field changed no longer counts as kept.
    bool kept(const std::vector<const Json*>& kept, const Json& node) const {
        return std::any_of(kept.begin(), kept.end(), [&](const Json* k) { return *k == node; });
    }

    // Surrounding blanks are ignored. With allow_number, a number or a text that reads as one,
    // such as "12.5", passes without a lookup; that is meant for compare operands. For a contact
    // or a coil, a stored number is reported as a missing tag.
    void tag_ok(const std::string& where, const Json& raw, bool allow_number = false) {
        Json name = raw;
        if (name.is_string()) name = std::string(py_strip(name.get_ref<const std::string&>()));
        if (allow_number && _is_number(name)) return;
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
            add(where, ": missing tag");
            return;
        }
        const std::string& n = name.get_ref<const std::string&>();
        // A structure or array is accepted by its bare name when only its parts are listed:
        // "Motor" passes if "Motor.Speed" or "Motor[0]" is a tag. The added "." or "[" keeps
        // "Motor2" from vouching for "Motor".
        if (_ctx.tag_names.count(n) || has_member_prefix(n + ".") || has_member_prefix(n + "[")) return;
        add(where, ": '" + n + "' is not a project tag (create it with create_tags first)");
    }

    // Relies on tag_names being sorted: names sharing a prefix stand together, and lower_bound
    // lands on the first of them, so looking at one entry is enough.
    bool has_member_prefix(const std::string& prefix) const {
        const auto it = _ctx.tag_names.lower_bound(prefix);
        return it != _ctx.tag_names.end() && py_startswith(*it, prefix);
    }

    // Instances share one namespace across the routine, whatever their kind, and must not carry
    // the name of a project tag. The name is taken as written, without trimming.
    void add_instance(const std::string& where, const Json& name, const std::string& kind) {
        if (!name.is_string() || !is_plain_identifier(name.get_ref<const std::string&>())) {
            add(where, ": instance '" + shown(name) + "' must be a plain identifier");
            return;
        }
        const std::string& n = name.get_ref<const std::string&>();
        if (_instances.count(n)) add(where, ": instance '" + n + "' is used twice");
        else if (_ctx.tag_names.count(n)) add(where, ": instance '" + n + "' clashes with a project tag name");
        // Recorded even after a clash, so that bits reading this instance don't add a second,
        // misleading error. With a duplicate the later kind stands.
        _instances[n] = kind;
    }

    // Walks the tree, lengthening `where` by one step per level, and goes on after most faults so
    // that one run reports as many as it can. A null tree is valid, both as a rung's condition and
    // as a counter's reset.
    void check_condition(const Json& node, const std::string& where, int depth = 0) {
        if (node.is_null()) return;
        if (!node.is_object()) {
            add(where, ": condition must be an object");
            return;
        }
        if (depth > MAX_CONDITION_DEPTH) {
            add(where, ": condition is nested too deeply");
            return;
        }
        const Json& type = json_member(node, "type");
        // A type that isn't text leaves t empty and falls through to the unknown-type error, which
        // prints the value found.
        const std::string t = type.is_string() ? type.get<std::string>() : std::string();
        if (type.is_string() && (t == "series" || t == "parallel")) {
            const Json& items = json_member(node, "items");
            if (!items.is_array()) {
                add(where, ": " + t + " needs an 'items' list");
                return;
            }
            // The lower limit holds for parallels only; a series may have one item or none.
            if (t == "parallel" && items.size() < 2) add(where, ": a parallel branch needs at least 2 items");
            for (std::size_t i = 0; i < items.size(); ++i)
                check_condition(items[i], where + " > " + t + " item " + std::to_string(i + 1), depth + 1);
        } else if (type.is_string() && t == "contact") {
            const Json& op = json_member(node, "op");
            if (!member_of(op, CONTACT_OPS)) add(where, ": contact op must be one of " + listing(CONTACT_OPS));
            tag_ok(where, json_member(node, "tag"));
            // Edge contacts need a block of their own to remember the last state, so they declare
            // an instance, while XIC and XIO don't.
            if (op == Json("OSR") || op == Json("OSF")) add_instance(where, json_member(node, "instance"), "edge");
        } else if (type.is_string() && t == "compare") {
            if (!member_of(json_member(node, "opr"), COMPARE_OPS))
                add(where, ": compare opr must be one of " + listing(COMPARE_OPS));
            tag_ok(where + " tag1", json_member(node, "tag1"), true);
            tag_ok(where + " tag2", json_member(node, "tag2"), true);
        } else if (type.is_string() && t == "fb_bit") {
            const Json& field = json_member(node, "field");
            // "DN" is let through because shape_condition rewrites it to "Q". Another field, such
            // as a motion block's output, passes only in a bit the routine already holds
            // unchanged.
            const bool plain = field.is_null() || field == Json("Q") || field == Json("DN");
            if (!plain && !kept(_kept_bits, node)) add(where, ": fb_bit field must be 'Q'");
            // Only queued here, since the instance may not be declared yet; run() settles it.
            _fb_bit_refs.emplace_back(where, json_member(node, "instance"));
        } else if (type.is_string() && t == "raw") {
            const Json& text = json_member(node, "text");
            if (is_blank(text)) add(where, ": raw needs 'text'");
            _raw_texts.emplace_back(where, text.is_string() ? text.get<std::string>() : std::string());
        } else {
            add(where, ": unknown condition type '" + shown(type) + "'");
        }
    }

    void check_output(const Json& out, const std::string& ow) {
        if (!out.is_object()) {
            add(ow, ": must be an object");
            return;
        }
        const Json& type = json_member(out, "type");
        const std::string t = type.is_string() ? type.get<std::string>() : std::string();
        if (type.is_string() && t == "coil") {
            if (!member_of(json_member(out, "op"), COIL_OPS)) add(ow, ": coil op must be one of " + listing(COIL_OPS));
            tag_ok(ow, json_member(out, "tag"));
        } else if (type.is_string() && t == "timer") {
            if (!member_of(json_member(out, "fb_type"), TIMER_TYPES))
                add(ow, ": timer fb_type must be one of " + listing(TIMER_TYPES));
            const Json& preset = json_member(out, "preset_ms");
            // The is_number test must come first, as get<double>() throws for a text. Zero is
            // accepted.
            if (!preset.is_number() || preset.get<double>() < 0)
                add(ow, ": preset_ms must be a number of milliseconds (a ladder timer can't read its preset from a tag)");
            add_instance(ow, json_member(out, "instance"), "timer");
        } else if (type.is_string() && t == "counter") {
            if (!member_of(json_member(out, "fb_type"), COUNTER_TYPES))
                add(ow, ": counter fb_type must be one of " + listing(COUNTER_TYPES));
            // The stored kind counts, not the value: 10 passes, while 10.0 is a real and is
            // refused.
            if (!json_member(out, "preset").is_number_integer()) add(ow, ": counter preset must be an integer");
            add_instance(ow, json_member(out, "instance"), "counter");
            check_condition(json_member(out, "reset_condition"), ow + " reset");
            const Json& acc = json_member(out, "acc_tag");
            // The accumulator tag is optional, so an absent or blank one skips the check; what
            // remains must name a project tag.
            if (!is_empty_like(acc) && !(acc.is_string() && is_blank(acc))) tag_ok(ow + " acc_tag", acc);
        } else if (type.is_string() && t == "raw_st") {
            const Json& text = json_member(out, "text");
            if (is_blank(text)) add(ow, ": raw_st needs 'text'");
            _raw_texts.emplace_back(ow, text.is_string() ? text.get<std::string>() : std::string());
        } else if (type.is_string() && t == "motion") {
            // A box the routine already holds, unchanged, stays; its instance is still declared.
            if (!kept(_kept_motion, out)) {
                add(ow, ": motion instructions can't be added by AI Assist -- use the palette");
                // Leaves before the instance is declared, so a block bit that reads the refused
                // box is reported too.
                return;
            }
            add_instance(ow, json_member(out, "instance"), "motion");
        } else {
            add(ow, ": unknown output type '" + shown(type) + "'");
        }
    }

    void check_rung(const Json& rung, const std::string& where) {
        if (!rung.is_object()) {
            add(where, ": must be an object");
            return;
        }
        check_condition(json_member(rung, "condition"), where);
        const Json& outputs = json_member(rung, "outputs");
        // The condition was checked before this, so a rung without outputs still gets its
        // condition errors.
        if (!outputs.is_array() || outputs.empty()) {
            add(where, ": needs at least one output");
            return;
        }
        for (std::size_t o = 0; o < outputs.size(); ++o) check_output(outputs[o], where + " output " + std::to_string(o + 1));
    }

    const RungCheckContext& _ctx;
    std::vector<const Json*> _kept_bits;
    std::vector<const Json*> _kept_motion;
    std::vector<std::string> _errors;
    // Instance name to kind: "edge", "timer", "counter" or "motion". run() tells edges apart by
    // it.
    std::map<std::string, std::string> _instances;
    // Place and instance value as found, possibly not a text; run() reports such a value instead
    // of looking it up.
    std::vector<std::pair<std::string, Json>> _fb_bit_refs;
    std::vector<std::pair<std::string, std::string>> _raw_texts;
};

Json new_series(Json items = Json::array()) { return Json{{"type", "series"}, {"items", std::move(items)}}; }

// In place: legs of parallels become series, DN bits read Q, down the whole tree.
void shape_condition(Json& node) {
    if (!node.is_object()) return;
    const std::string type = json_text(node, "type");
    if (type == "fb_bit") {
        if (json_member(node, "field") == Json("DN")) node["field"] = "Q";
        return;
    }
    if (type != "series" && type != "parallel") return;
    Json& items = node["items"];
    if (!items.is_array()) return;
    for (Json& item : items) {
        // A parallel of contact A and series [B, C] becomes series [A] beside series [B, C]. A leg
        // that is already a series is left alone, so shaping a tree twice changes nothing more.
        if (type == "parallel" && item.is_object() && json_text(item, "type") != "series")
            item = new_series(Json::array({std::move(item)}));
        // Runs after the wrapping, so a parallel directly inside a parallel is reached through its
        // new series and its own legs are shaped as well.
        shape_condition(item);
    }
}

}  // namespace

// ASCII letters, digits and "_" only, with no leading digit: "T_1" passes, "1T" and "T-1" don't.
// Such a name holds nothing the generator's prefix rule would replace, and words_of can find it
// whole in raw text.
bool is_plain_identifier(std::string_view s) {
    const auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (s.empty() || !head(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
}

// A conversion that throws counts as "not a number", so the caller gets an ordinary error text
// instead of an exception.
bool _is_number(const Json& value) {
    if (value.is_number()) return true;
    if (!value.is_string()) return false;
    try {
        return py_float_from_text(value.get_ref<const std::string&>()).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// An empty result means the rungs passed. The stages run in this order because generator and
// parser each stop at their first problem, while the Checker lists many with their places.
std::vector<std::string> validate_rungs(const Json& rungs, const RungCheckContext& context) {
    if (!rungs.is_array() || rungs.empty()) return {"'rungs' must be a non-empty list"};
    std::vector<std::string> errors = Checker(context).run(rungs);
    if (!errors.empty()) return errors;
    try {
        const std::string source = laddergen::generate_st(Json{{"name", context.routine_name}, {"rungs", rungs}}, context.known_tags);
        (void)logic::parse_routine(source);
    } catch (const logic::ParseError& e) {
        // The line number counts in the generated routine, not in the raw text the user wrote.
        return {"Generated ST doesn't compile: " + e.message() + " (line " + std::to_string(e.line()) +
                ") -- usually a bad raw/raw_st text"};
    } catch (const std::invalid_argument& e) {
        // The generator's own refusals, such as a tree too deep for it, are passed on in its
        // words.
        return {e.what()};
    }
    return {};
}

Json normalize_rungs(const Json& rungs) {
    Json out = Json::array();
    if (!rungs.is_array()) return out;
    for (const Json& rung : rungs) {
        const Json& comment = json_member(rung, "comment");
        Json condition = json_member(rung, "condition");
        // Afterwards the root is a series in each case: null becomes an empty one, and a lone
        // contact or a parallel becomes its single item.
        if (condition.is_null()) condition = new_series();
        else if (json_text(condition, "type") != "series") condition = new_series(Json::array({std::move(condition)}));
        shape_condition(condition);
        const Json& outputs = json_member(rung, "outputs");
        // A copy, so shaping the reset conditions below leaves the caller's rungs untouched.
        Json shaped_outputs = is_empty_like(outputs) ? Json::array() : outputs;
        for (Json& o : shaped_outputs)
            if (json_text(o, "type") == "counter" && o.contains("reset_condition")) shape_condition(o["reset_condition"]);
        // The new rung holds just these three keys; others on the incoming rung are dropped.
        out.push_back(Json{{"comment", is_empty_like(comment) ? Json("") : comment},
                           {"condition", std::move(condition)},
                           {"outputs", std::move(shaped_outputs)}});
    }
    return out;
}

}  // namespace velquor::laddergen
