// The pieces every routine generator writes alike.
#include "logic/codegen/generated_routine.h"

#include <unordered_map>

#include "core/tag_value.h"

namespace velquor::codegen {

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

void append_declaration(std::string& out, std::string_view local, std::string_view type, std::string_view tag) {
    out += "    ";
    out += local;
    out += " : ";
    out += type;
    out += ';';
    if (local != tag) {
        out += "  (* tag: ";
        // A tag name may hold "*)" (imported from a sheet): it would end the comment early.
        out += seqgen::comment_text(tag);
        out += " *)";
    }
    out += '\n';
}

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
    std::unordered_map<std::string, std::vector<std::string>> bound;
    for (const Json* bindings : other_bindings) {
        if (!bindings || !bindings->is_object()) continue;
        for (const auto& [local, tag] : bindings->items())
            if (tag.is_string()) bound[local].push_back(tag.get<std::string>());
    }
    seqgen::NameSet taken;
    // Each round takes at least one more of the finite bound names, or ends.
    for (;;) {
        GeneratedRoutine routine = generate(taken);
        if (bound.empty()) return routine;
        bool more = false;
        for (const auto& [local, tag] : routine.var_bindings.items()) {
            const auto it = bound.find(local);
            if (it == bound.end() || taken.count(local)) continue;
            const std::string mine = tag.is_string() ? tag.get<std::string>() : std::string();
            for (const std::string& theirs : it->second) {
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
