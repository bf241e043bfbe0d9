#pragma once
// What a shell command printed, without its trailing line ends; whatever it printed even when it
// fails (xdotool and xprop tell "nothing found" by their status).
#include <array>
#include <cstdio>
#include <string>

namespace velquor::test {

inline std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) out += buf.data();
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace velquor::test
