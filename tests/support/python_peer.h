#pragma once
// Runs /usr/bin/python3 (VELQUOR_PYTHON) on a script file with arguments, as the reference peer of
// a test or benchmark, and returns what it printed. Throws when python3 cannot run or fails.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor::test {

// One shell word, whatever the text holds.
inline std::string shell_word(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a shell command line printed; empty when it cannot run or fails.
inline std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        if (::pclose(p) != 0) out.clear();
    }
    return out;
}

inline std::string run_python_script(const std::string& script_path, const std::vector<std::string>& args) {
    std::string cmd = shell_word(VELQUOR_PYTHON) + " " + shell_word(script_path);
    for (const auto& a : args) cmd += " " + shell_word(a);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " VELQUOR_PYTHON);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("python3 failed: " + cmd);
    return out;
}

}  // namespace velquor::test
