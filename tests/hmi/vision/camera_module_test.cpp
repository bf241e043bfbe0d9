// The camera's image module: the studio opens it only when a camera needs it, its frames reach
// the widget through it, and a module that is missing or not a module leaves the camera showing
// what is missing instead of ending the program.
#include <gtest/gtest.h>

#include <QByteArray>

#include <filesystem>
#include <string>

#include "camera_vision_fixture.h"
#include "core/json_codec.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_log.h"
#include "support/test_media.h"

namespace fs = std::filesystem;

namespace velquor::test {
namespace {

// The shared objects a running process has mapped, one path a line.
std::string mapped_files(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/maps"); }

// The studio as a user starts it, straight into Run mode, from a folder of its own (its log goes
// there).
struct StudioRun {
    TempDir dir;
    fs::path bin = dir / "bin";
    std::vector<std::string> env;
    StudioRun() {
        fs::create_directories(bin);
        std::error_code ec;
        fs::create_hard_link(VELQUOR_STUDIO_EXE, bin / "velquor-studio", ec);
        if (ec) fs::copy_file(VELQUOR_STUDIO_EXE, bin / "velquor-studio");
        for (const char* d : {"local", "home", "runtime", "work"}) fs::create_directories(dir / d);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        env = {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(),
               "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "share").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    }
    fs::path project(const std::string& name, const Json& widgets) {
        Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
        doc["screens"][0]["canvas"] = Json{{"widgets", widgets}};
        const fs::path p = dir / "work" / name;
        write_json_file(p, doc);
        return p;
    }
    std::string log() { return read_file(bin / "error.log"); }
    bool logged(const std::string& what) { return log().find(what) != std::string::npos; }
};

TEST(CameraModule, TheStudioOpensTheModuleForACameraAndItsClipsFramesReachTheWidget) {
    StudioRun run;
    // No camera: Run mode comes without the image libraries.
    {
        const fs::path plain = run.project("plain.hmi", Json::array());
        ChildProcess studio((run.bin / "velquor-studio").string(), {"--run", plain.string()}, run.env,
                            run.dir / "stderr0.txt");
        ASSERT_TRUE(wait_until([&] { return run.logged("Runtime in Run mode: " + plain.string()); },
                               std::chrono::seconds(60)))
            << run.log() << read_file(run.dir / "stderr0.txt");
        const std::string maps = mapped_files(studio.pid());
        EXPECT_EQ(maps.find("velquor_vision_module.so"), std::string::npos);
        EXPECT_EQ(maps.find("libopencv"), std::string::npos);
        EXPECT_EQ(maps.find("libtesseract"), std::string::npos);
        EXPECT_EQ(maps.find("libzbar"), std::string::npos);
    }
    // A camera playing its embedded clip: the module is opened, and the clip's 64 x 48 frames
    // reach the widget's conversion (the reading loop logs each sixtieth after delivering it).
    fs::remove(run.bin / "error.log");
    CameraMedia media;
    const QByteArray clip = QByteArray::fromStdString(read_file(media.clip("c.mp4", 90, 64, 48)));
    const Json camera{{"type", "CameraWidget"}, {"widget_id", "cam1"}, {"source_type", "Video File"},
                      {"video_data", clip.toBase64().toStdString()}, {"video_name", "c.mp4"}};
    const fs::path with_camera = run.project("camera.hmi", Json::array({camera}));
    ChildProcess studio((run.bin / "velquor-studio").string(), {"--run", with_camera.string()}, run.env,
                        run.dir / "stderr1.txt");
    ASSERT_TRUE(wait_until([&] { return run.logged("CameraWidget: frame #60 ok, shape=(48, 64, 3)"); },
                           std::chrono::seconds(60)))
        << run.log() << read_file(run.dir / "stderr1.txt");
    const std::string maps = mapped_files(studio.pid());
    EXPECT_NE(maps.find("velquor_vision_module.so"), std::string::npos);
    EXPECT_NE(maps.find("libopencv_videoio"), std::string::npos);
    EXPECT_FALSE(run.logged("Camera vision is not available")) << run.log();
}

// Where the module is looked for: nothing there, a file that is not a shared object, and one
// that is but holds no camera module. Each camera says what is missing and the program goes on.
struct MissingModule : ::testing::Test {
    TempDir dir;
    void TearDown() override { velquor::vision::set_vision_module_paths_for_testing({}); }
};

TEST_F(MissingModule, EveryCameraSourceShowsTheMissingDependencyAndNothingEnds) {
    CameraMedia media;
    const std::string clip = media.clip("c.mp4", 10, 64, 48);
    write_file(dir / "garbage.so", "not a shared object");
    struct Case {
        const char* what;
        fs::path path;
        const char* reason;  // part of the error's text
    };
    const std::vector<Case> cases{
        {"absent", dir / "none.so", "velquor_vision_module.so was not found"},
        {"not a shared object", dir / "garbage.so", "garbage.so"},
        // The C library is a shared object without the module's entry.
        {"no entry", "/lib/x86_64-linux-gnu/libm.so.6", "not a vision module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velquor::vision::set_vision_module_paths_for_testing({c.path.string()});
        LogCapture log;
        try {
            velquor::vision::vision_module();
            ADD_FAILURE() << "the module opened";
        } catch (const velquor::vision::VisionModuleMissing& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_FALSE(velquor::vision::vision_module_available());

        UsbClip usb(clip);
        CameraWidget usb_cam;
        usb_cam.source_type = "USB Camera";
        usb_cam.set_edit_mode(false);
        EXPECT_EQ(usb_cam._status, "missing_dependency");
        EXPECT_TRUE(usb.opened_indices.empty());
        EXPECT_EQ(CameraWidget::status_text(usb_cam._status).toStdString(),
                  "OpenCV video capture (libopencv-videoio)\nnot installed");

        CameraWidget stream_cam;
        stream_cam.source_type = "Network Camera";
        stream_cam.network_url = clip;
        stream_cam.set_edit_mode(false);
        EXPECT_EQ(stream_cam._status, "missing_dependency");
        EXPECT_EQ(stream_cam._thread, nullptr);

        // A teach result cannot be encoded without the module: nothing is stored.
        EXPECT_FALSE(encode_image_text(velquor::vision::Frame::filled(8, 8, 3)));
        // The loader says why once, not at every camera.
        int said = 0;
        for (const auto& l : log.lines()) said += l.find("Camera vision is not available") != std::string::npos;
        EXPECT_EQ(said, 1);
    }
    // Back to the module this tree built: the same camera reads frames again.
    velquor::vision::set_vision_module_paths_for_testing({});
    UsbClip usb(clip);
    CameraWidget cam;
    cam.source_type = "USB Camera";
    cam.set_edit_mode(false);
    EXPECT_EQ(cam._status, "live");
    EXPECT_TRUE(pump_until([&] { return !cam._last_usb_frame.empty(); }, 2000));
    cam.set_edit_mode(true);
}

}  // namespace
}  // namespace velquor::test
