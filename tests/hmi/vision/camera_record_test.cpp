// The camera widget's record (keys, defaults, the upgrade of a single taught region), its tag
// input, the embedded clip commands and the store of taught programs.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/widgets/widgets.h"
#include "support/modal_boxes.h"

namespace velquor::test {
namespace {

const std::vector<std::string> BASE_KEYS{
    "type",       "widget_id",   "group_id",           "x",           "y",          "w",
    "h",          "tag_name",    "tag_min",            "tag_max",     "label",      "font_family",
    "font_size",  "font_bold",   "font_italic",        "text_color",  "visibility_enabled",
    "visibility_tag", "visibility_invert", "rotation", "allowed_groups", "auth_mode"};

// The camera keys in saved order, each with the value of a new camera.
const std::vector<std::pair<std::string, Json>> CAMERA_DEFAULTS{
    {"source_type", "Network Camera"}, {"network_url", ""}, {"usb_index", 0}, {"video_data", ""},
    {"video_name", ""}, {"scale_mode", "Fit"}, {"keep_running_tag", ""}, {"vision_color_enabled", false},
    {"color_target", "#ff0000"}, {"color_tolerance", 20}, {"color_match_threshold", 10.0},
    {"color_coverage_tag", ""}, {"color_match_tag", ""}, {"color_name_tag", ""}, {"vision_count_enabled", false},
    {"count_source", "By Target Color"}, {"count_invert", false}, {"count_min_area", 200}, {"count_tag", ""},
    {"count_shape", "Any"}, {"count_roi_x", 0}, {"count_roi_y", 0}, {"count_roi_w", 0}, {"count_roi_h", 0},
    {"count_symbol_image", ""}, {"count_symbol_threshold", 70.0}, {"vision_distance_enabled", false},
    {"distance_symbol_a_image", ""}, {"distance_symbol_b_image", ""}, {"distance_symbol_threshold", 70.0},
    {"distance_mm_per_px", 0.0}, {"distance_tag", ""}, {"vision_ocr_enabled", false}, {"ocr_language", "eng"},
    {"ocr_whitelist", ""}, {"ocr_min_confidence", 60}, {"ocr_text_tag", ""}, {"ocr_match_text", ""},
    {"ocr_match_tag", ""}, {"ocr_tesseract_path", ""}, {"ocr_roi_x", 0}, {"ocr_roi_y", 0}, {"ocr_roi_w", 0},
    {"ocr_roi_h", 0}, {"vision_barcode_enabled", false}, {"barcode_data_tag", ""}, {"barcode_type_tag", ""},
    {"barcode_count_tag", ""}, {"vision_interval_frames", 3}, {"vision_trigger_mode", "Continuous"},
    {"vision_trigger_tag", ""}, {"teach_enabled", false}, {"teach_programs", Json::array()},
    {"teach_active_program_index", 0}, {"teach_program_select_tag", ""}, {"teach_active_program_name_tag", ""}};

std::vector<std::string> camera_keys_of(const Json& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d.items()) out.push_back(k);
    return out;
}

std::vector<std::string> all_keys() {
    std::vector<std::string> out = BASE_KEYS;
    for (const auto& [k, v] : CAMERA_DEFAULTS) out.push_back(k);
    return out;
}

TEST(CameraRecord, NewCameraSavesEveryKeyInOrderWithItsDefault) {
    CameraWidget cam;
    const Json d = cam.to_dict();
    EXPECT_EQ(camera_keys_of(d), all_keys());
    EXPECT_EQ(d.size(), 78u);
    EXPECT_EQ(d["type"], "CameraWidget");
    EXPECT_EQ(d["label"], "Camera");
    EXPECT_EQ(d["w"], 240);
    EXPECT_EQ(d["h"], 180);
    for (const auto& [key, value] : CAMERA_DEFAULTS) {
        EXPECT_EQ(d[key], value) << key;
        // Integers stay integers and reals reals in the saved text.
        EXPECT_EQ(d[key].type(), value.type()) << key;
    }
    EXPECT_EQ(cam._status, "idle");
    EXPECT_TRUE(cam.edit_mode());
}

TEST(CameraRecord, BaseOnlyRecordLoadsCameraDefaultsAndBaseFallbacks) {
    CameraWidget cam;
    cam.network_url = "rtsp://127.0.0.1/x";
    cam.vision_ocr_enabled = true;
    cam.from_dict(Json{{"type", "CameraWidget"}, {"widget_id", "abc"}});
    const Json d = cam.to_dict();
    for (const auto& [key, value] : CAMERA_DEFAULTS) EXPECT_EQ(d[key], value) << key;
    // The base's own fallbacks, not the camera's construction values.
    EXPECT_EQ(d["label"], "Widget");
    EXPECT_EQ(d["w"], 120);
    EXPECT_EQ(d["h"], 80);
    EXPECT_EQ(d["widget_id"], "abc");
}

TEST(CameraRecord, RoundTripKeepsEveryValueAsStoredWrongKindsIncluded) {
    CameraWidget a;
    Json rec = a.to_dict();
    rec["source_type"] = "Video File";
    rec["video_data"] = "AAAA";
    rec["video_name"] = "clip.mkv";
    rec["scale_mode"] = "Center";
    rec["count_source"] = 7;  // hand-edited: wrong kind
    rec["usb_index"] = "two";
    rec["color_tolerance"] = nullptr;
    rec["teach_programs"] = Json::array({{{"name", "P"}, {"master_image", "x"}, {"regions", Json::array()}}});
    rec["teach_active_program_index"] = 2.5;
    CameraWidget b;
    b.from_dict(rec);
    Json back = b.to_dict();
    EXPECT_EQ(back, rec);
    EXPECT_EQ(camera_keys_of(back), all_keys());
    // Reading the odd values never throws, painting included.
    b.resize(200, 150);
    EXPECT_NO_THROW(b.grab());
    EXPECT_EQ(camera::int_of(b.usb_index, -1), -1);
    EXPECT_EQ(camera::text_of(b.count_source), "");
}

TEST(CameraRecord, BadBaseKeyLeavesTheCameraUnchanged) {
    CameraWidget cam;
    cam.network_url = "http://127.0.0.1:1/a";
    Json rec = cam.to_dict();
    rec["network_url"] = "http://127.0.0.1:2/b";
    rec["x"] = "left";
    EXPECT_THROW(cam.from_dict(rec), WidgetRecordError);
    EXPECT_EQ(cam.network_url, "http://127.0.0.1:1/a");
}

TEST(CameraRecord, LegacySingleRegionBecomesProgramOne) {
    Json rec{{"type", "CameraWidget"},
             {"teach_master_image", "TUFTVEVS"},
             {"teach_region", {{"x", 1}, {"y", 2}, {"w", 30}, {"h", 40}, {"detect", "Shape"}, {"tolerance", 5},
                               {"extra", true}}},
             {"teach_color_tolerance", 33},
             {"teach_score_tag", "Score"},
             {"teach_match_tag", "Match"}};
    CameraWidget cam;
    cam.from_dict(rec);
    const Json expected_region{{"x", 1},           {"y", 2},          {"w", 30},          {"h", 40},
                               {"detect", "Shape"}, {"tolerance", 33}, {"extra", true},    {"name", "Region 1"},
                               {"match_threshold", 60.0}, {"score_tag", "Score"}, {"match_tag", "Match"}};
    ASSERT_EQ(cam.teach_programs.size(), 1u);
    const Json& p = cam.teach_programs[0];
    EXPECT_EQ(camera_keys_of(p), (std::vector<std::string>{"name", "master_image", "regions", "result_tag", "score_tag"}));
    EXPECT_EQ(p["name"], "Program 1");
    EXPECT_EQ(p["master_image"], "TUFTVEVS");
    ASSERT_EQ(p["regions"].size(), 1u);
    // The old region's keys keep their places; the new ones follow.
    EXPECT_EQ(camera_keys_of(p["regions"][0]), camera_keys_of(expected_region));
    EXPECT_EQ(p["regions"][0], expected_region);
    EXPECT_EQ(cam.teach_active_program_index, 0);

    // Saved again: 78 keys in order, no legacy key; the saved text reads back the same.
    const Json saved = cam.to_dict();
    EXPECT_EQ(camera_keys_of(saved), all_keys());
    for (const char* legacy : {"teach_master_image", "teach_region", "teach_color_tolerance", "teach_match_threshold",
                               "teach_score_tag", "teach_match_tag"})
        EXPECT_FALSE(saved.contains(legacy)) << legacy;
    EXPECT_EQ(json_loads(json_dumps(saved)), saved);
}

TEST(CameraRecord, LegacyKeysGiveNoProgramWhenIncompleteOrSuperseded) {
    const Json region{{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}};
    const std::vector<std::pair<const char*, Json>> cases{
        {"master only", {{"teach_master_image", "TUFT"}}},
        {"empty region", {{"teach_master_image", "TUFT"}, {"teach_region", Json::object()}}},
        {"region only", {{"teach_region", region}}},
        {"empty master", {{"teach_master_image", ""}, {"teach_region", region}}},
        {"new key present",
         {{"teach_programs", Json::array()}, {"teach_master_image", "TUFT"}, {"teach_region", region}}},
        {"new key false", {{"teach_programs", false}, {"teach_master_image", "TUFT"}, {"teach_region", region}}},
        {"new key null", {{"teach_programs", nullptr}, {"teach_master_image", "TUFT"}, {"teach_region", region}}},
    };
    for (const auto& [name, rec] : cases) {
        CameraWidget cam;
        cam.teach_programs = Json::array({{{"name", "old"}}});
        cam.from_dict(rec);
        EXPECT_EQ(cam.teach_programs, Json::array()) << name;
    }
}

TEST(CameraRecord, RegisteredAndBuiltFromRecords) {
    ASSERT_TRUE(WIDGET_REGISTRY().contains("CameraWidget"));
    Json rec = CameraWidget().to_dict();
    rec["network_url"] = "rtsp://127.0.0.1:8554/cam";
    auto w = new_widget_for_record(rec);
    auto* cam = dynamic_cast<CameraWidget*>(w.get());
    ASSERT_NE(cam, nullptr);
    cam->from_dict(rec);
    EXPECT_EQ(cam->to_dict(), rec);
    // The keep-running service reaches it through its interface.
    EXPECT_NE(dynamic_cast<KeepRunningCamera*>(w.get()), nullptr);
}

TEST(CameraRecord, ReattachHandsBackTheDetachedInstance) {
    auto owned = std::make_unique<CameraWidget>();
    CameraWidget* cam = owned.get();
    cam->widget_id = "feedfeedfeedfeedfeedfeedfeedfeed";
    DETACHED_SESSIONS().add(cam->widget_id, std::move(owned));
    const WidgetType* type = WIDGET_REGISTRY().find("CameraWidget");
    ASSERT_TRUE(type && type->reattach);
    EXPECT_EQ(type->reattach("0000"), nullptr);
    std::unique_ptr<HMIWidget> back(type->reattach(cam->widget_id));
    EXPECT_EQ(back.get(), cam);
    EXPECT_EQ(DETACHED_SESSIONS().find(cam->widget_id), nullptr);
}

// ---- Tag input ---------------------------------------------------------------------------------

TEST(CameraRecord, AllTagsFollowModeAndSettings) {
    CameraWidget cam;
    EXPECT_TRUE(cam.all_tags().empty());
    cam.tag_name = "Base";
    cam.vision_trigger_tag = "Trig";
    cam.teach_program_select_tag = "Sel";
    cam.keep_running_tag = "Keep";
    cam.color_coverage_tag = "Out";
    EXPECT_EQ(cam.all_tags(), (std::set<std::string>{"Base", "Sel", "Keep"}));
    cam.vision_trigger_mode = "On Trigger Tag";
    EXPECT_EQ(cam.all_tags(), (std::set<std::string>{"Base", "Trig", "Sel", "Keep"}));
}

TEST(CameraRecord, ProgramSelectConvertsAsIntDoes) {
    struct Case {
        Json value;
        std::optional<long long> index;  // nullopt: the previous index stays
    };
    const std::vector<Case> cases{
        {2, 2},          {2.7, 2},          {-2.7, -2},      {true, 1},         {false, 0},
        {"3", 3},        {" -4 ", -4},      {"+5", 5},       {"abc", std::nullopt}, {"2.5", std::nullopt},
        {"", std::nullopt}, {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        CameraWidget cam;
        cam.teach_program_select_tag = "Sel";
        cam._teach_selected_program_index = 9;
        cam.receive_tag("Sel", c.value);
        EXPECT_EQ(cam._teach_selected_program_index, c.index.value_or(9)) << c.value.dump();
    }
}

TEST(CameraRecord, KeepRunningAndTriggerUseTheCamerasOwnTruth) {
    struct Case {
        Json value;
        bool truth;
    };
    // Any non-empty text is true, a single zero digit included.
    const std::vector<Case> cases{{true, true},    {false, false},          {1, true},
                                  {0, false},      {0.0, false},            {"0", true},
                                  {"false", true}, {"", false},             {nullptr, false},
                                  {Json::array(), false}, {Json::object(), false}, {Json::array({0}), true}};
    for (const Case& c : cases) {
        CameraWidget cam;
        cam.keep_running_tag = "Keep";
        cam.vision_trigger_mode = "On Trigger Tag";
        cam.vision_trigger_tag = "Trig";
        cam._keep_running_tag_value = !c.truth;
        cam.receive_tag("Keep", c.value);
        EXPECT_EQ(cam._keep_running_tag_value, c.truth) << c.value.dump();
        cam.receive_tag("Trig", c.value);
        EXPECT_EQ(cam._trigger_prev_state, c.truth) << c.value.dump();
        // Pushed values neither start nor stop anything by themselves.
        EXPECT_EQ(cam._status, "idle");
    }
}

TEST(CameraRecord, OneTagMayServeSeveralRolesAndTriggerOnlyInTriggerMode) {
    CameraWidget cam;
    cam.teach_program_select_tag = "T";
    cam.keep_running_tag = "T";
    cam.vision_trigger_tag = "T";
    cam.receive_tag("T", 2);
    EXPECT_EQ(cam._teach_selected_program_index, 2);
    EXPECT_TRUE(cam._keep_running_tag_value);
    // "Continuous": the trigger tag is not a trigger.
    EXPECT_FALSE(cam._trigger_prev_state);
    // Names are exact.
    cam.receive_tag("t", 5);
    EXPECT_EQ(cam._teach_selected_program_index, 2);
}

// ---- The embedded clip -------------------------------------------------------------------------

std::string write_bytes(const QTemporaryDir& dir, const char* name, qsizetype size) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i / 4096);
    f.write(bytes);
    return to_std(path);
}

