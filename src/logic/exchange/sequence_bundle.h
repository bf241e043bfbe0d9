#pragma once
// The sequence bundle (".hmiseq"): one step sequence as the project holds it, with the full
// record of every real project tag it depends on (its step tags, the tags its conditions,
// actions and watch list name, the tags bound in its generated routine and the elements behind
// its indirect references), and the renaming of an imported copy away from the exporting
// sequence's own tags. Plain functions; no state, no GUI.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/exchange/bundle_file.h"

namespace velquor::sequence_bundle {

// The names the sequence itself references, trimmed, first occurrence kept: start condition,
// each step (time tag, time-out tag, transition terms, the three action lists), override
// triggers, the watch list. A row with raw ST gives the tokens of that text alone; literals and
// reserved words are left out.
std::vector<std::string> _base_referenced_names(const Json& sequence);
// The six tags of every step, named as the designer names them.
std::vector<std::string> _auto_step_tag_names(const Json& sequence);
// The names with, after them, the index tag and every element of each indirect reference
// "Base[Index]" (elements in ascending index order), each name once.
std::vector<std::string> _expand_indirect_refs(const std::vector<std::string>& names,
                                               const std::vector<std::string>& project_tag_names);

// Step tags, then the sequence's own references, then the values bound in its routine (when
// given), each once; indirect references are not expanded.
std::vector<std::string> referenced_tag_names(const Json& sequence, const Json& routine = Json());
// The associated names, expanded, split into the project's own tag records and the names that
// do not resolve. An indirect reference whose array has elements is neither: its elements are
// the tags.
TagResolution resolve_sequence_tags(const Json& sequence, const Json& project_tags, const Json& routine = Json());
// Writes the sequence as passed in and its tags; JsonFileError when the file cannot be written.
TaggedItemExport export_sequence(const Json& sequence, const Json& project_tags, const std::filesystem::path& path,
                                 const Json& routine = Json());
// Reads and checks a bundle; BundleError with the user's message for every problem. The
// sequence comes back with sequence_id and linked_routine_id null.
TaggedItemImport import_sequence(const std::filesystem::path& path);

struct SequenceRename {
    Json sequence;
    Json tags;
    std::vector<std::pair<std::string, std::string>> mapping;  // old -> new of every name renamed
};
// A copy of the sequence named `new_seq_name` and a copy of the tags, with every tag named after
// the old sequence name (the name itself, a step-tag group, a member or element of either, with
// or without a device prefix) renamed, and every reference to one inside the sequence, raw ST
// included. Other tags stay as they are. Renamed structure-member tags name the renamed instance.
SequenceRename rename_sequence_tags(const Json& sequence, const Json& tags, const std::string& new_seq_name);

}  // namespace velquor::sequence_bundle
