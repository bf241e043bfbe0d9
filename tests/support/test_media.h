#pragma once
// Test media for the camera: clips and JPEG frames made by ffmpeg's test pattern in a folder of
// the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {

class CameraMedia {
public:
    // A clip of `frames` frames of w x h (MPEG-4 part 2, which every ffmpeg build encodes).
    std::string clip(const char* name, int frames, int w, int h) {
        const std::string path = (dir / name).string();
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
            ":rate=30 -frames:v " + std::to_string(frames) + " -c:v mpeg4 -pix_fmt yuv420p " + shell_word(path));
        return path;
    }
    // `count` JPEG frames of w x h; their paths in order.
    std::vector<std::string> jpegs(int count, int w, int h) {
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
            ":rate=10 -frames:v " + std::to_string(count) + " " + shell_word((dir / "frame%02d.jpg").string()));
        std::vector<std::string> out;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame%02d.jpg", i);
            out.push_back((dir / name).string());
        }
        return out;
    }
    TempDir dir;

private:
    static void run(const std::string& cmd) {
        const int rc = std::system((cmd + " </dev/null").c_str());
        ASSERT_EQ(rc, 0) << cmd;
    }
};

}  // namespace velquor::test
