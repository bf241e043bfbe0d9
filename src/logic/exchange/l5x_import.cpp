/*
 * Turns one ladder routine of an L5X export into the rung model's JSON, and lists the routines a
 * file offers. An import parses the XML, finds the routine, parses every rung's text and only then
 * converts: output instances are gathered from all rungs first, their presets are looked up in the
 * tag data, and each rung is converted against both maps. Whatever has no counterpart becomes a
 * raw term or raw output plus a warning, so a problem in one rung does not stop the import. The
 * file's tags come last, from a separate reader that opens the path again. No state outlives a
 * call; the warnings list is handed down by reference and filled in rung order, ahead of any tag
 * warnings.
 */
#include "logic/exchange/l5x_import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <pugixml.hpp>

#include "core/name_characters.h"
#include "core/l5x_parser.h"
#include "core/outside_file.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "logic/exchange/rll_parser.h"

namespace velquor::l5ximport {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<std::string_view, 2> CONTACT_INSTR{"XIC", "XIO"};
constexpr std::array<std::string_view, 2> EDGE_INSTR{"OSR", "OSF"};
// Only the operator text is stored in the model, so GEQ(a,b) becomes a compare with opr ">=", tag1
// "a" and tag2 "b".
constexpr std::array<Pair, 6> COMPARE_INSTR_MAP{
    {{"EQU", "="}, {"NEQ", "<>"}, {"LES", "<"}, {"GRT", ">"}, {"LEQ", "<="}, {"GEQ", ">="}}};
// Keys must be upper case, because the field is upper-cased before the lookup. The identity pairs
// let a read that already uses the model's own field name pass unchanged.
constexpr std::array<Pair, 4> TIMER_FIELD_MAP{{{"DN", "Q"}, {"ACC", "ET"}, {"Q", "Q"}, {"ET", "ET"}}};
constexpr std::array<Pair, 4> COUNTER_FIELD_MAP{{{"DN", "Q"}, {"ACC", "CV"}, {"Q", "Q"}, {"CV", "CV"}}};
// Spelled in the case the model stores; matching ignores case and returns the spelling given here.
constexpr std::array<std::string_view, 11> MOTION_FIELDS{"Error", "Active", "Q",      "CommandAborted", "ET",        "Busy",
                                                         "Done",  "Status", "CV", "ErrorID",        "InVelocity"};

// Held as 64-bit values so that a preset can be compared and clamped before anything narrows it;
// std::clamp also needs all its arguments to be of one type.
constexpr std::int64_t DINT_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t DINT_MAX = std::numeric_limits<std::int32_t>::max();

template <typename Set>
bool contains(const Set& set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

// The returned view points into the map's string literals, so it stays valid after the call. An
// unknown key gives none.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Pair, N>& map, std::string_view key) {
    for (const auto& [k, v] : map)
        if (k == key) return v;
    return std::nullopt;
}

using InstanceMap = std::unordered_map<std::string, std::string>;  // instance -> mnemonic
using PresetMap = std::unordered_map<std::string, std::int64_t>;
using Warnings = std::vector<std::string>;

// --- The element tree -------------------------------------------------------------------------
//
// Names are compared as the file writes them. Real L5X files carry no namespace, and none is
// resolved: under a default xmlns an element still matches by its bare name, while a prefixed
// one ("a:Program") matches nothing.

// Text from the file as valid UTF-8: a stray byte becomes U+FFFD, so it can never make the
// record unsavable.
std::string file_text(std::string_view bytes) { return utf8_decode_replacing(bytes); }

// The fallback stands in for a missing attribute. The node may be a null handle, which pugixml
// treats as having no attributes.
std::string attr(const pugi::xml_node& node, const char* name, const char* fallback = "") {
    return file_text(node.attribute(name).as_string(fallback));
}

// The character data before the element's first child element, CDATA sections included.
std::string element_text(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        // Text after a child element is left out, so nothing behind nested markup gets mixed in.
        if (child.type() == pugi::node_element) break;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    // Decoded once, after joining, so the pieces are checked as one string.
    return file_text(text);
}

// Every element named `name` at or below `node`, the node itself first, in document order;
// walked without recursion, however deep the file nests.
template <typename Visit>
void for_each_descendant(const pugi::xml_node& node, const char* name, Visit&& visit) {
    // A null handle, such as the root of a document without elements, yields no visits.
    if (!node) return;
    pugi::xml_node at = node;
    for (;;) {
        if (at.type() == pugi::node_element && std::strcmp(at.name(), name) == 0) {
            // The visitor returns true to go on and false to end the whole walk, not just the
            // current branch.
            if (!visit(at)) return;
        }
        // Children are entered even below a match, so a nested element of the same name is visited
        // too.
        if (pugi::xml_node child = at.first_child()) {
            at = child;
            continue;
        }
        while (at != node && !at.next_sibling()) at = at.parent();
        // Climbing back to the start node means its subtree is done. Testing this before taking
        // the next sibling keeps the walk from leaking into the siblings of `node`.
        if (at == node) return;
        at = at.next_sibling();
    }
}

// The ladder routines of `program`: its Routines/Routine children of Type "RLL".
template <typename Visit>
void for_each_program_rll(const pugi::xml_node& program, Visit&& visit) {
    // Only direct children count at both levels. A visitor that returns false leaves both loops at
    // once.
    for (const pugi::xml_node routines : program.children("Routines"))
        for (const pugi::xml_node routine : routines.children("Routine"))
            if (attr(routine, "Type") == "RLL" && !visit(routine)) return;
}

// The tree is parsed in place, so its names and values can point into `bytes`: the string must not
// be changed or released while `doc` is in use. Declaring it first means it is destroyed after the
// tree.
struct Document {
    std::string bytes;
    pugi::xml_document doc;
    pugi::xml_node root() const { return doc.document_element(); }
};

// The file read and parsed; the document keeps its own buffer for the tree. pugixml neither
// expands a DTD's entities nor fetches external ones, and that must stay so for outside files.
void parse_xml(const std::filesystem::path& path, Document& out) {
    try {
        out.bytes = read_outside_file(path, MAX_IMPORT_FILE_BYTES);
    } catch (const OutsideFileError& e) {
        // The user gets the short message, while the reader's own exception stays nested inside
        // for callers that want the cause.
        std::throw_with_nested(L5XImportError(std::string("Could not read file: ") + e.what()));
    }
    // Parsing overwrites `bytes` with terminators and decoded text, so it no longer holds the
    // file's content afterwards. parse_ws_pcdata keeps text nodes made only of white space, which
    // the default flags would drop.
    const pugi::xml_parse_result parsed = out.doc.load_buffer_inplace(
        out.bytes.data(), out.bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!parsed)
        throw L5XImportError(std::string("Invalid L5X file: ") + parsed.description() + " at offset " +
                             std::to_string(parsed.offset));
}

// Resolves an identifier from list_rll_routines: "Main/Start" is routine "Start" in program
// "Main", and a name without a slash is looked for anywhere in the tree. The first match in
// document order wins, and a null handle means not found.
pugi::xml_node find_routine_element(const pugi::xml_node& root, const std::string& routine_name) {
    pugi::xml_node found;
    const std::size_t slash = routine_name.find('/');
    if (slash != std::string::npos) {
        const std::string program_name = routine_name.substr(0, slash);
        const std::string name = routine_name.substr(slash + 1);
        for_each_descendant(root, "Program", [&](const pugi::xml_node& program) {
            // True here means "not this one, keep walking". If a matching program lacks the
            // routine, the search goes on to a later program of the same name.
            if (attr(program, "Name") != program_name) return true;
            for_each_program_rll(program, [&](const pugi::xml_node& routine) {
                if (attr(routine, "Name") == name) found = routine;
                return !found;
            });
            return !found;
        });
        return found;
    }
    for_each_descendant(root, "Routine", [&](const pugi::xml_node& routine) {
        // The type is checked as well as the name, so a routine in another language with the same
        // name is passed over.
        if (attr(routine, "Type") == "RLL" && attr(routine, "Name") == routine_name) found = routine;
        return !found;
    });
    return found;
}

// Maps an instance name to the PRE value of the tag of that name, from any Tags list in the file
// whatever its scope. If several lists declare the name, the last one with a convertible PRE wins.
// An instance with no usable PRE stays absent, which sends preset_of to its fallbacks.
PresetMap read_presets(const pugi::xml_node& root, const InstanceMap& instances) {
    PresetMap presets;
    if (instances.empty()) return presets;
    for_each_descendant(root, "Tags", [&](const pugi::xml_node& tags) {
        for (const pugi::xml_node tag : tags.children("Tag")) {
            const std::string name = attr(tag, "Name");
            // Only names some output of the routine uses are worth a search through their data
            // members.
            if (!instances.count(name)) continue;
            // The first PRE member decides, whether or not its value converts.
            for_each_descendant(tag, "DataValueMember", [&](const pugi::xml_node& member) {
                if (attr(member, "Name") != "PRE") return true;
                // A PRE member without a Value attribute counts as 0, which is a found preset and
                // raises no warning later.
                if (const auto value = _preset_number(attr(member, "Value", "0"))) presets[name] = *value;
                return false;
            });
        }
        return true;
    });
    return presets;
}

// --- Rung conversion --------------------------------------------------------------------------

std::string rung_prefix(int rung_no) { return "Rung " + std::to_string(rung_no) + ": "; }

std::string first_arg(const RllNode& node) { return node.args.empty() ? std::string() : node.args.front(); }

// Rebuilds an instruction from its parsed parts: name "MOV" with arguments "a" and "b" gives
// "MOV(a,b)".
std::string written(const RllNode& node) { return node.name + "(" + py_join(",", node.args) + ")"; }

Json series_of(Json items) { return Json{{"type", "series"}, {"items", std::move(items)}}; }

Json raw_term(std::string text) { return Json{{"type", "raw"}, {"text", std::move(text)}}; }

// An edge contact as the system's own export writes it: a branch at the start of the rung that
// runs the one-shot on the watched tag alone, "[XIC(tag)OSR(storage,output),XIO(tag)]", and an
// XIC of the output bit where the contact stands.
struct EdgeContact {
    std::string op;
    std::string tag;
    // Ends up in the contact's "instance" field, where a stand-alone one-shot also puts its
    // storage bit.
    std::string storage;
};
using EdgeMap = std::unordered_map<std::string, EdgeContact>;  // output bit -> the contact

// Recognises the exact edge shape and returns its contact keyed by the output bit.
// "[XIC(Start)OSR(Mem,Out),XIO(Start)]" gives key "Out" with op "OSR", tag "Start" and storage
// "Mem". Anything that deviates gives none and is then converted as an ordinary branch.
std::optional<std::pair<std::string, EdgeContact>> edge_branch(const RllNode& item) {
    // The sizes are tested before the indexing below, which relies on two alternatives holding two
    // nodes and one node.
    if (item.is_instr() || item.alts.size() != 2 || item.alts[0].size() != 2 || item.alts[1].size() != 1) return std::nullopt;
    const RllNode& watch = item.alts[0][0];
    const RllNode& shot = item.alts[0][1];
    const RllNode& other = item.alts[1][0];
    // Both contacts must carry the same argument; with different tags the branch is not an edge on
    // a single tag.
    if (!watch.is_instr() || !shot.is_instr() || !other.is_instr() || watch.name != "XIC" || other.name != "XIO" ||
        !contains(EDGE_INSTR, shot.name) || watch.args.size() != 1 || other.args != watch.args || shot.args.size() != 2)
        return std::nullopt;
    return std::make_pair(shot.args[1], EdgeContact{shot.name, watch.args[0], shot.args[0]});
}

// Converts one node of a rung's condition, calling itself for branches. The tests run from
// specific to general: recorded edge output, read of a block instance, plain contact, one-shot,
// compare, and last a raw term that keeps the instruction's text. Each fallback adds a warning
// with the rung number.
Json convert_condition_item(const RllNode& item, const InstanceMap& instances, const EdgeMap& edges,
                            Warnings& warnings, int rung_no) {
    if (!item.is_instr()) {
        // Each alternative becomes a series of its own, even with a single item or none, so a
        // parallel's items are always series nodes.
        Json alternatives = Json::array();
        for (const RllSeries& alt : item.alts) {
            Json items = Json::array();
            for (const RllNode& sub : alt)
                items.push_back(convert_condition_item(sub, instances, edges, warnings, rung_no));
            alternatives.push_back(series_of(std::move(items)));
        }
        return Json{{"type", "parallel"}, {"items", std::move(alternatives)}};
    }
    const std::string& name = item.name;
    const std::string tag = first_arg(item);
    // Must come before the contact test, which would also accept this XIC. With "Out" recorded for
    // OSR on "Start", XIC(Out) becomes an OSR contact on "Start". An XIO of the same bit does not
    // match and stays a normal contact.
    if (name == "XIC" && item.args.size() == 1)
        if (const auto edge = edges.find(tag); edge != edges.end())
            return Json{{"type", "contact"}, {"op", edge->second.op}, {"tag", edge->second.tag},
                        {"instance", edge->second.storage}};
    if (contains(CONTACT_INSTR, name)) {
        const std::size_t dot = tag.find('.');
        // Splits at the first dot: "T1.DN" asks whether "T1" is an output instance of this
        // routine. A tag without a dot skips the lookup, since it names no member.
        const auto owner = dot == std::string::npos ? instances.end() : instances.find(tag.substr(0, dot));
        if (owner != instances.end()) {
            const std::string instance = tag.substr(0, dot);
            const std::string field = tag.substr(dot + 1);
            // Tested before the field mapping, so a negated read goes raw even when its field is a
            // supported one.
            if (name == "XIO") {
                warnings.push_back(rung_prefix(rung_no) + "XIO(" + tag +
                                   ") -- a negated read of this routine's own FB instance -- has no Ladder Designer "
                                   "fb_bit equivalent (fb_bit is a plain, un-negated read) -- imported as a Raw ST "
                                   "condition term instead.");
                return raw_term("XIO(" + tag + ")");
            }
            // For a TON instance "T1", XIC(T1.DN) becomes an fb_bit with instance "T1" and field
            // "Q".
            if (const auto mapped = _fb_field_for_read(owner->second, field))
                return Json{{"type", "fb_bit"}, {"instance", instance}, {"field", *mapped}};
            warnings.push_back(rung_prefix(rung_no) + "XIC(" + tag + ") reads '" + instance + "." + field +
                               "', not one of this engine's own supported read fields for a " + owner->second +
                               " -- imported as a Raw ST condition term instead; rebuild by hand if this field is "
                               "needed.");
            return raw_term("XIC(" + tag + ")");
        }
        // Dotted tags land here too when their owner is not an output instance of the routine;
        // they are kept whole as the contact's tag.
        return Json{{"type", "contact"}, {"op", name}, {"tag", tag}, {"instance", ""}};
    }
    // Reached by a one-shot that was not taken up as part of a leading edge branch. Its first
    // argument is the storage bit, so it goes into "instance" and the tag stays empty.
    if (contains(EDGE_INSTR, name)) {
        warnings.push_back(rung_prefix(rung_no) + name + "(" + tag + ") imported with no CLK tag -- Studio 5000's own " +
                           name + " instruction has only the storage-bit argument ('" + tag +
                           "'), not a separate CLK-source tag -- set this contact's tag by hand in Ladder Designer.");
        return Json{{"type", "contact"}, {"op", name}, {"tag", ""}, {"instance", tag}};
    }
    if (const auto opr = lookup(COMPARE_INSTR_MAP, name)) {
        // A missing second operand becomes an empty tag2 instead of failing.
        const std::string second = item.args.size() > 1 ? item.args[1] : std::string();
        return Json{{"type", "compare"}, {"opr", *opr}, {"tag1", tag}, {"tag2", second}};
    }
    warnings.push_back(rung_prefix(rung_no) + "condition instruction '" + written(item) +
                       "' has no direct Ladder Designer equivalent -- imported as a Raw ST condition term; rebuild by "
                       "hand if this needs to be a real contact/compare.");
    return raw_term(written(item));
}

// A timer's or counter's preset: the tag's PRE, else the legacy second operand, else 0 with a
// warning. A value outside DINT is clamped, never wrapped, and said so.
std::int64_t preset_of(const RllNode& leaf, const std::string& instance, const PresetMap& presets,
                       Warnings& warnings, int rung_no) {
    std::optional<std::int64_t> preset;
    // The tag database wins over the operand in the rung text whenever it has an entry, including
    // an entry of 0.
    if (const auto it = presets.find(instance); it != presets.end()) preset = it->second;
    else if (leaf.args.size() > 1) preset = _preset_number(leaf.args[1]);
    // Only an unset value warns. A preset that was found and is 0 passes silently, which is why
    // this is an optional and not a plain 0.
    if (!preset) {
        warnings.push_back(rung_prefix(rung_no) + leaf.name + "(" + instance +
                           ") -- no Preset found (checked the tag database's PRE member and the legacy 3-argument "
                           "RLL form) -- imported with Preset=0, set it by hand.");
        return 0;
    }
    // For example 3000000000 becomes 2147483647, and the warning names both numbers.
    const std::int64_t clamped = std::clamp(*preset, DINT_MIN, DINT_MAX);
    if (clamped != *preset)
        warnings.push_back(rung_prefix(rung_no) + leaf.name + "(" + instance + ") -- Preset " +
                           std::to_string(*preset) + " is outside the DINT range -- imported as " +
                           std::to_string(clamped) + ".");
    return clamped;
}

// Maps one output instruction to its model node by mnemonic set. Whatever is no coil, timer or
// counter is taken for a motion block, so a new kind of output needs its own test ahead of that
// last part.
Json convert_output_leaf(const RllNode& leaf, const PresetMap& presets, Warnings& warnings, int rung_no) {
    const std::string& name = leaf.name;
    const std::string instance = first_arg(leaf);
    if (contains(COIL_INSTR, name)) return Json{{"type", "coil"}, {"op", name}, {"tag", instance}};
    if (contains(TIMER_INSTR, name))
        return Json{{"type", "timer"},
                    {"fb_type", name},
                    {"instance", instance},
                    {"preset_ms", preset_of(leaf, instance, presets, warnings, rung_no)}};
    // Shares preset_of with timers, but the model key is "preset" here and "preset_ms" there. The
    // reset condition and accumulator tag are left unset, as this instruction's text supplies
    // neither.
    if (contains(COUNTER_INSTR, name))
        return Json{{"type", "counter"},
                    {"fb_type", name},
                    {"instance", instance},
                    {"preset", preset_of(leaf, instance, presets, warnings, rung_no)},
                    {"reset_condition", nullptr},
                    {"acc_tag", ""}};
    warnings.push_back(rung_prefix(rung_no) + "motion instruction " + name + "(" + instance +
                       ") imported with instance/axis only -- position/velocity/acceleration/deceleration and the "
                       "axis's own member tags aren't recoverable from RLL text -- re-enter them by hand.");
    // The axis name is the second argument, or empty when there is none; the remaining fields are
    // present but blank so that the node has its full shape.
    return Json{{"type", "motion"},
                {"fb_type", name},
                {"instance", instance},
                {"axis_name", leaf.args.size() > 1 ? leaf.args[1] : std::string()},
                {"axis_tags", Json::object()},
                {"position", ""},
                {"velocity", ""},
                {"acceleration", ""},
                {"deceleration", ""}};
}

// One rung's text, parsed once for both passes: the tree, or the parser's message.
struct ParsedRung {
    std::string comment;
    std::string text;
    // Unset exactly when parsing failed, and then `error` holds the reason. An empty series is
    // still a parsed rung.
    std::optional<RllSeries> items;
    std::string error;
};

// Maps the first argument of every output, coils included, to its mnemonic. If several outputs
// share that argument, the last one in rung order decides the type used for reads.
InstanceMap instance_map(const std::vector<ParsedRung>& rungs) {
    InstanceMap instances;
    for (const ParsedRung& rung : rungs) {
        // An unparsed rung defines no instances, so reads of a block that occurs only there are
        // converted as plain contacts.
        if (!rung.items) continue;
        for (const RllNode& out : _split_condition_and_outputs(*rung.items).second)
            if (!out.args.empty()) instances[out.args.front()] = out.name;
    }
    return instances;
}

// Builds one rung record. A rung that failed to parse keeps its text in a raw_st output; otherwise
// leading edge branches are collected first, then the remaining conditions and the outputs are
// converted in order.
Json convert_rung(int rung_no, const ParsedRung& rung, const InstanceMap& instances, const PresetMap& presets,
                  Warnings& warnings) {
    if (!rung.items) {
        warnings.push_back(rung_prefix(rung_no) + "could not parse this rung's logic (" + rung.error +
                           ") -- imported with an empty condition and the original text as a Raw ST output "
                           "placeholder; rebuild by hand.");
        return Json{{"comment", rung.comment},
                    {"condition", series_of(Json::array())},
                    {"outputs", Json::array({Json{{"type", "raw_st"}, {"text", std::string(py_strip(rung.text))}}})}};
    }
    auto [condition_items, output_items] = _split_condition_and_outputs(*rung.items);
    EdgeMap edges;
    // Counts the edge branches at the head of the condition. The conversion below starts after
    // them, because their content is carried by the contact that replaces the XIC of the output
    // bit.
    std::size_t first = 0;
    for (; first < condition_items.size(); ++first) {
        auto edge = edge_branch(condition_items[first]);
        // The first item of another shape ends the scan; an edge-shaped branch further along is
        // converted as an ordinary parallel.
        if (!edge) break;
        // If two leading branches drive the same output bit, the later one replaces the earlier.
        edges.insert_or_assign(std::move(edge->first), std::move(edge->second));
    }
    Json condition = Json::array();
    for (std::size_t i = first; i < condition_items.size(); ++i)
        condition.push_back(convert_condition_item(condition_items[i], instances, edges, warnings, rung_no));
    Json outputs = Json::array();
    for (const RllNode& leaf : output_items) outputs.push_back(convert_output_leaf(leaf, presets, warnings, rung_no));
    if (outputs.empty())
        warnings.push_back(rung_prefix(rung_no) +
                           "no recognizable output instruction found at the end of this rung -- imported with an "
                           "empty outputs list; add the intended coil/timer/counter output by hand.");
    return Json{{"comment", rung.comment}, {"condition", series_of(std::move(condition))}, {"outputs", std::move(outputs)}};
}

}  // namespace

