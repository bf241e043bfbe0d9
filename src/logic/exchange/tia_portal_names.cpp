// SCL names: the validity and reserved-word tests, safe replacement names, block names, the
// project-wide renaming of groups, members and flat tags, and tag paths in the final names.
#include <string>
#include <string_view>

#include "core/tag_value.h"
#include "logic/exchange/tia_portal_export.h"
#include "logic/exchange/tia_portal_warnings.h"

namespace velquor::tia_portal {

const PyRegex& _VALID_SCL_IDENTIFIER_RE() {
    static const PyRegex re("^[A-Za-z_][A-Za-z0-9_]*$");
    return re;
}

const PyRegex& _ABSOLUTE_BLOCK_REF_RE() {
    static const PyRegex re(R"(^(FB|FC|DB|OB|SFB|SFC|UDT|VAT)\d+$)", re_flags::IGNORECASE);
    return re;
}

const NameSet& _SCL_RESERVED_WORDS() {
    static const NameSet words{
        "AND", "ARRAY", "BEGIN", "BOOL", "BY", "BYTE", "CASE", "CD", "CHAR", "CLK", "CONSTANT", "CONTINUE",
        "CTD", "CTU", "CTUD", "CU", "CV", "DATA_BLOCK", "DATE", "DINT", "DO", "DTL", "DWORD", "ELSE", "ELSIF",
        "END_CASE", "END_DATA_BLOCK", "END_FOR", "END_FUNCTION", "END_FUNCTION_BLOCK", "END_IF",
        "END_ORGANIZATION_BLOCK", "END_REPEAT", "END_STRUCT", "END_TYPE", "END_VAR", "END_WHILE", "ET", "EXIT",
        "FALSE", "FOR", "FUNCTION", "FUNCTION_BLOCK", "F_TRIG", "IF", "IN", "INT", "LD", "LINT", "LREAL", "MOD",
        "NON_RETAIN", "NOT", "OF", "OR", "ORGANIZATION_BLOCK", "PT", "PV", "Q", "R", "REAL", "REPEAT", "RETAIN",
        "RETURN", "R_TRIG", "SINT", "STRING", "STRUCT", "THEN", "TIME", "TO", "TOD", "TOF", "TON", "TP", "TRUE",
        "TYPE", "UDINT", "UINT", "ULINT", "UNTIL", "USINT", "VAR", "VAR_INPUT", "VAR_IN_OUT", "VAR_OUTPUT",
        "VAR_STAT", "VAR_TEMP", "VERSION", "WHILE", "WORD", "XOR"};
    return words;
}

namespace {

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ident_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '_'; }

void rstrip_underscores(std::string& s) {
    while (!s.empty() && s.back() == '_') s.pop_back();
}

}  // namespace

bool _is_valid_scl_identifier(std::string_view name) {
    // Checked by hand rather than with the pattern, whose "$" would also accept a final line feed.
    if (name.empty() || name.size() > _MAX_SCL_NAME_LEN) return false;
    if (!ascii_alpha(name.front()) && name.front() != '_') return false;
    for (const char c : name)
        if (!ident_char(c)) return false;
    return name.back() != '_' && name.find("__") == std::string_view::npos;
}

bool _is_scl_reserved(std::string_view name) {
    if (_SCL_RESERVED_WORDS().contains(upper_ascii(name))) return true;
    const auto m = _ABSOLUTE_BLOCK_REF_RE().match(name);
    return m && m->byte_end() == name.size();
}

std::string _make_scl_safe_name(std::string_view name, const NameSet& taken) {
    // Every byte outside the identifier set becomes "_"; a multi-byte character gives a run of
    // them, which the collapse below makes one, as for a single character.
    std::string cleaned;
    cleaned.reserve(name.size());
    for (const char c : name) {
        const char k = ident_char(c) ? c : '_';
        if (k == '_' && !cleaned.empty() && cleaned.back() == '_') continue;
        cleaned.push_back(k);
    }
    std::size_t lead = 0;
    while (lead < cleaned.size() && cleaned[lead] == '_') ++lead;
    cleaned.erase(0, lead);
    rstrip_underscores(cleaned);
    if (cleaned.empty()) cleaned = "Tag";
    if (ascii_digit(cleaned.front())) cleaned.insert(cleaned.begin(), 'N');
    if (cleaned.size() > _MAX_SCL_NAME_LEN) cleaned.resize(_MAX_SCL_NAME_LEN);
    rstrip_underscores(cleaned);
    if (cleaned.empty()) cleaned = "Tag";

    std::string candidate = cleaned;
    for (std::size_t n = 1; taken.contains(candidate) || _is_scl_reserved(candidate); ++n) {
        const std::string suffix = "_" + std::to_string(n);
        std::string stem = cleaned.substr(0, _MAX_SCL_NAME_LEN - suffix.size());
        rstrip_underscores(stem);
        candidate = stem + suffix;
    }
    return candidate;
}

