#pragma once
// The ladder routine bundle (".hmiladder"): one Ladder Designer routine as the project holds it,
// with the full record of every real project tag it reads or writes, axis member tags included.
// Its own namespace keeps these apart from the routine bundle's functions of the same names.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "logic/exchange/bundle_file.h"

namespace velquor::ladder_bundle {

// The distinct tag names the routine uses, trimmed: the ladder generator's tags in rung order,
// then the axis member tags of each axis in the order first bound.
std::vector<std::string> referenced_tag_names(const Json& routine);
// The referenced names split into the project's own tag records and the names that do not
// resolve (deleted tags, built-in and device status tags).
TagResolution resolve_ladder_tags(const Json& routine, const Json& project_tags);
// Writes the routine as passed in and its tags; JsonFileError when the file cannot be written.
TaggedItemExport export_routine(const Json& routine, const Json& project_tags, const std::filesystem::path& path);
// Reads and checks a bundle; BundleError with the user's message for every problem. The routine
// comes back with ladder_id and linked_routine_id null and without auto_output_source.
TaggedItemImport import_routine(const std::filesystem::path& path);

}  // namespace velquor::ladder_bundle
