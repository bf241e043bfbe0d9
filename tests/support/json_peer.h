#pragma once
// python3's json module as the reference for files the studio writes (tests/peers/json_peer.py),
// and the byte-exact file reads and writes that comparing with it needs.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/python_peer.h"

namespace velquor::test {

inline const std::string JSON_PEER = std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/json_peer.py";

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace velquor::test
