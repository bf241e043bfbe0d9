/*
 * Assigns the columns of a tag sheet header to their roles by looking for words inside each header
 * text.
 */
#include "hmi/logic/io_mapping_excel.h"

namespace velquor::logic {

namespace {

bool has(std::string_view key, std::string_view word) { return key.find(word) != std::string_view::npos; }

}  // namespace

std::map<std::string, std::size_t> _find_columns(const std::vector<std::string>& header) {
    std::map<std::string, std::size_t> cols;
    const auto take = [&cols](const char* role, bool passes, std::size_t i) {
        if (!passes || cols.count(role)) return false;
        cols[role] = i;
        return true;
    };
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& h = header[i];
        bool dim = false;
        for (std::string_view alias : ARRAY_DIM_ALIASES) dim = dim || has(h, alias);
        // The order of the tests settles overlaps: "elements" also contains "element", so it
        // becomes the array length only once "elem" is taken. In "element name", "data type",
        // "elements" the last column is therefore "array_dim".
        if (take("udt", has(h, "udt") && has(h, "name"), i)) continue;
        if (take("elem", has(h, "element"), i)) continue;
        if (take("dtype", has(h, "data") && has(h, "type"), i)) continue;
        if (take("address", has(h, "address"), i)) continue;
        take("array_dim", dim, i);
    }
    return cols;
}

}  // namespace velquor::logic
