// The teach and region dialogs opened from the camera, answered through their own controls: what
// the camera stores, what it leaves alone, its change signal and the window's unsaved mark, and
// the camera's double-click.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

#include "camera_vision_fixture.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/vision/teach_dialog.h"
#include "hmi/vision/teach_dialog_pickers.h"
#include "hmi/vision/teach_dialog_viewer.h"
#include "../main_window/main_window_test_support.h"

namespace velquor::test {
namespace {

// Answers the next modal dialog of class D with `act` once `ready` holds for it.
template <typename D>
class TeachAnswer {
public:
    // Build it before opening the dialog: the open call blocks in the dialog's own event loop, and
    // the timer ticking inside that loop is what delivers the answer.
    explicit TeachAnswer(std::function<void(D&)> act, std::function<bool(D&)> ready = [](D&) { return true; }) {
        // The timer is a child of _context and the connection names _context as its receiver, so a
        // destroyed TeachAnswer stops polling and the captured `this` is not used after its end.
        auto* timer = new QTimer(&_context);
        QObject::connect(timer, &QTimer::timeout, &_context, [this, timer, act, ready] {
            // With no modal widget, or one of another class, the cast gives null and the tick
            // returns with the timer still running, so polling goes on until the right dialog is
            // up and ready.
            auto* d = dynamic_cast<D*>(QApplication::activeModalWidget());
            if (!d || !ready(*d)) return;
            // Stopped before `act` runs, because `act` may enter another event loop, where a
            // further tick would answer the same dialog a second time.
            timer->stop();
            answered = true;
            act(*d);
        });
        timer->start(10);
    }
    bool answered = false;

private:
    QObject _context;
};

// Members are built in order: the spy needs `cam`, and the two saved hooks are copied before SetUp
// replaces them.
struct CameraTeach : IsolatedSettings {
    CameraWidget cam;
    QSignalSpy stored{&cam, &CameraWidget::taught_setting_stored};
    Scene scene;
    std::vector<std::string> warnings;
    TeachMessageFn saved_message = teach_message_box();
    TeachQuestionFn saved_question = teach_question_box();
    void SetUp() override {
        IsolatedSettings::SetUp();
        cam.source_type = "USB Camera";
        // Gives the camera a picture as if a device had delivered one, so the dialogs have a frame
        // to work on without a capture.
        cam._last_usb_frame = velquor::vision::frame_of(scene.frame);
        // Messages are collected instead of shown, since a real box would wait for a user;
        // TearDown then demands that there were none.
        teach_message_box() = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            warnings.push_back(to_std(text));
        };
        // Each question counts as answered yes.
        teach_question_box() = [](QWidget*, const QString&, const QString&) { return true; };
    }
    void TearDown() override {
        // front() is evaluated only when the check fails, so it is not called on an empty list.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        // The hooks outlive the fixture and the message one captures `this`, so both go back
        // before the fixture is destroyed.
        teach_message_box() = saved_message;
        teach_question_box() = saved_question;
        IsolatedSettings::TearDown();
    }
};

TEST_F(CameraTeach, TaughtProgramIsStoredAndAnnounced) {
    // "Lid" already sits at index 1 of three. Saving under that name must replace it there: the
    // size stays 3 and the active index becomes 1, where an append would give 4 and 3.
    cam.teach_programs = Json::array({Json{{"name", "A"}}, Json{{"name", "Lid"}}, Json{{"name", "B"}}});
    TeachAnswer<TeachDialog> teach(
        [](TeachDialog& d) {
            d._on_capture();
            // Stands in for dragging with the mouse; it comes before _on_add_region, which turns
            // the drawn rectangle into the one region checked below.
            d._canvas->_rect = QRect(10, 10, 40, 30);
            d._on_add_region();
            d._e_prog_name->setText("Lid");
            d._on_save();
        },
        [](TeachDialog& d) { return !d._frame.empty(); });
    cam._open_teach_dialog();
    ASSERT_TRUE(teach.answered);
    ASSERT_EQ(cam.teach_programs.size(), 3u);
    EXPECT_EQ(cam.teach_programs[1]["name"], "Lid");
    EXPECT_FALSE(cam.teach_programs[1].value("master_image", std::string()).empty());
    EXPECT_EQ(cam.teach_programs[1]["regions"].size(), 1u);
    EXPECT_EQ(cam.teach_active_program_index, 1);
    EXPECT_EQ(stored.count(), 1);

    // Cancel stores nothing and says nothing.
    const Json before = cam.to_dict();
    // No `ready` is given, so the dialog is rejected on the first tick that finds it, whether or
    // not a frame has arrived.
    TeachAnswer<TeachDialog> cancel([](TeachDialog& d) { d.reject(); });
    cam._open_teach_dialog();
    EXPECT_TRUE(cancel.answered);
    EXPECT_EQ(cam.to_dict(), before);
    EXPECT_EQ(stored.count(), 1);
}

TEST_F(CameraTeach, RegionPickersStoreTheirFourKeys) {
    // Clear stores the whole frame; an initial rectangle needs a width and a height.
    cam.ocr_roi_x = 5;
    cam.ocr_roi_w = 0;
    cam.ocr_roi_h = 50;
    // Starts true, so the check for false below also proves that the answer ran.
    bool had_initial = true;
    TeachAnswer<OCRRegionDialog> clear([&](OCRRegionDialog& d) {
        had_initial = d._initial_rect.has_value();
        d._on_clear();
        d._on_accept();
    });
    cam._open_ocr_region_dialog();
    ASSERT_TRUE(clear.answered);
    EXPECT_FALSE(had_initial);
    // The whole frame is stored as four zeros, so the earlier x of 5 and height of 50 must both be
    // overwritten.
    for (const Json* k : {&cam.ocr_roi_x, &cam.ocr_roi_y, &cam.ocr_roi_w, &cam.ocr_roi_h}) EXPECT_EQ(*k, 0);
    // One signal for the whole region, not one for each key.
    EXPECT_EQ(stored.count(), 1);

    cam.count_roi_x = 1;
    cam.count_roi_y = 2;
    cam.count_roi_w = 30;
    cam.count_roi_h = 40;
    std::optional<velquor::vision::Box> initial;
    TeachAnswer<CountRegionDialog> pick(
        [&](CountRegionDialog& d) {
            initial = d._initial_rect;
            // The canvas works in display pixels while the camera stores frame pixels. The
            // rectangle is converted here and back again on accept, both with rounding, hence the
            // tolerance of 1 for the position and 2 for the size.
            d._canvas->_rect = QRect(to_shown_px(10, d._display_scale), to_shown_px(20, d._display_scale),
                                     to_shown_px(300, d._display_scale), to_shown_px(200, d._display_scale));
            d._on_accept();
        },
        [](CountRegionDialog& d) { return !d._frame.empty(); });
    // A mark on the neighbouring region: the count picker must leave it at 7.
    cam.ocr_roi_w = 7;
    cam._open_count_region_dialog();
    ASSERT_TRUE(pick.answered);
    EXPECT_EQ(initial, (velquor::vision::Box{1, 2, 30, 40}));
    EXPECT_NEAR(cam.count_roi_x.get<double>(), 10, 1);
    EXPECT_NEAR(cam.count_roi_y.get<double>(), 20, 1);
    EXPECT_NEAR(cam.count_roi_w.get<double>(), 300, 2);
    EXPECT_NEAR(cam.count_roi_h.get<double>(), 200, 2);
    EXPECT_EQ(cam.ocr_roi_w, 7);

    // A rejected picker leaves the region as it was.
    const Json before = cam.to_dict();
    TeachAnswer<CountRegionDialog> cancel([](CountRegionDialog& d) { d.reject(); });
    cam._open_count_region_dialog();
    EXPECT_EQ(cam.to_dict(), before);
    // One signal from the clear and one from the pick; the rejected dialog adds none.
    EXPECT_EQ(stored.count(), 2);
}

TEST_F(CameraTeach, DistanceSymbolBHasItsOwnTitleHintAndCache) {
    // Both caches are filled by hand, so the test can see that teaching B drops only B's picture
    // and key. A's text is a plain marker that is compared but not decoded.
    cam.distance_symbol_a_image = "A-text";
    cam._distance_symbol_a_cache = velquor::vision::frame_of(scene.symbol_a);
    cam._distance_symbol_a_cache_hash = "a";
    cam._distance_symbol_b_cache = velquor::vision::frame_of(scene.symbol_b);
    cam._distance_symbol_b_cache_hash = "b";
    QString title, hint;
    int side = 0;
    TeachAnswer<SymbolTemplateDialog> teach(
        [&](SymbolTemplateDialog& d) {
            title = d.windowTitle();
            // The drawn square is 40 display pixels wide, but the crop is taken at frame
            // resolution, so the expected side is converted with the dialog's scale.
            side = to_frame_px(40, d._display_scale);
            for (QLabel* l : d.findChildren<QLabel*>())
                if (l->text().startsWith("Drag")) hint = l->text();
            d._canvas->_rect = QRect(0, 0, 40, 40);
            d._on_accept();
        },
        [](SymbolTemplateDialog& d) { return !d._frame.empty(); });
    cam._open_distance_symbol_teach_dialog("b");
    ASSERT_TRUE(teach.answered);
    EXPECT_EQ(title, "Teach Symbol B");
    EXPECT_TRUE(hint.startsWith("Drag a rectangle tightly around Symbol B -- ")) << to_std(hint);
    EXPECT_TRUE(hint.endsWith("as reference point B.")) << to_std(hint);
    EXPECT_FALSE(camera::text_of(cam.distance_symbol_b_image).empty());
    EXPECT_TRUE(cam._distance_symbol_b_cache.empty());
    // The key must go along with the picture; the next request then decodes the new text instead
    // of returning the old symbol.
    EXPECT_FALSE(cam._distance_symbol_b_cache_hash);
    EXPECT_EQ(cam.distance_symbol_a_image, "A-text");
    EXPECT_EQ(cam._distance_symbol_a_cache_hash, "a");
    // The newly stored symbol is what the next measurement decodes.
    EXPECT_EQ(velquor::vision::mat_of(cam._get_distance_symbol_frame("b")).size(), cv::Size(side, side));
    EXPECT_EQ(stored.count(), 1);

    // Accepted without a crop: nothing.
    TeachAnswer<SymbolTemplateDialog> empty([](SymbolTemplateDialog& d) {
        d.result_symbol_b64 = "";
        d.accept();
    });
    // Accepting is not enough for the camera to store something: without a result the field and
    // the signal count stay as they were.
    cam._open_symbol_teach_dialog();
    EXPECT_TRUE(empty.answered);
    EXPECT_EQ(cam.count_symbol_image, "");
    EXPECT_EQ(stored.count(), 1);
}

TEST_F(CameraTeach, CalibrationAndViewMaster) {
    TeachAnswer<DistanceCalibrationDialog> calibrate([](DistanceCalibrationDialog& d) {
        // Sets the result that the camera reads after acceptance, without going through the
        // dialog's input fields.
        d.result_mm_per_px = 0.25;
        d.accept();
    });
    cam._open_distance_calibration_dialog();
    EXPECT_TRUE(calibrate.answered);
    EXPECT_EQ(cam.distance_mm_per_px, 0.25);
    // Accepted without a value: the earlier 0.25 survives and no second signal is sent.
    TeachAnswer<DistanceCalibrationDialog> no_value([](DistanceCalibrationDialog& d) { d.accept(); });
    cam._open_distance_calibration_dialog();
    EXPECT_EQ(cam.distance_mm_per_px, 0.25);
    EXPECT_EQ(stored.count(), 1);

    // The program needs a real encoded master, since this dialog shows it. Viewing is read-only,
    // so even accept must leave the record equal.
    cam.teach_programs = Json::array({Json{{"name", "A"}, {"master_image", encode_image_text(velquor::vision::frame_of(scene.frame)).value()}}});
    const Json before = cam.to_dict();
    TeachAnswer<ViewMasterDialog> view([](ViewMasterDialog& d) { d.accept(); });
    cam._open_view_master_dialog();
    EXPECT_TRUE(view.answered);
    EXPECT_EQ(cam.to_dict(), before);
    EXPECT_EQ(stored.count(), 1);
}

TEST_F(CameraTeach, DialogClosesWhenItsCameraGoes) {
    QWidget screen;
    auto* doomed = new CameraWidget(&screen);
    doomed->_last_usb_frame = velquor::vision::frame_of(scene.frame);
    // The camera is deleted while its own _open_teach_dialog is still on the call stack. The
    // dialog has to close with it, or the nested event loop would not end. Deleting a child also
    // detaches it from `screen`, so it is not destroyed twice.
    TeachAnswer<TeachDialog> gone([&](TeachDialog&) { delete doomed; });
    doomed->_open_teach_dialog();  // returns without touching the deleted camera
    EXPECT_TRUE(gone.answered);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(CameraTeach, DoubleClickBrowsesOnlyAVideoFileInEditMode) {
    int browsed = 0;
    camera::open_video_dialog() = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++browsed;
        return QString();
    };
    struct Case {
        const char* source;
        bool edit;
        QPoint where;
        int browses;
    };
    // Only the first case has a video file, edit mode and a click in the middle of the 120 x 120
    // widget. Each other case changes one of these; the last clicks at (1, 1), in the corner of
    // the selected widget.
    for (const Case& k : {Case{"Video File", true, {60, 60}, 1}, Case{"Network Camera", true, {60, 60}, 0},
                          Case{"Video File", false, {60, 60}, 0}, Case{"Video File", true, {1, 1}, 0}}) {
        CameraWidget cam;
        cam.resize(120, 120);
        cam.source_type = k.source;
        // The qualified call runs the base class's version alone, without what the camera adds to
        // a mode change.
        cam.HMIWidget::set_edit_mode(k.edit);
        cam.set_selected(true);
        QSignalSpy browse_tags(&cam, &HMIWidget::tag_browse_requested);
        browsed = 0;
        QTest::mouseDClick(&cam, Qt::LeftButton, Qt::NoModifier, k.where);
        EXPECT_EQ(browsed, k.browses) << k.source << " " << k.edit << " " << k.where.x();
        EXPECT_EQ(browse_tags.count(), 0);
    }
    // The hook refers to the local `browsed`, so it must be gone before this function returns.
    camera::open_video_dialog() = nullptr;
}

TEST_F(CameraTeach, ProgramTaughtInRunModeMarksTheProjectUnsaved) {
    auto w = std::make_unique<MainWindow>();
    // Put in place before the mode action is toggled, so that the window does not use its usual
    // prompter.
    w->_mode.prompter = std::make_unique<ScriptedPrompter>();
    show_screens(*w, Json::array({Json{{"screen_id", 1},
                                       {"name", "S1"},
                                       {"canvas", Json{{"widgets", Json::array({Json{{"type", "CameraWidget"},
                                                                                     {"widget_id", "cam1"}}})}}}}}));
    w->_shell.act_edit->setChecked(true);
    // The camera is the one the canvas built from the record, so its signal reaches the window
    // through the application's own connections.
    auto* cam = dynamic_cast<CameraWidget*>(w->_canvas->_find_widget_by_id("cam1"));
    ASSERT_NE(cam, nullptr);
    // Cleared right before teaching, so that loading the screen or switching the mode cannot be
    // what sets it.
    w->_unsaved = false;
    TeachAnswer<TeachDialog> teach([](TeachDialog& d) {
        d.result_program = Json{{"name", "P"}, {"master_image", ""}, {"regions", Json::array()}};
        d.accept();
    });
    cam->_open_teach_dialog();
    ASSERT_TRUE(teach.answered);
    EXPECT_TRUE(w->_unsaved);
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    w->_shell.act_edit->setChecked(false);
}

}  // namespace
}  // namespace velquor::test
