// A USB camera kept running off-screen by its keep-running tag, in the main window with a device
// played from a local clip: the six conditions of detaching, the same instance back on its
// screen with its signals connected once, the detached tag poll, and Run exit and window close
// releasing every detached camera.
#include <QPointer>

#include "camera_vision_fixture.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "support/test_log.h"
#include "support/test_media.h"
#include "../main_window/main_window_test_support.h"

namespace velquor::test {
namespace {

// QObject::receivers is protected; its pointer is taken through a class that makes it public.
struct SignalPeek : QObject {
    using QObject::receivers;
};
int receivers(const QObject* o, const char* signal) { return (o->*(&SignalPeek::receivers))(signal); }

int survival_count_lines(const LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.find(text) != std::string::npos;
    return n;
}

Json camera_screen(int id, Json extra = Json::object()) {
    Json cam{{"type", "CameraWidget"}, {"widget_id", "cam1"}, {"source_type", "USB Camera"}, {"keep_running_tag", "KR"}};
    cam.update(extra);
    return Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", Json{{"widgets", Json::array({cam})}}}};
}

Json empty_screen(int id) {
    return Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", Json{{"widgets", Json::array()}}}};
}

struct CameraSurvival : IsolatedSettings {
    CameraMedia media;
    std::unique_ptr<UsbClip> usb;
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        usb = std::make_unique<UsbClip>(media.clip("usb.mp4", 300, 64, 48));
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(DETACHED_SESSIONS().empty());
        usb.reset();
        IsolatedSettings::TearDown();
    }
    CameraWidget* shown_camera() { return dynamic_cast<CameraWidget*>(w->_canvas->_find_widget_by_id("cam1")); }
    // Run mode on the camera's screen, the keep-running tag true and the camera live.
    CameraWidget* run_live(Json extra = Json::object()) {
        show_screens(*w, Json::array({camera_screen(1, extra), empty_screen(2)}));
        w->_shell.act_edit->setChecked(true);
        w->_tag_io.router->logic_write_tag("KR", true);
        CameraWidget* cam = shown_camera();
        if (!cam) return nullptr;
        if (!pump_until([&] { return cam->_status == "live" && !cam->_last_usb_frame.empty(); }, 3000)) return nullptr;
        return cam;
    }
    void deliver_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(CameraSurvival, DetachesOnlyWhenAllSixConditionsHold) {
    struct Case {
        const char* what;
        std::function<void(CameraWidget&)> spoil;
    };
    const std::vector<Case> cases{
        {"all hold", [](CameraWidget&) {}},
        {"network camera", [](CameraWidget& c) { c.source_type = "Network Camera"; }},
        {"video file", [](CameraWidget& c) { c.source_type = "Video File"; }},
        {"edit mode", [](CameraWidget& c) { c.KeepRunningCamera::_edit_mode = true; }},
        {"connecting", [](CameraWidget& c) { c._status = "connecting"; }},
        {"error", [](CameraWidget& c) { c._status = "error"; }},
        {"no keep-running tag", [](CameraWidget& c) { c.keep_running_tag = ""; }},
        {"tag true only in a cache", [](CameraWidget& c) { c._keep_running_tag_value = false; }},
        {"no device open", [](CameraWidget& c) { c._usb_cap.reset(); }},
    };
    for (const Case& k : cases) {
        QWidget canvas;
        auto* cam = new CameraWidget(&canvas);
        cam->widget_id = "cam-" + std::string(k.what);
        cam->source_type = "USB Camera";
        cam->KeepRunningCamera::_edit_mode = false;
        cam->_status = "live";
        cam->keep_running_tag = "KR";
        cam->_keep_running_tag_value = true;
        cam->_usb_cap = velquor::vision::vision_module().make_frame_source();
        k.spoil(*cam);
        const bool kept = cam->on_screen_teardown();
        EXPECT_EQ(kept, std::string(k.what) == "all hold") << k.what;
        EXPECT_EQ(DETACHED_SESSIONS().find(cam->widget_id) != nullptr, kept) << k.what;
        if (kept) {
            EXPECT_EQ(cam->parentWidget(), nullptr);
            EXPECT_TRUE(cam->isHidden());
            EXPECT_EQ(CameraWidget::reattach(cam->widget_id), cam);
            EXPECT_EQ(DETACHED_SESSIONS().find(cam->widget_id), nullptr);
            delete cam;
        }
    }
    EXPECT_EQ(CameraWidget::reattach("nobody"), nullptr);
}

TEST_F(CameraSurvival, SameInstanceComesBackWithItsSignalsConnectedOnce) {
    LogCapture log;
    CameraWidget* cam = run_live();
    ASSERT_NE(cam, nullptr);
    for (int round = 0; round < 2; ++round) {
        w->_switch_screen(1);
        deliver_deletes();
        ASSERT_EQ(DETACHED_SESSIONS().find("cam1"), static_cast<KeepRunningCamera*>(cam));
        EXPECT_EQ(cam->parentWidget(), nullptr);
        // Off-screen it goes on reading frames.
        const velquor::vision::Frame seen = cam->_last_usb_frame;
        ASSERT_TRUE(pump_until([&] { return cam->_last_usb_frame.data != seen.data; }, 2000));
        w->_switch_screen(0);
        deliver_deletes();
        ASSERT_EQ(shown_camera(), cam);
        EXPECT_TRUE(DETACHED_SESSIONS().empty());
        EXPECT_EQ(cam->_status, "live");
    }
    EXPECT_EQ(receivers(cam, SIGNAL(selected_changed(velquor::HMIWidget*))), 1);
    EXPECT_EQ(receivers(cam, SIGNAL(drag_moved(int, int))), 1);
    EXPECT_EQ(receivers(cam, SIGNAL(write_tag(QString, velquor::Json))), 1);
    EXPECT_EQ(survival_count_lines(log, "opening USB VideoCapture"), 1);
    EXPECT_EQ(usb->opened_indices.size(), 1u);
    EXPECT_EQ(survival_count_lines(log, "CameraWidget: cam1 detaching to keep running off-screen (keep_running_tag='KR')"), 2);
    EXPECT_EQ(survival_count_lines(log, "CameraWidget: cam1 reattaching to its still-running session"), 2);
}

TEST_F(CameraSurvival, ColdStartedCameraIsTheOneItsScreenShows) {
    show_screens(*w, Json::array({empty_screen(2), camera_screen(1)}));
    w->_shell.act_edit->setChecked(true);
    w->_tag_io.router->logic_write_tag("KR", true);
    auto* cold = dynamic_cast<CameraWidget*>(DETACHED_SESSIONS().find("cam1"));
    ASSERT_NE(cold, nullptr);
    ASSERT_TRUE(pump_until([&] { return cold->_status == "live" && !cold->_last_usb_frame.empty(); }, 3000));
    w->_switch_screen(1);
    deliver_deletes();
    ASSERT_EQ(shown_camera(), cold);
    // Its own wiring of a cold start gives way to the window's.
    EXPECT_EQ(receivers(cold, SIGNAL(write_tag(QString, velquor::Json))), 1);
    EXPECT_EQ(usb->opened_indices.size(), 1u);
    w->_switch_screen(0);
    EXPECT_EQ(DETACHED_SESSIONS().find("cam1"), static_cast<KeepRunningCamera*>(cold));
}

TEST_F(CameraSurvival, WithoutTheTagTheCameraGoesWithItsScreen) {
    CameraWidget* cam = run_live();
    ASSERT_NE(cam, nullptr);
    QPointer<CameraWidget> alive(cam);
    w->_tag_io.router->logic_write_tag("KR", false);
    EXPECT_EQ(cam->_status, "idle");  // on its screen it stays, stopped
    w->_switch_screen(1);
    deliver_deletes();
    EXPECT_TRUE(alive.isNull());
    EXPECT_TRUE(DETACHED_SESSIONS().empty());
}

TEST_F(CameraSurvival, DetachedCameraPollsItsTagsAndReleasesItselfWhenTheTagGoesFalse) {
    LogCapture log;
    CameraWidget* cam = run_live(Json{{"vision_trigger_mode", "On Trigger Tag"},
                                      {"vision_trigger_tag", "TRIG"},
                                      {"teach_program_select_tag", "SEL"},
                                      {"vision_color_enabled", true},
                                      {"color_coverage_tag", "COV"}});
    ASSERT_NE(cam, nullptr);
    w->_switch_screen(1);
    deliver_deletes();
    ASSERT_NE(DETACHED_SESSIONS().find("cam1"), nullptr);
    WriteRecorder rec(*cam);
    QPointer<CameraWidget> alive(cam);
    auto tick = [&] {
        const velquor::vision::Frame seen = cam->_last_usb_frame;
        return pump_until([&] { return cam->_last_usb_frame.data != seen.data; }, 2000);
    };

    // The cache, not a push, carries the trigger: one rise between ticks is one run.
    w->_tag_value_cache["TRIG"] = false;
    ASSERT_TRUE(tick());
    w->_tag_value_cache["TRIG"] = true;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_EQ(rec.count("COV"), 1);

    struct Select {
        Json value;
        long long want;
    };
    for (const Select& k : {Select{2, 2}, Select{1.9, 1}, Select{" 3 ", 3}, Select{"two", 3}, Select{true, 1}}) {
        w->_tag_value_cache["SEL"] = k.value;
        ASSERT_TRUE(tick());
        EXPECT_EQ(cam->_teach_selected_program_index, k.want) << k.value.dump();
    }

    // False in the cache: the next tick releases it.
    w->_tag_value_cache["KR"] = false;
    ASSERT_TRUE(pump_until([&] { return DETACHED_SESSIONS().empty(); }, 2000));
    deliver_deletes();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(survival_count_lines(log, "CameraWidget: cam1 keep_running_tag went false -- releasing"), 1);

    // Back on its screen a new camera is built, and stays idle.
    w->_switch_screen(0);
    ASSERT_NE(shown_camera(), nullptr);
    EXPECT_EQ(shown_camera()->_status, "idle");
}

TEST_F(CameraSurvival, LeavingRunModeReleasesDetachedCameras) {
    LogCapture log;
    ASSERT_NE(run_live(), nullptr);
    w->_switch_screen(1);
    ASSERT_FALSE(DETACHED_SESSIONS().empty());
    w->_shell.act_edit->setChecked(false);
    EXPECT_TRUE(DETACHED_SESSIONS().empty());
    EXPECT_EQ(survival_count_lines(log, "CameraWidget: cam1 force-released (Run mode exiting)"), 1);
}

TEST_F(CameraSurvival, ClosingTheWindowInRunModeReleasesDetachedCameras) {
    CameraWidget* cam = run_live();
    ASSERT_NE(cam, nullptr);
    QPointer<CameraWidget> alive(cam);
    w->_switch_screen(1);
    ASSERT_FALSE(DETACHED_SESSIONS().empty());
    w->_unsaved = false;  // no question about an untitled project
    w->close();
    deliver_deletes();
    EXPECT_TRUE(DETACHED_SESSIONS().empty());
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
}  // namespace velquor::test
