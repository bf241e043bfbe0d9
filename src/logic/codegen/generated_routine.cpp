// The pieces every routine generator writes alike.
#include "logic/codegen/generated_routine.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/name_characters.h"
#include "core/tag_value.h"

namespace velquor::codegen {

// Supplies the shared steps of routine generation: choosing a declared type, writing the
// VAR_IN_OUT block, recording which local name stands for which tag, and checking the result. One
// map of local names feeds both the block and the bindings, so the two agree. generate_apart
// repeats a generator until its local names no longer clash with those of other routines, and
// missing_written_tags compares the finished source with the tag list. An unknown or blank type
// takes the caller's fallback, and a UDT tag is refused with an exception.
std::string declared_type(const std::string& tag, const seqgen::KnownTags& known_tags, std::string_view fallback) {
    const std::string* known = known_tags.find(tag);
    if (!known || strip_ascii(*known).empty()) return std::string(fallback);
    const std::string upper = upper_ascii(strip_ascii(*known));
    // The tag list's names for these two types are not ST types: "X : SINT;" would not compile
    // and take the whole routine down with it.
    if (upper == "SINT") return "INT";
    if (upper == "DATE_TIME") return "DT";
    if (upper == "UDT")
        throw ValidationError("Tag " + tag +
                              " is a UDT tag: a generated routine can bind only tags of a basic type (BOOL, INT, DINT, "
                              "REAL, LREAL, STRING, DATE_TIME).");
    return *known;
}

namespace {

bool ident_char(char c) { return seqgen::is_ident_char(c); }

// `source` with its comments and quoted texts blanked: what is left is code.
std::string code_only(const std::string& source) {
    std::string out = source;
    // Scans from left to right and jumps over each blanked span, so a "//" inside a quoted text
    // does not start a comment, and a quote inside a comment does not start a text.
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::size_t end = std::string::npos;
        if (out.compare(i, 2, "(*") == 0) {
            end = out.find("*)", i + 2);
            // A comment or quoted text that is never closed is blanked to the end of the source.
            end = end == std::string::npos ? out.size() : end + 2;
        } else if (out.compare(i, 2, "//") == 0) {
            end = out.find('\n', i);
            if (end == std::string::npos) end = out.size();
        } else if (out[i] == '\'' || out[i] == '"') {
            end = out.find(out[i], i + 1);
            end = end == std::string::npos ? out.size() : end + 1;
        }
        if (end == std::string::npos) continue;
        for (std::size_t k = i; k < end; ++k)
            if (out[k] != '\n') out[k] = ' ';
        // The loop's own increment then lands on the first character after the span.
        i = end - 1;
    }
    return out;
}

// Whether `local` stands as a whole name right before ":=" somewhere in `source` (code only).
bool assigned_in(const std::string& source, const std::string& local) {
    // An empty name would be found at every position.
    if (local.empty()) return false;
    for (std::size_t at = source.find(local); at != std::string::npos; at = source.find(local, at + 1)) {
        // For the local A, neither "BA := 1" nor "x.A := 1" counts, as the first is a longer name
        // and the second a member of something else. The check after the name rules out "A1 := 1"
        // in the same way.
        if (at > 0 && (ident_char(source[at - 1]) || source[at - 1] == '.')) continue;
        std::size_t end = at + local.size();
        if (end < source.size() && ident_char(source[end])) continue;
        while (end < source.size() && (source[end] == ' ' || source[end] == '\t')) ++end;
        if (source.compare(end, 2, ":=") == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> missing_written_tags(const GeneratedRoutine& routine, const Json& tags) {
    std::set<std::string> names;
    if (tags.is_array())
        for (const Json& t : tags)
            if (const Json& n = json_member(t, "name"); n.is_string()) names.insert(n.get<std::string>());
    std::vector<std::string> out;
    if (!routine.var_bindings.is_object()) return out;
    // Blanked once for all bindings, so that an assignment that is only mentioned in a comment or
    // text does not count as a write.
    const std::string code = code_only(routine.source);
    for (auto it = routine.var_bindings.begin(); it != routine.var_bindings.end(); ++it) {
        if (!it.value().is_string()) continue;
        const std::string& tag = it.value().get_ref<const std::string&>();
        // A tag that is only read is not reported. The set lookup comes first because it spares
        // the scan of the whole source for tags that exist.
        if (names.count(tag) || !assigned_in(code, it.key())) continue;
        // Two locals bound to the same tag report it once, in the order of the bindings.
        if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
    return out;
}

std::string missing_tags_message(const std::vector<std::string>& missing) {
    std::string list;
    for (const std::string& t : missing) list += (list.empty() ? "" : ", ") + visible_name(t);
    return (missing.size() == 1 ? "the tag " + list + " it writes does not exist"
                                : "the tags " + list + " it writes do not exist") +
           " in this project. Add " + (missing.size() == 1 ? "it" : "them") +
           " in the Tag List, or choose an existing tag, then generate again.";
}

void append_declaration(std::string& out, std::string_view local, std::string_view type, std::string_view tag) {
    out += "    ";
    out += local;
    out += " : ";
    out += type;
    out += ';';
    // The comment is left out when the local name is the tag name itself, as it would add nothing.
    if (local != tag) {
        out += "  (* tag: ";
        // A tag name may hold "*)" (imported from a sheet): it would end the comment early.
        out += seqgen::tag_comment_text(tag);
        out += " *)";
    }
    out += '\n';
}

// `types` must follow the iteration order of `locals` and hold at least one entry for each of
// them, since it is read by position without a range check.
void append_var_block(std::string& out, const seqgen::LocalNameMap& locals, const std::vector<std::string>& types) {
    out += "VAR_IN_OUT\n";
    std::size_t i = 0;
    for (const auto& [tag, local] : locals) append_declaration(out, local, types[i++], tag);
    out += "END_VAR\n\n";
}

Json bindings_of(const seqgen::LocalNameMap& locals) {
    Json bindings = Json::object();
    // Locals are unique: append without the per-key search of an ordered map (O(n^2) for the
    // thousands of tags of a project-wide IO_Mapping).
    auto& entries = static_cast<Json::object_t::Container&>(bindings.get_ref<Json::object_t&>());
    entries.reserve(locals.size());
    for (const auto& [tag, local] : locals) entries.emplace_back(local, tag);
    return bindings;
}

GeneratedRoutine generate_apart(const std::vector<const Json*>& other_bindings,
                                const std::function<GeneratedRoutine(const seqgen::NameSet&)>& generate) {
    // A local name may be bound to different tags in several other routines, so all of its tags
    // are kept.
    std::unordered_map<std::string, std::vector<std::string>> bound;
    for (const Json* bindings : other_bindings) {
        if (!bindings || !bindings->is_object()) continue;
        for (const auto& [local, tag] : bindings->items())
            if (tag.is_string()) bound[local].push_back(tag.get<std::string>());
    }
    seqgen::NameSet taken;
    // Each round takes at least one more of the finite bound names, or ends.
    for (;;) {
        // Starts from scratch with the names to avoid, so `generate` is called once per round and
        // should have no effects that add up.
        GeneratedRoutine routine = generate(taken);
        if (bound.empty()) return routine;
        bool more = false;
        for (const auto& [local, tag] : routine.var_bindings.items()) {
            const auto it = bound.find(local);
            // Names already taken are passed over, so the loop ends even if `generate` returns one
            // of them again.
            if (it == bound.end() || taken.count(local)) continue;
            const std::string mine = tag.is_string() ? tag.get<std::string>() : std::string();
            for (const std::string& theirs : it->second) {
                // Sharing a local is fine as long as it means the same tag. If another routine
                // binds A to T1, binding A to T1 here is kept, while binding it to T2 marks A as
                // taken and leads to another round.
                if (theirs != mine) {
                    taken.insert(local);
                    more = true;
                    break;
                }
            }
        }
        if (!more) return routine;
    }
}

}  // namespace velquor::codegen
