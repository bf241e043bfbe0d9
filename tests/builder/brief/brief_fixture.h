#pragma once
// The brief tests' fixture folder and python3's reference answers.
#include <string>
#include <vector>

#include "core/json.h"
#include "support/python_peer.h"

namespace velquor::brief_test {

inline std::string fixture_folder() { return VELQUOR_SOURCE_DIR "/tests/builder/brief/data/line3_brief"; }

// What data/brief_oracle.py prints for one command.
inline std::string oracle(const std::vector<std::string>& args) {
    return test::run_python_script(VELQUOR_SOURCE_DIR "/tests/builder/brief/data/brief_oracle.py", args);
}
inline Json oracle_json(const std::vector<std::string>& args) { return Json::parse(oracle(args)); }

}  // namespace velquor::brief_test
