#pragma once
// The error log of a test process: set up once, in a folder that goes with the process, since the
// log can be attached only once per process. A capture reads back what was written after it was
// made.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/error_log.h"

namespace velquor::test {

class LogCapture {
public:
    LogCapture() : _offset(size()) {}

    static const std::filesystem::path& file() {
        // Never destroyed: the exit handler below still needs it.
        static const std::filesystem::path* path = [] {
            const auto dir = std::filesystem::temp_directory_path() / ("velquor-test-log-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
            setup_logging(dir, "tests");
            auto* p = new std::filesystem::path(dir / "error.log");
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(file().parent_path(), ec);
            });
            return p;
        }();
        return *path;
    }

    // Everything written since the capture was made.
    std::string text() const {
        std::ifstream in(file(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(_offset));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string t = text();
        std::size_t start = 0;
        while (start < t.size()) {
            const std::size_t nl = t.find('\n', start);
            out.push_back(t.substr(start, nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        return out;
    }

    // Lines of `logger` ("velquor.comms.X") at `level` ("WARNING") that contain `text`.
    int count(const std::string& logger, const std::string& level, const std::string& text) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.find("[" + logger + "]") != std::string::npos && l.find(" " + level + " ") != std::string::npos &&
                l.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    static std::size_t size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size(file(), ec);
        return ec ? 0 : static_cast<std::size_t>(n);
    }
    std::size_t _offset;
};

}  // namespace velquor::test
