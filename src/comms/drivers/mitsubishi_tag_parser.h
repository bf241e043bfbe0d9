#pragma once
// The Mitsubishi tag import: GX Works3 global-label exports (PLCopen TC6 XML 2.01, which GX Works3
// writes in UTF-16) and plain CSV tag tables, read into flat tags with MELSEC device addresses.
// Only labels with an assigned device can be read over SLMP; every label the studio cannot serve
// is listed as skipped with a location and a reason. No state, no GUI.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "comms/tag_import_io.h"

namespace velquor {

struct MelsecSkipped {
    // The label name for XML input ("?" when it has none), the record number for CSV input (the
    // header is record 1).
    std::variant<std::string, std::int64_t> location;
    std::string reason;

    std::string location_text() const;
};

struct MelsecLabelImport {
    Json tags = Json::array();  // ImportedTag maps, in input order
    std::vector<MelsecSkipped> skipped;
    std::string plc_type;  // the controller type an XML file names; empty for CSV
};

// The most elements one label or row may expand into.
inline constexpr std::int64_t MAX_MELSEC_ARRAY_DIM = 65536;

// `xy_octal` forces octal (true) or hexadecimal (false) X/Y numbers; without it an FX5 file
// numbers them in octal. Throws TagImportError: no <globalVars>, a DTD, XML that is not
// well-formed, an array bound that is no integer, or a reading error.
MelsecLabelImport parse_gxworks3_xml(const std::filesystem::path& path, std::optional<bool> xy_octal = std::nullopt);

// Columns Name, Data Type, Address, Description and Array Dim (and their aliases). Throws
// TagImportError: "File is empty.", the missing-columns message, or a reading error.
MelsecLabelImport parse_melsec_csv(const std::filesystem::path& path, bool xy_octal = false);

// The controller type names an FX5 (iQ-F) CPU, whose X and Y are numbered in octal.
bool is_fx5(std::string_view plc_type);

// The device address of an IEC address ("%MW0.100" is D100, "%IX0.5" is X5), or nothing.
std::optional<std::string> _iec_to_device(std::string_view addr);

// Builds the tags of one label or row into `out.tags`, or adds one skip entry at `where`.
// `string_length` is a STRING length the source gives with the type.
void _build_tags(const std::string& name, const std::string& dtype_src, const std::string& address,
                 const std::string& description, std::int64_t lower, std::int64_t count, bool xy_octal,
                 MelsecLabelImport& out, const std::variant<std::string, std::int64_t>& where,
                 std::optional<std::int64_t> string_length = std::nullopt);

}  // namespace velquor
