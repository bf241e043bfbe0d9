#pragma once
// The identity and assemblies of an EtherNet/IP device's electronic data sheet (EDS): the
// [Device] keys, every AssemN of [Assembly], and the output, input and configuration assemblies
// of one connection of [Connection Manager] (the first whose name contains "exclusive", else the
// first). Only those three sections are read; what does not read as a number becomes 0.
//
// The file comes from outside: it is read with the importers' size cap, as UTF-8 when it is
// valid UTF-8 and as Latin-1 otherwise. A file that cannot be read throws TagImportError with the
// system's reason; a file without a [Device] section, or with an empty one, throws InvalidEdsError.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor {

class InvalidEdsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* EDS_NO_DEVICE_TEXT = "Not a valid EDS file -- no [Device] section found.";
inline constexpr const char* EDS_EMPTY_DEVICE_TEXT = "Not a valid EDS file -- the [Device] section is empty.";

struct EDSAssembly {
    std::int64_t instance = 0;  // N of the key AssemN
    std::int64_t size = 0;      // bytes: field 2 of the entry, 0 when it is no number
    std::string name;           // field 0, unquoted
    bool operator==(const EDSAssembly&) const = default;
};

struct EDSDevice {
    std::string vendor_name;
    std::string product_name;
    std::string catalog;
    std::int64_t product_code = 0;
    std::int64_t major_rev = 0;
    std::int64_t minor_rev = 0;
    std::vector<EDSAssembly> assemblies;  // by instance; equal instances in file order
    std::optional<EDSAssembly> input_assembly;   // T->O format (field 7) of the chosen connection
    std::optional<EDSAssembly> output_assembly;  // O->T format (field 4)
    // Field 10 of the chosen connection, the target configuration size field: the data sheets
    // this reader was made for name the configuration assembly there.
    std::optional<EDSAssembly> config_assembly;
    std::string connection_name;  // field 12 of the chosen connection; empty when none was chosen
};

EDSDevice parse_eds(const std::filesystem::path& path);
// The same for a file's bytes already in memory.
EDSDevice parse_eds_bytes(std::string_view bytes);

// The steps, for tests. Texts are UTF-8; maps keep the first place of a key that comes again.
using EdsMap = std::vector<std::pair<std::string, std::string>>;
std::string _strip_comments(std::string_view text);
EdsMap _split_sections(std::string_view text);
std::string _section(const EdsMap& sections, std::string_view name);
EdsMap _entries(std::string_view section_text);
std::vector<std::string> _split_fields(std::string_view value);
std::string _unquote(std::string_view s);
std::int64_t _as_int(std::string_view s, std::int64_t fallback = 0);

}  // namespace velquor