std::optional<std::int64_t> _preset_number(std::string_view text) {
    std::string_view s = py_strip(text);
    // std::from_chars accepts a minus but no plus, so a leading plus is removed by hand. A second
    // sign is refused here, otherwise "+-5" would be read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be consumed, so "5000ms" gives none. from_chars also reads "inf" and
    // "nan", hence the finite test; a number too large for a double, such as "1e400", fails
    // through `ec`.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    // "2.5e3" gives 2500 and "-1.9" gives -1.
    const double whole = std::trunc(value);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // Both bounds are tested before the cast, because converting an out-of-range double to an
    // integer is undefined. The lower test is strict since -2^63 itself fits.
    if (whole >= limit) return std::numeric_limits<std::int64_t>::max();
    if (whole < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

std::optional<std::string> _fb_field_for_read(std::string_view fb_type, std::string_view field) {
    // Makes the read independent of case: "dn" on a TON still maps to "Q", and "errorid" on a
    // motion block to "ErrorID".
    const std::string upper = py_upper(field);
    std::optional<std::string_view> mapped;
    if (contains(TIMER_INSTR, fb_type)) mapped = lookup(TIMER_FIELD_MAP, upper);
    else if (contains(COUNTER_INSTR, fb_type)) mapped = lookup(COUNTER_FIELD_MAP, upper);
    else if (contains(MOTION_INSTR, fb_type))
        for (const std::string_view member : MOTION_FIELDS)
            if (py_upper(member) == upper) mapped = member;
    if (!mapped) return std::nullopt;
    return std::string(*mapped);
}

// Splitting drops the white space and joining puts single blanks back, so " a\n b " gives "a b"
// and a blank comment gives an empty string.
std::string _sanitize_comment(std::string_view text) { return py_join(" ", py_split(text)); }

std::vector<std::string> list_rll_routines(const std::filesystem::path& path) {
    Document document;
    parse_xml(path, document);
    std::vector<std::string> names;
    for_each_descendant(document.root(), "Program", [&](const pugi::xml_node& program) {
        const std::string program_name = attr(program, "Name");
        for_each_program_rll(program, [&](const pugi::xml_node& routine) {
            // Built from the same attributes find_routine_element compares, so each identifier
            // leads back to a routine. A program without a Name yields "/Start", which matches
            // that program's empty name.
            names.push_back(program_name + "/" + attr(routine, "Name"));
            return true;
        });
        return true;
    });
    // Runs only when no program yielded a ladder routine, so the two identifier forms never appear
    // in one list.
    if (names.empty())
        for_each_descendant(document.root(), "Routine", [&](const pugi::xml_node& routine) {
            if (attr(routine, "Type") == "RLL") names.push_back(attr(routine, "Name"));
            return true;
        });
    return names;
}

// Runs the whole import. An unreadable or invalid file and an unknown routine throw before
// anything is converted; later trouble with a single rung or with the tag list's content is
// reported as a warning.
RllImport import_rll_routine(const std::filesystem::path& path, const std::string& routine_name) {
    Document document;
    parse_xml(path, document);
    const pugi::xml_node routine = find_routine_element(document.root(), routine_name);
    if (!routine)
        throw L5XImportError("RLL routine \"" + routine_name + "\" not found in \"" + path.string() + "\".");

    std::vector<ParsedRung> rungs;
    for (const pugi::xml_node content : routine.children("RLLContent")) {
        for (const pugi::xml_node element : content.children("Rung")) {
            // A missing Comment or Text element leaves an empty string, and empty text still goes
            // through the parser.
            ParsedRung rung;
            if (const pugi::xml_node comment = element.child("Comment")) rung.comment = _sanitize_comment(element_text(comment));
            if (const pugi::xml_node text = element.child("Text")) rung.text = element_text(text);
            try {
                rung.items = _parse_rung_text(rung.text);
            } catch (const RllParseError& e) {
                // The failure stays with its rung, so the others are still imported and
                // convert_rung can quote the reason.
                rung.error = e.what();
            }
            // Failed rungs are kept as well, so a rung's position, and with it the number in its
            // warnings, does not shift.
            rungs.push_back(std::move(rung));
        }
    }
    // A read in an early rung of an instance that a later rung defines is still recognised.
    const InstanceMap instances = instance_map(rungs);
    // Has to follow the instance map, which selects the tags worth reading.
    const PresetMap presets = read_presets(document.root(), instances);

    RllImport result;
    Json rung_list = Json::array();
    // Rungs are numbered from 1 by position, so the first rung's warnings read "Rung 1: ".
    for (std::size_t i = 0; i < rungs.size(); ++i)
        rung_list.push_back(convert_rung(static_cast<int>(i) + 1, rungs[i], instances, presets, result.warnings));
    const std::size_t slash = routine_name.rfind('/');
    result.routine = Json{{"ladder_id", nullptr},
                          {"name", slash == std::string::npos ? routine_name : routine_name.substr(slash + 1)},
                          {"rungs", std::move(rung_list)}};

    // The reader's invalid-file and bad-text errors cost only the tags; a file that became
    // unreadable since the first read goes to the caller.
    const auto tag_list_lost = [&result](const std::exception& e) {
        // Starts the list afresh, so a failure partway through cannot leave a partial set of tags
        // beside the warning that says there are none.
        result.tags = Json::array();
        result.warnings.push_back(std::string("Could not read this file's tag list (") + e.what() +
                                  ") -- routine imported with no tags; add its referenced tags by hand.");
    };
    result.tags = Json::array();
    try {
        // Takes every tag the reader returns, not just those the routine refers to.
        for (L5XTag& tag : parse_l5x_full(path).all) {
            // A name that would show as another is left out, and the import says which character.
            if (const auto hidden = hidden_character_in(tag.name)) {
                result.warnings.push_back("Tag \"" + visible_name(tag.name) + "\" was not imported: its name holds " +
                                          *hidden + ", which would show it as another name.");
                continue;
            }
            // The name is copied because it is used twice, also serving as the PLC address; the
            // other two strings are moved out of the reader's result.
            result.tags.push_back(Json{{"name", tag.name},
                                       {"data_type", std::move(tag.data_type)},
                                       {"description", std::move(tag.description)},
                                       {"plc_address", tag.name}});
        }
    } catch (const InvalidL5XError& e) {
        tag_list_lost(e);
    } catch (const Utf8Error& e) {
        tag_list_lost(e);
    }
    return result;
}

}  // namespace velquor::l5ximport