TEST(CameraRecord, LoadEmbedsTheFileAndWarnsOnlyAboveTheLimit) {
    QTemporaryDir dir;
    const std::string at_limit = write_bytes(dir, "at_limit.mp4", camera::WARN_EMBED_BYTES);
    const std::string above = write_bytes(dir, "above.AVI", camera::WARN_EMBED_BYTES + 1);
    CameraWidget cam;
    {
        ModalBoxes boxes;
        cam.load_video_from_file(at_limit);
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(cam.video_name, "at_limit.mp4");
    QFile f(to_qstring(at_limit));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(cam.video_data, f.readAll().toBase64().toStdString());
    {
        ModalBoxes boxes;
        cam.load_video_from_file(above);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "Large Video File");
        EXPECT_TRUE(boxes.seen[0].text.startsWith("This clip is 25.0 MB. It will be embedded directly"));
        EXPECT_EQ(boxes.seen[0].buttons, 1);
    }
    // Embedded all the same.
    EXPECT_EQ(cam.video_name, "above.AVI");
    EXPECT_EQ(camera::text_of(cam.video_data).size(), static_cast<std::size_t>((camera::WARN_EMBED_BYTES + 1 + 2) / 3 * 4));
}

TEST(CameraRecord, UnreadableFileAndCancelledBrowseChangeNothing) {
    CameraWidget cam;
    cam.video_data = "AAAA";
    cam.video_name = "keep.mp4";
    cam.load_video_from_file("/nonexistent/dir/clip.mp4");
    int asked = 0;
    QString filter, caption;
    camera::open_video_dialog() = [&](QWidget*, const QString& c, const QString&, const QString& f) {
        ++asked;
        caption = c;
        filter = f;
        return QString();
    };
    cam.browse_video();
    camera::open_video_dialog() = nullptr;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(caption, "Select Video");
    EXPECT_EQ(filter, "Video files (*.mp4 *.avi *.mkv *.mov *.wmv);;All files (*.*)");
    EXPECT_EQ(cam.video_data, "AAAA");
    EXPECT_EQ(cam.video_name, "keep.mp4");
    cam.clear_video();
    EXPECT_EQ(cam.video_data, "");
    EXPECT_EQ(cam.video_name, "");
}

