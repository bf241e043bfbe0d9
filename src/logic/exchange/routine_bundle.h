#pragma once
// The routine bundle (".hmiroutine"): one routine with the tags, function blocks, data types and
// device references it needs, written from one project and planned and applied into another.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/exchange/bundle_file.h"

namespace velquor {

inline constexpr const char* FILE_EXTENSION = ".hmiroutine";
inline constexpr const char* ROUTINE_BUNDLE_FORMAT = "hmi_logic_routine_bundle";
inline constexpr int ROUTINE_BUNDLE_VERSION = BUNDLE_VERSION;

// The distinct bound tag names (text values of var_bindings, trimmed, blanks skipped), in
// binding order.
std::vector<std::string> referenced_tag_names(const Json& routine);

struct RoutineTags {
    Json included = Json::array();      // copies of the tags that travel, each bit tag followed by its word
    std::vector<std::string> missing;   // bound names the project has no tag for
    std::vector<std::string> built_in;  // bound names of synthetic tags: neither written nor reported
};
// The tag closure. A tag is synthetic when it has a plc_address key with an empty value and is
// not internal; of two tags of one name the first is used.
RoutineTags resolve_routine_tags(const Json& routine, const Json& project_tags);

struct RoutineDependencies {
    Json udt_defs = Json::array();         // in the order reached
    Json function_blocks = Json::array();  // in the order reached
    std::vector<std::string> called_routines;
};
// The data types and function blocks the declarations use, to any depth, and the CALL targets.
// Throws logic::ParseError when the routine's source does not parse; a definition whose own
// source does not parse is still taken, without its dependencies.
RoutineDependencies resolve_dependencies(const Json& routine, const Json& udt_defs, const Json& function_blocks);

// The bundle record; throws logic::ParseError like resolve_dependencies.
Json build_bundle(const Json& routine, const Json& project_tags, const Json& udt_defs = Json(),
                  const Json& function_blocks = Json(), const Json& devices = Json(),
                  const std::string& devtool_version = "");

// Builds the bundle, then writes it. Throws logic::ParseError when the routine's source does not
// parse (before any file is touched) and JsonFileError when the file cannot be written.
Json export_routine(const Json& routine, const Json& project_tags, const std::filesystem::path& path,
                    const Json& udt_defs = Json(), const Json& function_blocks = Json(), const Json& devices = Json(),
                    const std::string& devtool_version = "");

// The text of the export-done message.
std::string export_summary(const std::string& routine_name, const Json& bundle);

// Reads and checks a bundle file; throws BundleError with the user's message. Every list entry
// is checked too (records in the four record lists, texts in the two name lists), so the import
// steps that read them cannot fail on a hand-edited file.
Json load_bundle(const std::filesystem::path& path);

struct ConflictingTag {
    std::string name;
    // key -> (project value, file value), in identity key order.
    std::vector<std::pair<std::string, std::pair<Json, Json>>> differences;
};

struct RoutineImportPlan {
    Json new_tags = Json::array();
    std::vector<std::string> same_tags;
    std::vector<ConflictingTag> conflicting_tags;
    Json new_function_blocks = Json::array();
    Json new_udt_defs = Json::array();
    std::vector<std::string> conflicting_function_blocks;
    std::vector<std::string> conflicting_udt_defs;
    Json missing_devices = Json::array();
    std::vector<std::pair<Json, Json>> device_remap;  // file device id -> project device id
    std::vector<std::string> missing_called_routines;
    std::vector<std::string> missing_tags;
    bool name_taken = false;
};

// Works out what an import would do; changes nothing.
RoutineImportPlan plan_import(const Json& bundle, const Json& project_tags, const Json& udt_defs,
                              const Json& function_blocks, const Json& devices, const Json& routines);

// `base`, or base + "_N" with the smallest N from 2 that no routine is named.
std::string unique_routine_name(const std::string& base, const Json& routines);

// (summary, warnings) of the confirmation box.
std::pair<std::string, std::vector<std::string>> import_plan_text(const std::string& routine_name,
                                                                  const RoutineImportPlan& plan);

// The routine record for the target project (added to no list): the file's routine without its
// project-local keys, the smallest free routine_id, `name` (the file's name when empty), never
// Main, enabled unless the file says otherwise, its own copy of the bindings and a source text.
Json make_routine(const Json& bundle, const Json& routines, const std::string& name);

using AddTagsFn = std::function<std::vector<std::string>(const Json& entries)>;

// Creates the planned tags through `add_tags` (none without one), appends the new data types and
// function blocks and the new routine, which is returned with the names of the created tags. A
// data type or function block whose id the project already uses gets the smallest free one, so
// ids stay unique in the target project.
std::pair<Json, std::vector<std::string>> apply_import(const Json& bundle, const RoutineImportPlan& plan,
                                                       Json& routines, Json& udt_defs, Json& function_blocks,
                                                       const AddTagsFn& add_tags, const std::string& name);

}  // namespace velquor
