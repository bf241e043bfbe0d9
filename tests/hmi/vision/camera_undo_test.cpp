// A camera's embedded clip in the canvas's undo history: every state holds the clip by its digest
// and shares one copy of it, undo gives back the exact record, and the copy lives exactly as long
// as a history (also one set aside) or the camera holds it.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "session/project/canvas_undo.h"
#include "session/project/clip_store.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"

namespace velquor::test {
namespace {

// `bytes` random bytes as the base64 text a camera record holds.
std::string clip_text(int bytes, unsigned seed) {
    QByteArray raw(bytes, '\0');
    std::mt19937 rng(seed);
    for (auto& b : raw) b = static_cast<char>(rng());
    return raw.toBase64().toStdString();
}

// A screen of a camera with `clip` embedded, beside a numeric display.
Json screen_with(const std::string& clip) {
    CameraWidget cam;
    cam.source_type = "Video File";
    cam.video_data = clip;
    cam.video_name = "line.mp4";
    Json record = cam.to_dict();
    record["x"] = 10;
    record["y"] = 10;
    return Json{{"widgets", Json::array({record, Json{{"type", "NumericDisplay"}, {"x", 300}, {"y", 20}, {"w", 100},
                                                       {"h", 40}, {"tag_name", "Level"}}})}};
}

std::string file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void drop_deleted_widgets() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

CameraWidget* camera_of(Canvas& canvas) {
    for (HMIWidget* w : canvas._widgets)
        if (auto* cam = dynamic_cast<CameraWidget*>(w)) return cam;
    return nullptr;
}

TEST(CameraUndo, StatesShareOneClipAndUndoGivesBackTheExactRecord) {
    const std::string clip = clip_text(300 * 1024, 1);
    const std::string digest = clip_store::digest_of(clip);
    QTemporaryDir dir;
    Canvas canvas;
    canvas.load_dict(screen_with(clip));
    const Json first = canvas.to_dict();
    canvas.save_to_file(to_std(dir.filePath("first.json")));
    canvas.save_snapshot();
    HMIWidget* display = canvas._widgets.at(1);
    for (const char* tag : {"Level_1", "Level_2", "Level_3"}) {
        display->tag_name = tag;
        canvas.save_snapshot();
    }
    ASSERT_EQ(canvas._undo_stack.size(), 4u);
    const SharedClip held = clip_store::find(digest);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->text, clip);
    for (const UndoSnapshot& state : canvas._undo_stack) {
        EXPECT_EQ(state.record["widgets"][0]["video_data"], digest) << "the state names the clip by its digest";
        ASSERT_EQ(state.clips.size(), 1u);
        EXPECT_EQ(state.clips[0].widget, 0u);
        EXPECT_EQ(state.clips[0].key, "video_data");
        EXPECT_EQ(state.clips[0].clip, held) << "one copy for every state";
    }

    // A clip of the same length with one character changed is another clip.
    CameraWidget* cam = camera_of(canvas);
    ASSERT_NE(cam, nullptr);
    std::string changed = clip;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    cam->video_data = changed;
    canvas.save_snapshot();
    ASSERT_EQ(canvas._undo_stack.size(), 5u);
    EXPECT_EQ(canvas._undo_stack.back().record["widgets"][0]["video_data"], clip_store::digest_of(changed));
    EXPECT_EQ(canvas._undo_stack.back().full_record(), canvas.to_dict());

    canvas.undo();
    ASSERT_NE(camera_of(canvas), nullptr);
    EXPECT_EQ(camera_of(canvas)->video_data, clip);
    for (int i = 0; i < 3; ++i) canvas.undo();
    EXPECT_EQ(canvas.to_dict(), first) << "the exact record, key order included";
    canvas.save_to_file(to_std(dir.filePath("again.json")));
    const std::string saved = file_bytes(dir.filePath("first.json"));
    EXPECT_EQ(file_bytes(dir.filePath("again.json")), saved);
    EXPECT_NE(saved.find(clip), std::string::npos) << "the file holds the clip itself";
}

TEST(CameraUndo, TheClipLivesWhileAHistoryOrTheCameraHoldsIt) {
    const std::string clip = clip_text(64 * 1024, 2);
    const std::string digest = clip_store::digest_of(clip);
    {
        Canvas canvas;
        canvas.load_dict(screen_with(clip));
        canvas.save_snapshot();
        ASSERT_NE(clip_store::find(digest), nullptr);

        // The history set aside while another record is designed, as the studio does for popups.
        std::optional<UndoStack> parked;
        parked.emplace(std::move(canvas._undo_stack));
        canvas._undo_stack.clear();
        canvas.load_dict(Json{{"widgets", Json::array()}});
        drop_deleted_widgets();
        ASSERT_EQ(camera_of(canvas), nullptr);
        EXPECT_NE(clip_store::find(digest), nullptr) << "the parked history holds it";
        parked.reset();
        EXPECT_EQ(clip_store::find(digest), nullptr);

        // A camera shares its clip from its first state on, and holds it while it has it.
        canvas.load_dict(screen_with(clip));
        EXPECT_EQ(clip_store::find(digest), nullptr) << "no second copy before a state needs one";
        canvas.save_snapshot();
        canvas._undo_stack.clear();
        EXPECT_NE(clip_store::find(digest), nullptr);
        camera_of(canvas)->clear_video();
        canvas.save_snapshot();
        EXPECT_TRUE(canvas._undo_stack.back().clips.empty());
        canvas._undo_stack.clear();
        EXPECT_EQ(clip_store::find(digest), nullptr) << "let go with the first state without it";

        camera_of(canvas)->video_data = clip;
        canvas.save_snapshot();
        canvas._undo_stack.clear();
        ASSERT_NE(clip_store::find(digest), nullptr);
    }
    drop_deleted_widgets();
    EXPECT_EQ(clip_store::find(digest), nullptr) << "gone with the camera";
}

// A camera whose record holds a clip that is no text, or none, shares nothing.
TEST(CameraUndo, NoClipOrAClipOfTheWrongKindIsKeptInTheState) {
    for (const Json& value : {Json(""), Json(42), Json::array({"AAAA"})}) {
        Canvas canvas;
        Json screen = screen_with("");
        screen["widgets"][0]["video_data"] = value;
        canvas.load_dict(screen);
        canvas.save_snapshot();
        ASSERT_EQ(canvas._undo_stack.size(), 1u);
        EXPECT_TRUE(canvas._undo_stack.back().clips.empty()) << value.dump();
        EXPECT_EQ(canvas._undo_stack.back().record["widgets"][0]["video_data"], value);
    }
}

}  // namespace
}  // namespace velquor::test
