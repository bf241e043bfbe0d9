#pragma once
// The tables that tests/core/data/py_text/generate.py wrote with python3.
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"

namespace velquor {

inline Json load_py_table(const std::string& name) {
    std::ifstream in(std::string(VELQUOR_SOURCE_DIR) + "/tests/core/data/py_text/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

}  // namespace velquor
