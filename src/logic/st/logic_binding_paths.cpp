// Tag binding paths: "IO.Arr[2]", "Valves[1].Open" parsed into steps and checked against the
// merged declarations.
#include "logic/st/logic_engine.h"

namespace velquor::logic {

namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as positive. Those bytes fail here, so
// a name may contain non-ASCII letters but not begin with one.
bool ident_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Word characters after the first: letters, digits, underscore; non-ASCII letters count too.
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9') || c >= 0x80; }
bool digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void bad_segment(std::string_view segment) {
    throw BindingError("'" + std::string(segment) + "' is not a valid variable path segment");
}

// identifier, then any number of [integer]; nothing else, no inner blanks.
void parse_segment(std::string_view raw, std::vector<PathStep>& out) {
    // Blanks around a segment are dropped, so "IO . Arr" parses, but "Arr [2]" fails at the '['
    // test below. Errors quote the raw segment, blanks included.
    const std::string_view s = strip_py_whitespace(raw);
    std::size_t i = 0;
    if (s.empty() || !ident_start(static_cast<unsigned char>(s[0]))) bad_segment(raw);
    while (i < s.size() && ident_char(static_cast<unsigned char>(s[i]))) ++i;
    out.emplace_back(std::string(s.substr(0, i)));
    while (i < s.size()) {
        if (s[i] != '[') bad_segment(raw);
        std::size_t j = i + 1;
        // A minus is accepted because array bounds are signed; a plus sign is not.
        if (j < s.size() && s[j] == '-') ++j;
        const std::size_t digits = j;
        while (j < s.size() && digit(s[j])) ++j;
        // Rejects "[]", "[-]" and an unclosed "[2". For "Arr[2]", i is 3, digits is 4 and j stops
        // at 5 on the ']', so the text converted is "2" and i moves on to 6.
        if (j == digits || j >= s.size() || s[j] != ']') bad_segment(raw);
        const auto value = parse_int_text(s.substr(i + 1, j - i - 1));
        if (!value) bad_segment(raw);  // beyond 64 bits
        out.emplace_back(*value);
        i = j + 1;
    }
}

}  // namespace

// Flattens the path into names and indices: "IO.Arr[2]" gives "IO", "Arr", 2. An empty path or a
// stray dot yields an empty segment, which throws, so the result always starts with a name.
std::vector<PathStep> path_steps(const std::string& path) {
    std::vector<PathStep> steps;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = path.find('.', start);
        const std::string_view segment = std::string_view(path).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parse_segment(segment, steps);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return steps;
}

// Walks the steps from the root's declared type, moving t one level down per step, and throws
// BindingError at the first step that does not fit. Returning normally means the path ends on a
// scalar.
void validate_binding(const std::string& path, const std::unordered_map<std::string, TypeSpec>& decl_types,
                      const std::unordered_map<std::string, std::string>& decl_kind, const TypeRegistry& registry) {
    const std::vector<PathStep> steps = path_steps(path);
    const std::string& root = std::get<std::string>(steps.front());
    const auto found = decl_types.find(root);
    if (found == decl_types.end()) throw BindingError("'" + root + "' is not a declared variable");
    // A root with no entry in decl_kind passes this check.
    const auto kind = decl_kind.find(root);
    if (kind != decl_kind.end() && kind->second == "local")
        throw BindingError("'" + root + "' is a local VAR, not VAR_INPUT/VAR_OUTPUT/VAR_IN_OUT");
    // Points into the declarations or the registry instead of copying, so both must stay unchanged
    // during the walk.
    const TypeSpec* t = &found->second;
    for (std::size_t k = 1; k < steps.size(); ++k) {
        if (const auto* index = std::get_if<std::int64_t>(&steps[k])) {
            const auto* array = std::get_if<ArrayType>(t);
            const std::string s = std::to_string(*index);
            if (!array) throw BindingError("index [" + s + "] used on a value that is not an array");
            // Both bounds are inclusive.
            if (*index < array->lower || *index > array->upper)
                throw BindingError("index [" + s + "] is outside the declared bounds [" + std::to_string(array->lower) +
                                   ".." + std::to_string(array->upper) + "]");
            // A second index in a row therefore needs an element type that is itself an array.
            t = &*array->element_type;
            continue;
        }
        const std::string& member = std::get<std::string>(steps[k]);
        if (const auto* array = std::get_if<ArrayType>(t))
            throw BindingError("'" + member + "' needs an array index first (e.g. '[" + std::to_string(array->lower) +
                               "]." + member + "')");
        const auto* named = std::get_if<NamedType>(t);
        if (!named) throw BindingError("'" + member + "' is not a member of a struct type");
        const UdtDecl* udt = registry.udt(named->name);
        if (!udt)
            throw BindingError("'" + named->name + "' is not a known UDT (function block instances cannot be bound)");
        const VarDecl* m = registry.udt_member(*udt, member);
        if (!m) throw BindingError("'" + member + "' is not a member of UDT '" + named->name + "'");
        t = &m->type_spec;
    }
    // For "IO.Arr" with lower bound 1 the message suggests "IO.Arr[1]".
    if (const auto* array = std::get_if<ArrayType>(t))
        throw BindingError("a whole array cannot be tag-bound -- bind each element (e.g. '" + path + "[" +
                           std::to_string(array->lower) + "]') instead");
    if (!std::holds_alternative<ScalarType>(*t))
        throw BindingError("only a scalar value (BOOL/INT/DINT/REAL/LREAL/STRING) can bind to a tag");
}

}  // namespace velquor::logic
