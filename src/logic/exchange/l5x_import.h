#pragma once
// One ladder (RLL) routine of a Studio 5000 L5X export brought into the Ladder Designer's rung
// model: its rungs converted node by node, the tags the file declares, and a warning line for
// everything only approximated (a placeholder "raw" term or "raw_st" output keeps the original
// text, so nothing of a rung is lost). Pure logic: no GUI, no writes, no state between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velquor::l5ximport {

// A file that cannot be read or is no XML, or a routine the file does not hold. what() is the
// message for the user: "Could not read file: …", "Invalid L5X file: …" or
// "RLL routine "<name>" not found in "<path>".".
class L5XImportError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What an import hands back: the ladder routine record (no "ladder_id" yet), the file's tags as
// tag records (name, data_type, description, plc_address) and the warnings in the order found.
struct RllImport {
    Json routine;
    Json tags;
    std::vector<std::string> warnings;
};

// The identifiers of the file's ladder routines in document order: "Program/Routine", or bare
// routine names when no program holds a ladder routine.
std::vector<std::string> list_rll_routines(const std::filesystem::path& path);

// `routine_name` is one of list_rll_routines' identifiers.
RllImport import_rll_routine(const std::filesystem::path& path, const std::string& routine_name);

// A preset text ("5000", " 2.5e3", "+1000.0") truncated toward zero; none for text that is no
// finite decimal number. Values beyond 64 bits saturate.
std::optional<std::int64_t> _preset_number(std::string_view text);

// The rung model's field for reading `field` of an instance of block type `fb_type` ("DN" of a
// TON is "Q"); none when that read has no equivalent.
std::optional<std::string> _fb_field_for_read(std::string_view fb_type, std::string_view field);

// A rung comment on one line: every run of white space one blank, none at the ends.
std::string _sanitize_comment(std::string_view text);

}  // namespace velquor::l5ximport
