// The camera's vision jobs with the real vision functions on drawn frames: what is written to
// which tag and in which order, the frame interval, the error texts, a failing run, the decoded
// reference images and their caches, and the trigger.
#include <cstdlib>

#include "core/py_number.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "support/test_log.h"
#include "support/test_media.h"
#include "camera_vision_fixture.h"
#include "vision/vision_processing.h"

namespace velquor::test {
namespace {

namespace vp = velquor::vision;

// Encodes a drawn image as the text that the camera's reference image fields hold.
std::string b64(const cv::Mat& image) { return encode_image_text(velquor::vision::frame_of(image)).value(); }

// Counts lines, not occurrences: a line holding the text twice adds one.
int count_vision_lines(const LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.find(text) != std::string::npos;
    return n;
}

class CameraVision : public ::testing::Test {
protected:
    // The last argument 0 keeps a limit already set in the environment; otherwise OpenMP code is
    // held to one thread.
    void SetUp() override { ::setenv("OMP_THREAD_LIMIT", "1", 0); }
    void TearDown() override {
        // These marks belong to the module shared by the whole process, so they are reset here,
        // even after a failed test, and do not reach the next one.
        velquor::vision::vision_module().set_component_absent_for_testing(vp::VisionComponent::Tesseract, false);
        velquor::vision::vision_module().set_component_absent_for_testing(vp::VisionComponent::ZBar, false);
        velquor::vision::vision_module().reset_tesseract_engine_location_for_testing();
    }
    CameraWidget cam;
    // Declared after `cam`, because it connects to the camera's signal when it is built.
    WriteRecorder rec{cam};
    Scene scene;
};

TEST_F(CameraVision, EveryJobWritesInItsOrderWithHalvesRoundedToEven) {
    // With an interval of 1 the single call below is processed at once.
    cam.vision_interval_frames = 1;
    cam.vision_color_enabled = true;
    cam.color_coverage_tag = "COV";
    cam.color_match_tag = "CM";
    cam.color_name_tag = "CN";
    cam.vision_count_enabled = true;
    cam.count_tag = "CNT";
    cam.vision_distance_enabled = true;
    cam.distance_symbol_a_image = b64(scene.symbol_a);
    cam.distance_symbol_b_image = b64(scene.symbol_b);
    // The symbol centres are 160 px apart across and 140 px down, so the distance is sqrt(45200),
    // about 212.60 px, or about 106.30 mm at this scale.
    cam.distance_mm_per_px = 0.5;
    cam.distance_tag = "DIST";
    cam.vision_ocr_enabled = true;
    // The region starts exactly where the text line was pasted, at (300, 380), and leaves the
    // other drawings out.
    cam.ocr_roi_x = 300;
    cam.ocr_roi_y = 380;
    cam.ocr_roi_w = 300;
    cam.ocr_roi_h = 80;
    cam.ocr_text_tag = "OCRT";
    // Lower case on purpose: it has to match within "LOT 42" whatever the case.
    cam.ocr_match_text = "lot";
    cam.ocr_match_tag = "OCRM";
    cam.vision_barcode_enabled = true;
    cam.barcode_count_tag = "BCNT";
    cam.barcode_data_tag = "BDATA";
    cam.barcode_type_tag = "BTYPE";
    cam.teach_enabled = true;
    cam.teach_active_program_name_tag = "PNAME";
    // One program with both kinds of region, colour and shape, so the region tags can be seen to
    // come in list order before the program's own tags.
    cam.teach_programs = Json::array({Json{
        {"name", "Lid"},
        {"master_image", b64(scene.frame)},
        {"regions", Json::array({Json{{"name", "red"}, {"x", 30}, {"y", 30}, {"w", 40}, {"h", 40}, {"detect", "Color"},
                                      {"color_bgr", {0, 0, 255}}, {"tolerance", 20}, {"match_threshold", 60.0},
                                      {"score_tag", "R1S"}, {"match_tag", "R1M"}},
                                 Json{{"name", "logo"}, {"x", 400}, {"y", 160}, {"w", 48}, {"h", 48},
                                      {"detect", "Shape"}, {"score_tag", "R2S"}, {"match_tag", "R2M"}}})},
        {"result_tag", "PRES"},
        {"score_tag", "PSC"}}});

    cam._run_vision(velquor::vision::frame_of(scene.frame));

    // Comparing the whole list fixes the order of the jobs (colour, count, distance, OCR, barcode,
    // teach) and also shows that each tag is written once. Within teach, each region writes its
    // score and match, then the program its result, score and name.
    EXPECT_EQ(rec.tags(), (std::vector<std::string>{"COV", "CM", "CN", "CNT", "DIST", "OCRT", "OCRM", "BCNT", "BDATA",
                                                    "BTYPE", "R1S", "R1M", "R2S", "R2M", "PRES", "PSC", "PNAME"}));
    ASSERT_TRUE(cam._vision_result);
    // A reference into the camera's result, valid here because no later run replaces that result.
    const Json& r = *cam._vision_result;
    EXPECT_EQ(r["frame_size"], Json::array({640, 480}));
    // 12.25 % exactly: the tag gets 12.2, the result keeps every digit.
    EXPECT_DOUBLE_EQ(r["coverage"].get<double>(), 12.25);
    // 196 x 192 of 640 x 480 pixels is 12.25 %, which a double holds exactly. It is a true tie,
    // and rounding to even picks 12.2 where rounding up would give 12.3.
    EXPECT_EQ(rec.last("COV"), 12.2);
    EXPECT_EQ(rec.last("CM"), true);
    // The expected name comes from the same function on the same frame, so this checks that the
    // value reaches the tag, not which colour is named.
    EXPECT_EQ(rec.last("CN"), vp::dominant_color_name(scene.frame));
    // Only the red rectangle has a hue; the QR code, the text and the grey symbols do not count.
    EXPECT_EQ(rec.last("CNT"), 1);
    EXPECT_EQ(r["boxes"], Json::array({Json::array({20, 20, 196, 192})}));
    // Matching finds each symbol at the corner where Scene pasted it, with the full 48 x 48 size.
    EXPECT_EQ(r["distance_box_a"], Json::array({400, 160, 48, 48}));
    EXPECT_EQ(r["distance_box_b"], Json::array({560, 300, 48, 48}));
    EXPECT_NEAR(r["distance_mm"].get<double>(), 0.5 * std::hypot(160.0, 140.0), 1e-9);
    // The tag gets two decimals, while the result keeps the unrounded distance.
    EXPECT_EQ(rec.last("DIST"), py_round(r["distance_mm"].get<double>(), 2));
    EXPECT_EQ(rec.last("OCRT"), "LOT 42");
    EXPECT_EQ(rec.last("OCRM"), true);
    // Word boxes stay in the pixels of the OCR region.
    ASSERT_EQ(r["ocr_words"].size(), 2u);
    // In frame pixels the first word could not start left of 300, where the text was pasted, so a
    // smaller x shows that the region's origin was not added.
    EXPECT_LT(r["ocr_words"][0]["box"][0].get<int>(), 300);
    EXPECT_EQ(rec.last("BCNT"), 1);
    EXPECT_EQ(rec.last("BDATA"), "VQ-123");
    EXPECT_EQ(rec.last("BTYPE"), "QRCODE");
    ASSERT_EQ(r["teach_regions"].size(), 2u);
    EXPECT_EQ(r["teach_regions"][0]["name"], "red");
    // The colour region is reported at the x where it was taught.
    EXPECT_EQ(r["teach_regions"][0]["found_x"], 30);
    EXPECT_EQ(rec.last("R1M"), true);
    // Scores go to their tags with one decimal and stay unrounded in the result.
    EXPECT_EQ(rec.last("R2S"), py_round(r["teach_regions"][1]["score"].get<double>(), 1));
    EXPECT_EQ(rec.last("PRES"), r["teach_overall_match"]);
    EXPECT_EQ(rec.last("PSC"), py_round(r["teach_overall_score"].get<double>(), 1));
    EXPECT_EQ(rec.last("PNAME"), "Lid");
}

// Only unforced frames advance _vision_frame_no, and with an interval of 3 the frames numbered 3
// and 6 are processed.
TEST_F(CameraVision, IntervalCountsOnlyUnforcedFramesAndNoJobClearsTheResult) {
    cam.vision_color_enabled = true;
    cam.color_coverage_tag = "COV";
    cam.vision_interval_frames = 3;
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    EXPECT_EQ(rec.count("COV"), 0);
    // Skipped frames produce no result at all, not an empty one.
    EXPECT_FALSE(cam._vision_result);
    // Forced: it runs at once and leaves the counter at 2, so the next unforced frame is number 3
    // and is due.
    cam._run_vision(velquor::vision::frame_of(scene.frame), true);
    EXPECT_EQ(rec.count("COV"), 1);
    EXPECT_EQ(cam._vision_frame_no, 2);
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    EXPECT_EQ(rec.count("COV"), 2);
    // Frames 4 and 5 are skipped and 6 is processed, which adds one write.
    for (int i = 0; i < 3; ++i) cam._run_vision(velquor::vision::frame_of(scene.frame));
    EXPECT_EQ(rec.count("COV"), 3);

    // An interval below one processes every frame.
    cam.vision_interval_frames = 0;
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    EXPECT_EQ(rec.count("COV"), 4);

    // Nothing on (teach without programs counts as off): no result, nothing written.
    cam.vision_color_enabled = false;
    cam.teach_enabled = true;
    const auto before = rec.writes.size();
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    // With no job on, the earlier result is cleared, unlike after a failed run, which keeps it.
    EXPECT_FALSE(cam._vision_result);
    EXPECT_EQ(rec.writes.size(), before);
}

TEST_F(CameraVision, JobErrorsStopOnlyTheirJob) {
    // `key` is the result entry that must hold `text`, and `silent_tag` is the tag that the
    // stopped job must not write.
    struct Case {
        const char* what;
        std::function<void(CameraWidget&)> setup;
        const char* key;
        std::string text;
        const char* silent_tag;
    };
    const std::string sym_a = b64(scene.symbol_a);
    // Noise from a seed that Scene does not use, so this symbol is nowhere in the frame.
    const std::string absent_b = b64(grey_patch(48, 99));
    const std::vector<Case> cases{
        {"count region outside the frame",
         [](CameraWidget& c) {
             // The region starts at x 700 in a frame 640 wide, so nothing of it is left inside.
             c.vision_count_enabled = true;
             c.count_roi_x = 700;
             c.count_roi_y = 10;
             c.count_roi_w = 50;
             c.count_roi_h = 50;
         },
         "count_error", "Count region is empty -- reset it (Count Region\u2026)", "CNT"},
        {"no symbol taught",
         [](CameraWidget& c) {
             c.vision_count_enabled = true;
             c.count_source = "By Symbol";
         },
         "count_error", "No symbol taught yet -- click \"Teach Symbol\u2026\"", "CNT"},
        {"symbols untaught",
         [&](CameraWidget& c) {
             // The scale is set, so the missing symbol B is the only thing that can stop the job.
             c.vision_distance_enabled = true;
             c.distance_symbol_a_image = sym_a;
             c.distance_mm_per_px = 1.0;
         },
         "distance_error", "Teach both Symbol A and Symbol B first", "DIST"},
        {"not calibrated",
         [&](CameraWidget& c) {
             c.vision_distance_enabled = true;
             c.distance_symbol_a_image = sym_a;
             // The same picture serves for both symbols, because the missing scale is what is
             // reported here.
             c.distance_symbol_b_image = sym_a;
         },
         "distance_error", "Not calibrated -- click \"Calibrate Distance\u2026\"", "DIST"},
        {"symbol B not in view",
         [&](CameraWidget& c) {
             c.vision_distance_enabled = true;
             c.distance_symbol_a_image = sym_a;
             c.distance_symbol_b_image = absent_b;
             // A high threshold, so that a chance likeness between two noise patches does not
             // count as found.
             c.distance_symbol_threshold = 90.0;
             c.distance_mm_per_px = 1.0;
         },
         "distance_error", "Symbol B not found in frame", "DIST"},
        {"both symbols undecodable",
         [&](CameraWidget& c) {
             c.vision_distance_enabled = true;
             // Text that is valid base64 but no picture is reported like a symbol that is not in
             // view, and the message names both.
             c.distance_symbol_a_image = "AAAA";
             c.distance_symbol_b_image = "AAAA";
             c.distance_mm_per_px = 1.0;
         },
         "distance_error", "Symbol A and Symbol B not found in frame", "DIST"},
        {"OCR region outside the frame",
         [](CameraWidget& c) {
             c.vision_ocr_enabled = true;
             c.ocr_roi_x = 10;
             // Below the frame, which is 480 high, so the region is empty.
             c.ocr_roi_y = 900;
             c.ocr_roi_w = 50;
             c.ocr_roi_h = 50;
         },
         "ocr_error", "OCR region is empty -- reset it (OCR Region\u2026)", "OCRT"},
        {"OCR binding missing",
         [](CameraWidget& c) {
             c.vision_ocr_enabled = true;
             // Sets a mark on the shared module, not on this camera, so the loop has to clear it
             // again.
             velquor::vision::vision_module().set_component_absent_for_testing(vp::VisionComponent::Tesseract, true);
         },
         "ocr_error", "Tesseract OCR is not installed", "OCRT"},
        {"barcode library missing",
         [](CameraWidget& c) {
             c.vision_barcode_enabled = true;
             velquor::vision::vision_module().set_component_absent_for_testing(vp::VisionComponent::ZBar, true);
         },
         "barcode_error", "ZBar is not installed", "BCNT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new camera for each case, since `setup` only switches things on and would otherwise
        // add to the settings of the case before.
        CameraWidget c;
        WriteRecorder r(c);
        c.vision_interval_frames = 1;
        // The colour job is on in each case as the witness that the run went on past the failing
        // job.
        c.vision_color_enabled = true;
        c.color_coverage_tag = "COV";
        c.count_tag = "CNT";
        c.distance_tag = "DIST";
        c.ocr_text_tag = "OCRT";
        c.barcode_count_tag = "BCNT";
        // Called after the common settings, so that a case can still change them.
        k.setup(c);
        c._run_vision(velquor::vision::frame_of(scene.frame));
        ASSERT_TRUE(c._vision_result);
        EXPECT_EQ((*c._vision_result)[k.key], k.text);
        EXPECT_EQ(r.count(k.silent_tag), 0);
        // The other jobs go on.
        EXPECT_EQ(r.count("COV"), 1);
        // TearDown comes only after the last case, so the marks are cleared here to keep one case
        // from affecting the next.
        velquor::vision::vision_module().set_component_absent_for_testing(vp::VisionComponent::Tesseract, false);
        velquor::vision::vision_module().set_component_absent_for_testing(vp::VisionComponent::ZBar, false);
    }
}

TEST_F(CameraVision, OcrEngineProgramThatIsMissingIsTheJobsErrorText) {
    cam.vision_interval_frames = 1;
    cam.vision_ocr_enabled = true;
    cam.ocr_text_tag = "OCRT";
    cam.ocr_tesseract_path = "/nonexistent/velquor-tesseract";
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    ASSERT_TRUE(cam._vision_result);
    // Only the presence of an error is checked, not its wording; value() gives an empty text when
    // the key is missing, which then fails the check below.
    const std::string error = (*cam._vision_result).value("ocr_error", std::string());
    EXPECT_FALSE(error.empty());
    // A failed read leaves the text key out entirely, so it cannot be mistaken for a region
    // without text.
    EXPECT_FALSE(cam._vision_result->contains("ocr_text"));
    EXPECT_EQ(rec.count("OCRT"), 0);
}

TEST_F(CameraVision, SymbolThatDoesNotDecodeCountsNothingAndOffsetsShiftBoxes) {
    cam.vision_interval_frames = 1;
    cam.vision_count_enabled = true;
    cam.count_tag = "CNT";
    cam.count_source = "By Symbol";
    cam.count_symbol_image = "AAAA";  // base64 of bytes that are no picture
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    EXPECT_EQ((*cam._vision_result)["count"], 0);
    // A taught symbol that cannot be decoded counts as 0 and the tag is written, whereas no symbol
    // at all is an error that leaves the tag alone.
    EXPECT_EQ(rec.last("CNT"), 0);

    // The undecodable symbol stays set; counting by colour does not depend on it.
    cam.count_source = "By Target Color";
    // The region spans 10 to 110 on both axes and the red rectangle starts at 20. Inside the
    // region the visible part is (10, 10) with size 90 x 90, and adding the origin gives (20, 20,
    // 90, 90).
    cam.count_roi_x = 10;
    cam.count_roi_y = 10;
    cam.count_roi_w = 100;
    cam.count_roi_h = 100;
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    // The red rectangle seen through the region, back in frame pixels.
    EXPECT_EQ((*cam._vision_result)["boxes"], Json::array({Json::array({20, 20, 90, 90})}));
}

TEST_F(CameraVision, FailedRunKeepsThePreviousResultAndTheTagsAlreadyWritten) {
    LogCapture log;
    cam.vision_interval_frames = 1;
    cam.vision_color_enabled = true;
    cam.color_coverage_tag = "COV";
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    ASSERT_TRUE(cam._vision_result);
    const Json previous = *cam._vision_result;

    cam.teach_enabled = true;
    // The region record is incomplete (it has no x, for one), so the teach job raises. Teach runs
    // after colour, which has written its tag by then.
    cam.teach_programs = Json::array({Json{{"name", "P"},
                                           {"master_image", b64(scene.frame)},
                                           {"regions", Json::array({Json{{"y", 1}, {"w", 4}, {"h", 4}}})},
                                           {"result_tag", "PRES"}}});
    cv::Mat other = scene.frame.clone();
    // A fully red frame gives 100 %, so the write of the failing run can be told from the 12.2 of
    // the first one.
    other.setTo(cv::Scalar(0, 0, 255));
    cam._run_vision(velquor::vision::frame_of(other));
    EXPECT_EQ(rec.count("COV"), 2);
    EXPECT_EQ(rec.last("COV"), 100.0);
    EXPECT_EQ(rec.count("PRES"), 0);
    // The result is replaced only by a run that completes, so after a failure it can lag behind
    // the tags: COV says 100 while the result still holds 12.25.
    EXPECT_EQ(*cam._vision_result, previous);
    EXPECT_EQ(count_vision_lines(log, "CameraWidget: vision processing raised"), 1);
}

TEST_F(CameraVision, ColourRegionTaughtOnALargerMasterScoresZeroOnASmallerFeed) {
    cv::Mat master = vision::solid(1280, 720, {0, 0, 0});
    // The region lies at (900, 500) on the 1280 x 720 master, wholly outside the 640 x 480 frame
    // it is run on.
    vision::fill_rect(master, 900, 500, 200, 100, {0, 0, 255});
    cam.vision_interval_frames = 1;
    cam.teach_enabled = true;
    cam.teach_programs = Json::array({Json{
        {"name", "HD"},
        {"master_image", b64(master)},
        {"regions", Json::array({Json{{"name", "corner"}, {"x", 900}, {"y", 500}, {"w", 200}, {"h", 100},
                                      {"detect", "Color"}, {"color_bgr", {0, 0, 255}}, {"tolerance", 20},
                                      {"match_threshold", 60.0}, {"score_tag", "S"}, {"match_tag", "M"}}})},
        {"result_tag", "RES"}}});
    cam._run_vision(velquor::vision::frame_of(scene.frame));
    // The missing area is a mismatch and not a failed run: the score, the match and the program's
    // result are all still written.
    EXPECT_EQ(rec.tags(), (std::vector<std::string>{"S", "M", "RES"}));
    EXPECT_EQ(rec.last("S"), 0.0);
    EXPECT_EQ(rec.last("M"), false);
    EXPECT_EQ(rec.last("RES"), false);
    ASSERT_TRUE(cam._vision_result);
    EXPECT_EQ((*cam._vision_result)["teach_regions"][0]["score"], 0.0);
}

TEST_F(CameraVision, ReferenceImagesAreDecodedOnceAndBadTextIsLoggedPerCall) {
    LogCapture log;
    const std::string text = b64(scene.symbol_a);
    // A and B share one text to show that the program's index is part of the key. C is not valid
    // base64, and D is valid but holds no picture.
    cam.teach_programs = Json::array({Json{{"name", "A"}, {"master_image", text}},
                                      Json{{"name", "B"}, {"master_image", text}},
                                      Json{{"name", "C"}, {"master_image", "QUJDR"}},
                                      Json{{"name", "D"}, {"master_image", "AAAA"}}});
    const velquor::vision::Frame first = cam._get_teach_master_frame(0);
    ASSERT_FALSE(first.empty());
    // Equal data pointers mean that the same decoded picture was returned. `first` is kept, so its
    // memory cannot be reused and make a new picture look like the old one.
    EXPECT_EQ(cam._get_teach_master_frame(0).data, first.data);
    // The same text under another program is another key.
    const velquor::vision::Frame second = cam._get_teach_master_frame(1);
    EXPECT_NE(second.data, first.data);
    EXPECT_EQ(cam._teach_master_cache_key->first, 1);
    // There is one slot for all programs: fetching B pushed A out, so A is decoded again into new
    // memory.
    EXPECT_NE(cam._get_teach_master_frame(0).data, first.data);

    // Not base64: none and one line per call; the slot keeps its picture.
    EXPECT_TRUE(cam._get_teach_master_frame(2).empty());
    EXPECT_TRUE(cam._get_teach_master_frame(2).empty());
    EXPECT_EQ(count_vision_lines(log, "CameraWidget: teach master image decode failed"), 2);
    // The failed decodes did not take the slot; its key still names program 0.
    EXPECT_EQ(cam._teach_master_cache_key->first, 0);
    // Base64 of no picture: none, silently.
    EXPECT_TRUE(cam._get_teach_master_frame(3).empty());
    // An index past the four programs gives an empty frame instead of an exception.
    EXPECT_TRUE(cam._get_teach_master_frame(9).empty());
    EXPECT_EQ(count_vision_lines(log, "decode failed"), 2);

    cam.count_symbol_image = text;
    const velquor::vision::Frame sym = cam._get_count_symbol_frame();
    EXPECT_EQ(cam._get_count_symbol_frame().data, sym.data);
    // The cache follows the text, so assigning another symbol is enough to have it decoded, with
    // no explicit reset.
    cam.count_symbol_image = b64(scene.symbol_b);
    EXPECT_NE(cam._get_count_symbol_frame().data, sym.data);

    cam.distance_symbol_a_image = text;
    const velquor::vision::Frame a = cam._get_distance_symbol_frame("a");
    EXPECT_TRUE(cam._get_distance_symbol_frame("b").empty());
    // Each letter has its own slot: the request for B in between did not push out A's picture.
    EXPECT_EQ(cam._get_distance_symbol_frame("a").data, a.data);
    cam.distance_symbol_b_image = "QUJDR";
    EXPECT_TRUE(cam._get_distance_symbol_frame("b").empty());
    EXPECT_EQ(count_vision_lines(log, "CameraWidget: distance symbol b image decode failed"), 1);

    // Text that is not ASCII is a damaged record: the run fails instead.
    cam.count_symbol_image = "\xc3\xa9";
    // Unlike the bad texts above, this one throws instead of giving an empty frame and a log line.
    EXPECT_THROW(cam._get_count_symbol_frame(), std::exception);
}

TEST_F(CameraVision, ActiveProgramFollowsTheSelectTagThenTheChosenIndex) {
    cam.teach_programs = Json::array({Json{{"name", "A"}}, Json{{"name", "B"}}});
    // `selected` is the index taken from the select tag, with nullopt for none. `chosen` is Json
    // because the stored setting may hold something other than a number.
    struct Case {
        const char* select_tag;
        std::optional<long long> selected;
        Json chosen;
        long long want;
    };
    // The selected index wins only when a select tag is set and the index exists: 1 is used, while
    // 2 and -1 fall back to the chosen one. Without a tag it is ignored. A chosen index past the
    // end, or given as text, yields -1, meaning no program.
    const std::vector<Case> cases{
        {"SEL", 1, 0, 1},  {"SEL", 2, 0, 0},  {"SEL", -1, 1, 1}, {"SEL", std::nullopt, 1, 1},
        {"", 1, 0, 0},     {"", std::nullopt, 5, -1}, {"", std::nullopt, "1", -1},
    };
    for (const Case& k : cases) {
        cam.teach_program_select_tag = k.select_tag;
        cam._teach_selected_program_index = k.selected;
        cam.teach_active_program_index = k.chosen;
        EXPECT_EQ(cam._active_teach_program_index(), k.want) << k.select_tag << " " << k.chosen.dump();
    }
    cam.teach_programs = Json::array();
    cam.teach_active_program_index = 0;
    // With no programs even index 0 does not exist.
    EXPECT_EQ(cam._active_teach_program_index(), -1);
}

TEST_F(CameraVision, TriggerRunsOnceOnEachRisingEdgeOfAUsbCamera) {
    cam.source_type = "USB Camera";
    cam.vision_color_enabled = true;
    cam.color_coverage_tag = "COV";
    cam.vision_trigger_mode = "On Trigger Tag";
    cam.vision_trigger_tag = "TRIG";
    // A rise with no frame yet is used up.
    cam.receive_tag("TRIG", true);
    EXPECT_EQ(rec.count("COV"), 0);
    cam._last_usb_frame = velquor::vision::frame_of(scene.frame);
    // The tag is still true from the call before, so this is no new edge and runs nothing,
    // although a frame is there now.
    cam.receive_tag("TRIG", true);
    EXPECT_EQ(rec.count("COV"), 0);
    // Back to false, which arms the trigger for the next rise.
    cam.receive_tag("TRIG", 0);
    cam.receive_tag("TRIG", "0");  // any non-empty text is true
    EXPECT_EQ(rec.count("COV"), 1);
    // The interval does not hold back a trigger and is not advanced by it.
    EXPECT_EQ(cam._vision_frame_no, 0);

    cam.source_type = "Network Camera";
    // A fresh false-to-true edge with a USB frame still stored: only the source type can be what
    // holds the run back.
    cam.receive_tag("TRIG", false);
    cam.receive_tag("TRIG", true);
    EXPECT_EQ(rec.count("COV"), 1);
}

TEST_F(CameraVision, UsbFeedRunsContinuousJobsOnItsPolledFrames) {
    CameraMedia media;
    // Declared after `media`, so the opener that reads the clip is taken back before the folder
    // holding it is removed.
    UsbClip usb(media.clip("feed.mp4", 60, 64, 48));
    cam.source_type = "USB Camera";
    cam.vision_interval_frames = 2;
    cam.vision_color_enabled = true;
    cam.color_coverage_tag = "COV";
    // Leaving edit mode starts the polling of the device.
    cam.set_edit_mode(false);
    // Two writes at an interval of 2 need at least four polled frames. The counter below is
    // checked with "at least", since more frames may arrive before the wait ends.
    ASSERT_TRUE(pump_until([&] { return rec.count("COV") >= 2; }, 5000));
    ASSERT_TRUE(cam._vision_result);
    EXPECT_EQ((*cam._vision_result)["frame_size"], Json::array({64, 48}));
    EXPECT_GE(cam._vision_frame_no, 4);

    // In trigger mode the poll shows frames and runs nothing.
    cam.vision_trigger_mode = "On Trigger Tag";
    // Read after the mode change with no event loop turn in between, so no continuous run can slip
    // in after the count is taken.
    const int before = rec.count("COV");
    // Holding the frame keeps its memory in use, so a different data pointer below means that a
    // new frame was polled.
    const velquor::vision::Frame seen = cam._last_usb_frame;
    ASSERT_TRUE(pump_until([&] { return cam._last_usb_frame.data != seen.data; }, 2000));
    EXPECT_EQ(rec.count("COV"), before);
    // Going back to edit mode also drops the last result.
    cam.set_edit_mode(true);
    EXPECT_FALSE(cam._vision_result);
}

}  // namespace
}  // namespace velquor::test
