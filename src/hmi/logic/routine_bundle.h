#pragma once
// The routine bundle (".hmiroutine"): one routine with the tags, function blocks, data types and
// device references it needs, written from one project and planned and applied into another.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor {

inline constexpr const char* FILE_EXTENSION = ".hmiroutine";
inline constexpr const char* ROUTINE_BUNDLE_FORMAT = "hmi_logic_routine_bundle";
inline constexpr int ROUTINE_BUNDLE_VERSION = 1;

// A bundle that cannot be used; what() is the text shown to the user.
class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the bundle, then writes it (indent 2, ASCII). Throws logic::ParseError when the
// routine's source does not parse (before any file is touched) and JsonFileError when the file
// cannot be written.
Json export_routine(const Json& routine, const Json& project_tags, const std::filesystem::path& path,
                    const Json& udt_defs, const Json& function_blocks, const Json& devices,
                    const std::string& devtool_version);

// The text of the export-done message.
std::string export_summary(const std::string& routine_name, const Json& bundle);

// Reads and checks a bundle file; throws BundleError with the user's message.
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

using AddTagsFn = std::function<std::vector<std::string>(const Json& entries)>;

// Creates the planned tags through `add_tags` (none without one), appends the new data types and
// function blocks and the new routine, which is returned with the names of the created tags. A
// data type or function block whose id the project already uses gets the smallest free one, so
// ids stay unique in the target project.
std::pair<Json, std::vector<std::string>> apply_import(const Json& bundle, const RoutineImportPlan& plan,
                                                       Json& routines, Json& udt_defs, Json& function_blocks,
                                                       const AddTagsFn& add_tags, const std::string& name);

// Python's printed form of a value in the conflict lines: 'text', None, True, False, numbers, and
// lists and maps as Python prints them ([1, 'a'], {'k': None}).
std::string py_repr(const Json& value);

}  // namespace velquor
