#pragma once
// The tag list of a Studio 5000 project export (L5X): every Tag of every Tags container
// (controller scope and each program), a tag of a user-defined type declared in the file
// replaced by one entry per visible leaf member ("Motor.Speed"), sorted by upper-cased name,
// each name once. The drivers' tag import, the connection dialogs and the rung importer read it.
//
// The file comes from outside: it is read with the importers' size cap, and parsed without any
// document type definition or entity of its own (only XML's predefined entities are known).
// A file that cannot be read throws core's OutsideFileError unchanged; a file that is not
// well-formed XML, holds a name that is not UTF-8 or expands past L5X_MAX_EXPANDED_ENTRIES or
// L5X_MAX_EXPANDED_NAME_BYTES throws InvalidL5XError, so a caller can tell the two apart.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor {

// The file is no well-formed XML. what() is "Invalid L5X file: " and the reader's description
// with its line and column.
class InvalidL5XError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct L5XTag {
    std::string name;         // a UDT member as its dotted path
    std::string data_type;    // as the file writes it (the leaf's type for a member)
    std::string description;  // never filled by the reader
    std::string dimensions;   // the tag's Dimensions; empty for every UDT member
    bool operator==(const L5XTag&) const = default;
};

// `all`, and the same tags split into four disjoint lists by name prefix and type; `notes` says
// what the reader did not take as a real project would mean it (an entity reference taken as a
// name, a nesting of types cut at L5X_MAX_EXPANSION_DEPTH), at most L5X_MAX_NOTES lines and then
// one line with how many more there were.
struct L5XTagDB {
    std::vector<L5XTag> all;
    std::vector<L5XTag> inputs;
    std::vector<L5XTag> outputs;
    std::vector<L5XTag> analog;
    std::vector<L5XTag> internal;
    std::vector<std::string> notes;
};

inline constexpr std::size_t L5X_MAX_NOTES = 50;

// Member levels below a tag that expansion reaches: deeper members stay leaves named by their type.
inline constexpr int L5X_MAX_EXPANSION_DEPTH = 8;
// Entries one file may expand to (real projects hold a few ten thousand): a tag that would pass it
// is refused with an InvalidL5XError naming the tag and the count, before anything is expanded.
inline constexpr std::size_t L5X_MAX_EXPANDED_ENTRIES = 1'000'000;
// The bytes the expanded entries' names may take together (real projects: a few MB); past it the
// tag that would pass it is refused the same way.
inline constexpr std::size_t L5X_MAX_EXPANDED_NAME_BYTES = 64u * 1024 * 1024;

L5XTagDB parse_l5x_full(const std::filesystem::path& path);
// The `all` list of parse_l5x_full.
std::vector<L5XTag> parse_l5x(const std::filesystem::path& path);
// The same for a document already in memory (`text` as read from the file).
L5XTagDB parse_l5x_text(const std::string& text);

}  // namespace velquor
