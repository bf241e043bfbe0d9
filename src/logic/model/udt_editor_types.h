#pragma once
// The UDT type layer without Qt: the registry of parsed types, the canonical declaration text and
// its member rows, flattening a type into element tags, instance tags and their sync, the impact
// of a type edit, and structures (groups of flat tags named by a prefix). Plain functions of their
// arguments unless a function says it changes a list; GUI thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_ast.h"

namespace velquor {

// A type that is not defined, that contains itself or that expands too far; what() is the text
// shown to the user.
class UdtValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One type flattened: (element path, tag data type) in declaration order, and the members that
// cannot become tags as "path (TYPE)" texts.
struct UdtExpansion {
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> skipped;
};

namespace logic {

// ---- Definitions and their text ---------------------------------------------------------------

// The eight scalar member types of the ST grammar, in the member editor's order.
extern const std::vector<std::string> MEMBER_SCALAR_TYPES;
// The most leaves one expansion may produce (element tags and skipped members together).
constexpr std::size_t MAX_UDT_LEAVES = 1'000'000;

// A type or element name: a letter or "_", then letters, digits and "_" (ASCII).
bool is_udt_identifier(std::string_view name);
// A word that may not name a type or element, in any letter case.
bool is_reserved_udt_word(std::string_view name);

// "Pump[2]" -> "Pump": the base of a name that ends in a bracketed decimal index (everything
// before that last index); nullopt for any other name.
std::optional<std::string> array_instance_base(std::string_view name);

// Type name as written after TYPE (letter case kept) -> parsed declaration; definitions whose
// text does not parse are left out, and of two that declare one name the later wins.
using UdtRegistry = std::map<std::string, UdtDecl, std::less<>>;
UdtRegistry parse_udt_registry(const Json& udt_defs);

// BOOL, Motor_UDT, ARRAY[1..4] OF ARRAY[0..2] OF INT.
std::string type_spec_text(const TypeSpec& ts);

// One member in table form. For an array member `type` is its element's type text, `dim` the
// element count and `lower` the first index; `is_array` keeps a one-element or empty-range array
// an array when the row is written back.
struct UdtMemberRow {
    std::string name;
    std::string type;
    std::int64_t dim = 1;
    std::int64_t lower = 0;
    std::string description;
    bool is_array = false;
    bool operator==(const UdtMemberRow&) const = default;
};

// One row per member, descriptions from the map (exact member name); null means none.
std::vector<UdtMemberRow> udt_rows(const UdtDecl& decl, const Json& descriptions = nullptr);
// The canonical declaration text: TYPE line, STRUCT, one member line per row, END_STRUCT,
// END_TYPE, joined by "\n" with none after the last.
std::string build_udt_source(std::string_view type_name, const std::vector<UdtMemberRow>& rows);
// The `descriptions` map of the first definition named `type_name`; an empty map otherwise.
Json member_descriptions(std::string_view type_name, const Json& udt_defs);

// ---- Flattening -------------------------------------------------------------------------------

// The leaves of `type_name` depth-first in declaration order, and the members with no tag
// equivalent. Throws UdtValueError for a type that is not in the registry, one that contains
// itself ("A -> B -> A contains itself") and one that expands past MAX_UDT_LEAVES.
UdtExpansion expand_udt_members(const std::string& type_name, const UdtRegistry& registry);

// ---- Instance tags ----------------------------------------------------------------------------

struct UdtSyncResult {
    std::vector<std::string> added;
    std::vector<std::string> retyped;
    std::vector<std::string> orphaned;
    Json to_json() const;  // {"added", "retyped", "orphaned"}
    bool operator==(const UdtSyncResult&) const = default;
};

// The element tag records of one instance (the ten keys of an element tag, in order) and the
// expansion's skipped members. Changes nothing. Throws UdtValueError.
std::pair<Json, std::vector<std::string>> build_udt_instance_tags(const std::string& instance,
                                                                  const std::string& type_name, const Json& udt_defs,
                                                                  const std::string& base_address = {},
                                                                  const std::string& description = {},
                                                                  bool retentive = true);
// Brings one instance in `tags` up to date with its type: appends missing element tags, retypes
// changed ones and reports (and with remove_orphans deletes) those the type no longer has.
// Throws UdtValueError having changed nothing.
UdtSyncResult sync_udt_instance(Json& tags, const std::string& instance, const std::string& type_name,
                                const Json& udt_defs, bool remove_orphans = false);
// Instance names of a type in the order of their first element tag.
std::vector<std::string> udt_instances(const Json& tags, const std::string& type_name);

// Syncs many instances of one tag list against one parse of the definitions and one index of the
// list; each sync() does what sync_udt_instance does. The list must not be changed by anyone
// else while the syncer is in use.
class UdtInstanceSyncer {
public:
    UdtInstanceSyncer(Json& tags, const Json& udt_defs);
    UdtSyncResult sync(const std::string& instance, const std::string& type_name, bool remove_orphans = false);

private:
    void index();
    Json& _tags;
    const Json& _defs;
    UdtRegistry _registry;
    bool _indexed = false;
    std::unordered_map<std::string, std::size_t> _by_name;  // the last tag of each name
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> _by_instance;  // (instance, type)
};

// ---- Impact of a type edit --------------------------------------------------------------------

// The given names and every declared type that uses one of them, directly or transitively.
std::set<std::string> udt_types_using(const std::set<std::string>& type_names, const Json& udt_defs);
// The names of existing tags that syncing after the edit of one type would delete; a renamed
// member (in member_renames, old -> new) or a renamed type does not count as removed.
std::vector<std::string> removed_instance_tags(const Json& tags, const Json& before_defs, const Json& after_defs,
                                               const std::string& old_name, const std::string& new_name,
                                               const Json& member_renames = nullptr);

// ---- Structures -------------------------------------------------------------------------------

// True when `structure` is not empty and `name` continues it with "." or "[": "Motor1.Speed" and
// "Motor1[0].Speed" lie under "Motor1", "Motor10.Speed" does not.
bool is_structure_member(std::string_view name, std::string_view structure);
// Suffix (".Speed", "[0].Speed") -> full name, in the order of `tag_names`, first occurrence kept.
std::vector<std::pair<std::string, std::string>> structure_members(std::string_view structure,
                                                                   const std::vector<std::string>& tag_names);

struct TransferPairing {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> only_in_a;
    std::vector<std::string> only_in_b;
    bool operator==(const TransferPairing&) const = default;
};
// What one transfer row moves: element by element when both names are structures, else the
// names themselves; nothing when either is empty.
TransferPairing data_transfer_pairs(const std::string& tag_a, const std::string& tag_b, const Json& tags);
// One pseudo-tag per UDT instance ({name, data_type, plc_address, array_dim, description}).
Json structure_browse_entries(const Json& tags);
// The name a rename of `instance` should rename: the array's base when it is one of several
// elements of an instance array ("Pump[2]" -> "Pump"), else the instance itself.
std::string instance_rename_root(const Json& tags, const std::string& instance);

}  // namespace logic
}  // namespace velquor
