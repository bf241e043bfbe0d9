#pragma once
// What the five bundle files (routine, ladder routine, sequence, screen, master template) share:
// the error that carries the user's message, how a bundle is written, the loaders' first checks
// and their messages, and which tags may travel. Plain functions; no state, no GUI.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor {

// A bundle that cannot be used; what() is the text shown to the user.
class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The highest version every bundle reader takes, and the one every writer writes.
inline constexpr int BUNDLE_VERSION = 1;

// One member's format name, item key and messages.
struct BundleTexts {
    const char* format;     // "hmi_sequence_bundle"
    const char* item_key;   // "sequence"
    const char* read_fail;  // "Could not read sequence bundle: "
    const char* not_kind;   // " is not a Sequence Designer export file."
    const char* newer;      // "This sequence bundle was created by a newer version of this app (bundle version "
    const char* no_item;    // "Sequence bundle is missing its sequence data."
    const char* no_tags;    // "Sequence bundle is missing its tag list."; null when the member checks its lists itself
};

// Writes the record as json.dumps(record, indent=2, ensure_ascii=True) (plain ASCII, no final
// line break) through a temporary sibling, so a failed write leaves the earlier file whole.
// Throws JsonFileError unchanged.
void write_bundle_file(const std::filesystem::path& path, const Json& record);

// Reads a bundle and runs the checks every member shares, in order: the file reads as UTF-8 JSON
// (a byte-order mark is refused), the top level is a map with the member's format, the version
// is an integer written without a fraction and at most BUNDLE_VERSION, the item is a map whose
// name is text that is not blank, and, when `texts.no_tags` is set, "tags" is a list. Every
// failure is a BundleError with the member's message; the document is returned as read.
Json read_bundle_file(const BundleTexts& texts, const std::filesystem::path& path);

// Sets `key` of the map `item` to `value` (appended when absent) without copying the other
// members: an ordered_json map that grows copies every member whole, since its pairs hold const
// keys, and an imported item may hold hundreds of MB.
void set_item_member(Json& item, const std::string& key, Json value);

// Python's printed form of a value: 'text', None, True, False, numbers, and lists and maps as
// Python prints them ([1, 'a'], {'k': None}).
std::string py_repr(const Json& value);

// The referenced names split into the tags that travel and the names that do not resolve.
struct TagResolution {
    std::vector<const Json*> included;  // records of the tag list passed in, in name order
    std::vector<std::string> missing;

    std::vector<std::string> included_names() const;
    Json included_tags() const;  // copies of the included records
};

// What the ladder and sequence writers return, and what their loaders return.
struct TaggedItemExport {
    std::vector<std::string> included_names;  // the tags written, in file order
    std::vector<std::string> missing_names;   // referenced names without an eligible tag
};
struct TaggedItemImport {
    Json item;  // a copy of the file's record, its project-local ids cleared
    Json tags;  // the "tags" list as read
};

// What an export tells the user: "Exported <noun> "<name>" with N associated tag(s).", then the
// referenced names that were left out, so none is dropped in silence.
std::string tagged_export_summary(const std::string& noun, const std::string& name, std::size_t included,
                                  const std::vector<std::string>& missing);

// The ladder and sequence file: format, version, the item as passed and the included tags.
TaggedItemExport write_tagged_bundle(const BundleTexts& texts, const Json& item, const TagResolution& tags,
                                     const std::filesystem::path& path);
// read_bundle_file, split into the item (not yet cleared) and the tag list.
TaggedItemImport read_tagged_bundle(const BundleTexts& texts, const std::filesystem::path& path);

// Only real project tags travel: name and plc_address both non-empty text. The built-in System
// tags and the device status tags in the pickers' list have no address, and the other side
// would turn them into editable copies. The later of two eligible tags of one name wins; a
// name without an eligible tag is missing. The list must outlive the result.
TagResolution resolve_eligible_tags(const std::vector<std::string>& names, const Json& project_tags);

}  // namespace velquor
