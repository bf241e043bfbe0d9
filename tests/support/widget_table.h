#pragma once
// Fills the generated screens' widget default table from the file that the studio's own widget
// registry wrote at build time (tests/tools/widget_defaults.cpp): the records the studio hands
// down at start-up, without constructing a widget of every family in each test process.
#include <stdexcept>
#include <string>

#include "builder/brief/core_widgets.h"
#include "core/json_codec.h"

namespace velquor::test {

inline void fill_widget_table(const std::string& path) {
    const Json table = read_json_file(path);
    if (!table.is_array() || table.empty()) throw std::runtime_error("no widget defaults in " + path);
    for (const Json& entry : table) brief::set_widget_defaults(entry.at("type").get<std::string>(), entry.at("record"));
}

}  // namespace velquor::test
