#pragma once
// Test media for the camera: clips and JPEG frames made by ffmpeg's test pattern in a folder of
// the test's own.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/qt_text.h"
#include "support/python_peer.h"

namespace velquor::test {

class CameraMedia {
public:
    CameraMedia() { EXPECT_TRUE(dir.isValid()); }

    // A clip of `frames` frames of w x h (MPEG-4 part 2, which every ffmpeg build encodes).
    std::string clip(const char* name, int frames, int w, int h) {
        const std::string path = to_std(dir.filePath(QString::fromUtf8(name)));
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
            ":rate=30 -frames:v " + std::to_string(frames) + " -c:v mpeg4 -pix_fmt yuv420p " + shell_word(path));
        return path;
    }
    // `count` JPEG frames of w x h; their paths in order.
    std::vector<std::string> jpegs(int count, int w, int h) {
        const std::string pattern = to_std(dir.filePath(QStringLiteral("frame%02d.jpg")));
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
            ":rate=10 -frames:v " + std::to_string(count) + " " + shell_word(pattern));
        std::vector<std::string> out;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame%02d.jpg", i);
            out.push_back(to_std(dir.filePath(QString::fromUtf8(name))));
        }
        return out;
    }
    QTemporaryDir dir;

private:
    static void run(const std::string& cmd) {
        const int rc = std::system((cmd + " </dev/null").c_str());
        ASSERT_EQ(rc, 0) << cmd;
    }
};

}  // namespace velquor::test