// ---- Taught programs ---------------------------------------------------------------------------

TEST(CameraRecord, SaveTeachProgramReplacesFirstExactNameElseAppends) {
    CameraWidget cam;
    cam.teach_programs = Json::array({{{"name", "A"}, {"v", 1}},
                                      {{"v", 2}},  // no name: equals nothing, not even ""
                                      {{"name", "B"}, {"v", 3}},
                                      {{"name", "B"}, {"v", 4}}});
    cam._save_teach_program({{"name", "B"}, {"v", 5}});
    EXPECT_EQ(cam.teach_programs[2]["v"], 5);
    EXPECT_EQ(cam.teach_programs[3]["v"], 4);
    EXPECT_EQ(cam.teach_active_program_index, 2);
    // Case and blanks count.
    cam._save_teach_program({{"name", "a "}, {"v", 6}});
    EXPECT_EQ(cam.teach_programs.size(), 5u);
    EXPECT_EQ(cam.teach_active_program_index, 4);
    // A program without a name is saved as named "" and matches no nameless entry.
    cam._save_teach_program({{"v", 7}});
    EXPECT_EQ(cam.teach_programs.size(), 6u);
    EXPECT_EQ(cam.teach_programs[1], (Json{{"v", 2}}));
    cam._save_teach_program({{"name", ""}, {"v", 8}});
    EXPECT_EQ(cam.teach_programs.size(), 7u);
    EXPECT_EQ(cam.teach_active_program_index, 6);
    EXPECT_EQ(cam.teach_active_program_index.type(), Json(0).type());
}

}  // namespace
}  // namespace velquor::test