std::string _block_name(std::string_view name) {
    if (name.starts_with("FB_")) return std::string(name);
    return "FB_" + std::string(name);
}

namespace {

bool name_fails(std::string_view name) { return !_is_valid_scl_identifier(name) || _is_scl_reserved(name); }

}  // namespace

SanitizedNames _sanitize_project_names(const UdtMap& udts, const std::vector<FlatTag>& flat_tags,
                                       std::vector<std::string>& warnings) {
    SanitizedNames out;
    // Every name that stays as it is is taken from the start, so that a replacement can never
    // equal a legal name that comes later in the list. Groups and flat tags share one namespace.
    NameSet taken_groups;
    for (const auto& [group, members] : udts)
        if (!name_fails(group)) taken_groups.insert(group);
    for (const FlatTag& tag : flat_tags)
        if (!name_fails(tag.name)) taken_groups.insert(tag.name);

    out.udts.reserve(udts.size());
    for (const auto& [group, members] : udts) {
        std::string final_group = group;
        if (name_fails(group)) {
            final_group = _make_scl_safe_name(group, taken_groups);
            warnings.push_back(warn::group_renamed(group, final_group));
        }
        taken_groups.insert(final_group);
        const std::string group_key = lower_ascii(group);
        out.renames.group[group_key] = final_group;

        NameSet taken_members;
        for (const UdtMember& m : members)
            if (!name_fails(m.name)) taken_members.insert(m.name);
        std::vector<UdtMember> final_members;
        final_members.reserve(members.size());
        for (const UdtMember& m : members) {
            std::string final_member = m.name;
            if (name_fails(m.name)) {
                final_member = _make_scl_safe_name(m.name, taken_members);
                warnings.push_back(warn::member_renamed(group, m.name, final_member));
            }
            taken_members.insert(final_member);
            out.renames.member[{group_key, lower_ascii(m.name)}] = final_member;
            final_members.push_back(UdtMember{final_member, m.data_type, m.dimension, m.initial_value});
        }
        out.udts.insert_or_assign(final_group, std::move(final_members));
    }

    NameSet& taken_flat = taken_groups;  // already every final group name and every legal flat name
    out.flat_tags.reserve(flat_tags.size());
    for (const FlatTag& tag : flat_tags) {
        std::string final_name = tag.name;
        if (name_fails(tag.name)) {
            final_name = _make_scl_safe_name(tag.name, taken_flat);
            warnings.push_back(warn::tag_renamed(tag.name, final_name));
        }
        taken_flat.insert(final_name);
        out.renames.flat[lower_ascii(tag.name)] = final_name;
        out.flat_tags.push_back(FlatTag{final_name, tag.data_type, tag.dimension, tag.description});
    }
    return out;
}

std::string _rename_resolved_path(std::string_view stripped, const NameRenames& renames) {
    if (studio5000::_LOCAL_IO_ALIAS_RE().match(stripped)) return std::string(stripped);
    const auto m = studio5000::_ALIAS_TARGET_RE().match(stripped);
    if (!m) return std::string(stripped);
    const std::string name(m->group(1).value_or(""));
    const auto member = m->group(2);
    const auto index = m->group(3);
    const std::string suffix = index ? "[" + std::string(*index) + "]" : std::string();
    const std::string key = lower_ascii(name);
    if (!member) {
        const auto it = renames.flat.find(key);
        return (it == renames.flat.end() ? name : it->second) + suffix;
    }
    const auto g = renames.group.find(key);
    const auto mm = renames.member.find({key, lower_ascii(*member)});
    return (g == renames.group.end() ? name : g->second) + "." +
           (mm == renames.member.end() ? std::string(*member) : mm->second) + suffix;
}

}  // namespace velquor::tia_portal
