/*
 * Runs the OCR, barcode and image-decoding functions on drawn frames and compares texts,
 * confidences and boxes with known values. Table parsing is checked first on literal rows; full
 * reads then go either to the linked engine or to a fake program that logs its arguments and
 * answers with a prepared table. Engine location, time limit, component switches and environment
 * variables belong to the whole process, so a test that changes one must put it back before the
 * next runs. A last test scans the vision sources for calls that start a shell.
 */
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "core/json.h"
#include "support/temp_dir.h"
#include "vision/vision_fixtures.h"
#include "vision/vision_processing.h"

namespace velquor::vision {
namespace {

using namespace velquor::test::vision;
namespace fs = std::filesystem;

// The rows below follow this column order: the box is fields 7 to 10, the confidence field 11, the
// text field 12. The closing newline lets tests append rows directly.
const std::string TSV_HEADER = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

TEST(VisionTsv, RowsBecomeWordsAtOrAboveTheMinimum) {
    // Seven rows give three words at a minimum of 60: the first two have no text, " 42 " is
    // trimmed, the row of blanks is dropped despite its 95, A at exactly 60 stays and B at 59.9
    // goes.
    const std::string tsv = TSV_HEADER +
                            "1\t1\t0\t0\t0\t0\t0\t0\t300\t80\t-1\t\n"
                            "2\t1\t1\t0\t0\t0\t10\t5\t200\t40\t-1\t\n"
                            "5\t1\t1\t1\t1\t1\t10\t5\t60\t30\t90\tLOT\n"
                            "5\t1\t1\t1\t1\t2\t80\t5\t50\t30\t80.000000\t 42 \n"
                            "5\t1\t1\t1\t1\t3\t140\t5\t20\t30\t95\t   \n"
                            "5\t1\t1\t1\t2\t1\t10\t45\t40\t30\t60\tA\n"
                            "5\t1\t1\t1\t2\t2\t60\t45\t40\t30\t59.9\tB\n";
    const OcrReading r = parse_tesseract_tsv(tsv, 60.0);
    EXPECT_EQ(r.text, "LOT 42 A");
    ASSERT_EQ(r.words.size(), 3u);
    EXPECT_EQ(r.words[0].text, "LOT");
    EXPECT_DOUBLE_EQ(r.words[0].confidence, 90.0);
    EXPECT_EQ(r.words[0].box, (Box{10, 5, 60, 30}));
    EXPECT_EQ(r.words[1].text, "42");
    EXPECT_EQ(r.words[1].box, (Box{80, 5, 50, 30}));
    // The mean is taken over the kept words only, here 230 / 3; B's 59.9 must not enter it.
    EXPECT_DOUBLE_EQ(r.confidence, (90.0 + 80.0 + 60.0) / 3);

    // Raising the minimum to 61 drops A as well, which leaves (90 + 80) / 2 = 85.
    const OcrReading two = parse_tesseract_tsv(tsv, 61.0);
    EXPECT_EQ(two.text, "LOT 42");
    EXPECT_DOUBLE_EQ(two.confidence, 85.0);

    // A negative minimum takes every word but still no row without text.
    const OcrReading all = parse_tesseract_tsv(tsv, -5.0);
    EXPECT_EQ(all.text, "LOT 42 A B");
    EXPECT_EQ(all.words.size(), 4u);
}

TEST(VisionTsv, TablesWithoutHeaderOrWordsAndBadRows) {
    // The linked engine's table has no header row and may end lines with CR LF.
    const OcrReading bare = parse_tesseract_tsv("5\t1\t1\t1\t1\t1\t3\t4\t5\t6\t96.5\tok\r\n", 0);
    ASSERT_EQ(bare.words.size(), 1u);
    EXPECT_EQ(bare.words[0].text, "ok");
    EXPECT_DOUBLE_EQ(bare.words[0].confidence, 96.5);
    EXPECT_EQ(bare.words[0].box, (Box{3, 4, 5, 6}));

    // Columns are found by name when a header names them.
    const OcrReading named = parse_tesseract_tsv("text\tconf\tleft\ttop\twidth\theight\nhi\t70\t1\t2\t3\t4\n", 0);
    // This table has no level column at all, and its row still counts as a word.
    ASSERT_EQ(named.words.size(), 1u);
    EXPECT_EQ(named.words[0].box, (Box{1, 2, 3, 4}));

    // Nothing at all, a header alone, and a header with a page row that has no text: each leaves
    // no words to average, and the confidence must then be 0.
    for (const std::string& empty : {std::string(), TSV_HEADER, TSV_HEADER + "1\t1\t0\t0\t0\t0\t0\t0\t9\t9\t-1\t\n"}) {
        const OcrReading r = parse_tesseract_tsv(empty, 60);
        EXPECT_EQ(r.text, "");
        EXPECT_DOUBLE_EQ(r.confidence, 0.0);
        EXPECT_TRUE(r.words.empty());
    }
    // A confidence or a position that is not a number fails the whole table; the row is not
    // skipped silently.
    EXPECT_THROW(parse_tesseract_tsv(TSV_HEADER + "5\t1\t1\t1\t1\t1\t3\t4\t5\t6\thigh\tword\n", 0), VisionError);
    EXPECT_THROW(parse_tesseract_tsv(TSV_HEADER + "5\t1\t1\t1\t1\t1\tx\t4\t5\t6\t90\tword\n", 0), VisionError);
}

class VisionOcr : public ::testing::Test {
protected:
    // Also reset before each test, so that a location left by anything that ran earlier cannot
    // decide which engine is used.
    void SetUp() override { reset_tesseract_engine_location_for_testing(); }
    // Runs even after a failed ASSERT has ended the test body early, so the cleanup belongs here
    // and not at the end of each test.
    void TearDown() override {
        reset_tesseract_engine_location_for_testing();
        set_tesseract_timeout_for_testing(10000);
        for (const char* name : {"FAKE_TESSERACT_LOG", "FAKE_TESSERACT_TSV", "FAKE_TESSERACT_SLEEP", "FAKE_TESSERACT_FAIL"})
            ::unsetenv(name);
        // Only use_fake_engine changes TMPDIR. Unsetting it after other tests would drop a value
        // the run was started with.
        if (_tmpdir_set) ::unsetenv("TMPDIR");
    }

    // Routes the fake engine's log and answer through this test's folder, and temporary images too.
    std::string use_fake_engine(const std::string& tsv) {
        test::write_file(_dir / "answer.tsv", tsv);
        ::setenv("FAKE_TESSERACT_LOG", (_dir / "argv.jsonl").c_str(), 1);
        ::setenv("FAKE_TESSERACT_TSV", (_dir / "answer.tsv").c_str(), 1);
        // Must exist before the first read: temporary images are to land here, and
        // temp_images_left() throws if the folder is missing.
        fs::create_directories(_dir / "tmp");
        ::setenv("TMPDIR", (_dir / "tmp").c_str(), 1);
        _tmpdir_set = true;
        // Setting the variables does not select the fake by itself; the caller has to pass this
        // path to read_text as the engine location.
        return std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/fake_tesseract.py";
    }

    // One entry for each logged run, in the order of the runs. If the fake never ran there is no
    // log, the stream does not open and the result is empty.
    std::vector<Json> runs() const {
        std::vector<Json> lines;
        std::ifstream in(_dir / "argv.jsonl");
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    // Valid only after use_fake_engine, which creates the folder.
    bool temp_images_left() const { return !fs::is_empty(_dir / "tmp"); }

    test::TempDir _dir;
    bool _tmpdir_set = false;
};

TEST_F(VisionOcr, LinkedEngineReadsADrawnLine) {
    const OcrReading r = read_text(text_line("LOT 42"));
    EXPECT_EQ(r.text, "LOT 42");
    EXPECT_GT(r.confidence, 60.0);
    ASSERT_EQ(r.words.size(), 2u);
    EXPECT_LT(r.words[0].box.x, r.words[1].box.x);

    const OcrReading blank = read_text(solid(300, 80, {255, 255, 255}));
    EXPECT_EQ(blank.text, "");
    EXPECT_DOUBLE_EQ(blank.confidence, 0.0);
    EXPECT_TRUE(blank.words.empty());
    // The location is still empty after both reads, so neither of them set a program.
    EXPECT_EQ(tesseract_engine_location(), "");
}

TEST_F(VisionOcr, WhitelistAppliesToItsOwnCallOnly) {
    const cv::Mat line = text_line("LOT 42");
    // The letters may come out as some digits with a low confidence. A minimum of -1 keeps such
    // words, so the checks only ask that LOT is gone and 42 is there.
    const OcrReading digits = read_text(line, "eng", "0123456789", -1.0);
    EXPECT_EQ(digits.text.find("LOT"), std::string::npos) << digits.text;
    EXPECT_NE(digits.text.find("42"), std::string::npos) << digits.text;
    // The shared engine must not keep the previous caller's whitelist.
    EXPECT_EQ(read_text(line).text, "LOT 42");
}

TEST_F(VisionOcr, WordBoxesAreInThePixelsOfTheImagePassedIn) {
    cv::Mat frame = solid(500, 250, {255, 255, 255});
    paste(frame, text_line("LOT 42"), 100, 50);
    const cv::Mat crop = crop_frame(frame, 100, 50, 300, 80);
    const OcrReading in_crop = read_text(crop);
    const OcrReading alone = read_text(text_line("LOT 42"));
    ASSERT_EQ(in_crop.words.size(), 2u);
    ASSERT_EQ(alone.words.size(), 2u);
    EXPECT_EQ(in_crop.words[0].box, alone.words[0].box);
    // The crop starts at x = 100 of the frame, so a box counted in frame pixels would be at 100 or
    // more.
    EXPECT_LT(in_crop.words[0].box.x, 100);
}

TEST_F(VisionOcr, UnknownLanguageIsAnOrdinaryError) {
    // Handlers are tried in the order written. The two narrower types must stand before
    // VisionError, or an error that is both would pass as an ordinary one.
    try {
        read_text(text_line("LOT 42"), "zzq");
        ADD_FAILURE() << "no error";
    } catch (const VisionComponentMissing&) {
        ADD_FAILURE() << "not a missing component";
    } catch (const OcrEngineNotFound&) {
        ADD_FAILURE() << "not a missing program";
    } catch (const VisionError& e) {
        EXPECT_NE(std::string(e.what()).find("zzq"), std::string::npos);
    }
}

TEST_F(VisionOcr, ProgramGetsTheWhitelistAsOneArgument) {
    const std::string fake = use_fake_engine(TSV_HEADER + "5\t1\t1\t1\t1\t1\t10\t5\t60\t30\t91\tLOT\n"
                                                          "5\t1\t1\t1\t1\t2\t80\t5\t50\t30\t79\t42\n");
    // Spaces, quotes, an option look-alike and a command substitution: a shell would split or
    // expand this text, so it must arrive unchanged as argv[8].
    const std::string whitelist = "AB 12\"' -c tessedit_pageseg_mode=1 $(id)";
    const OcrReading r = read_text(text_line("LOT 42"), "deu", whitelist, 60.0, fake);
    EXPECT_EQ(r.text, "LOT 42");
    EXPECT_DOUBLE_EQ(r.confidence, 85.0);
    EXPECT_EQ(r.words[1].box, (Box{80, 5, 50, 30}));

    const auto logged = runs();
    ASSERT_EQ(logged.size(), 1u);
    const Json& argv = logged[0]["argv"];
    // Splitting the whitelist at its spaces would give more than ten arguments. argv[1] is the
    // path of the temporary picture and is checked further down.
    ASSERT_EQ(argv.size(), 10u) << argv.dump();
    EXPECT_EQ(argv[0], fake);
    EXPECT_EQ(argv[2], "stdout");
    EXPECT_EQ(argv[3], "-l");
    EXPECT_EQ(argv[4], "deu");
    EXPECT_EQ(argv[5], "--psm");
    EXPECT_EQ(argv[6], "6");
    EXPECT_EQ(argv[7], "-c");
    EXPECT_EQ(argv[8], "tessedit_char_whitelist=" + whitelist);
    EXPECT_EQ(argv[9], "tsv");
    // The picture was private to this user and is gone afterwards.
    EXPECT_EQ(logged[0]["image_mode"], "0o600");
    EXPECT_FALSE(fs::exists(argv[1].get<std::string>()));
    EXPECT_FALSE(temp_images_left());
}

TEST_F(VisionOcr, ProgramLocationStaysSetForLaterCalls) {
    const std::string fake = use_fake_engine(TSV_HEADER);
    read_text(text_line("A"), "eng", "", 60.0, fake);
    // No location is passed here; the one from the first call must still apply. The fake's table
    // has only a header, so the text is empty although the picture shows an A.
    const OcrReading second = read_text(text_line("A"));
    EXPECT_EQ(second.text, "");
    EXPECT_EQ(tesseract_engine_location(), fake);
    const auto logged = runs();
    ASSERT_EQ(logged.size(), 2u);
    // Without a whitelist there is no -c option at all.
    EXPECT_EQ(logged[1]["argv"], (Json::array({fake, logged[1]["argv"][1], "stdout", "-l", "eng", "--psm", "6", "tsv"})));
}

TEST_F(VisionOcr, MissingFailingAndHangingProgramsAreToldApart) {
    const std::string fake = use_fake_engine(TSV_HEADER);
    // A path into a folder that does not exist and a bare program name must both be reported as
    // not found.
    EXPECT_THROW(read_text(text_line("A"), "eng", "", 60.0, (_dir / "no" / "tesseract").string()), OcrEngineNotFound);
    EXPECT_THROW(read_text(text_line("A"), "eng", "", 60.0, "velquor-no-such-tesseract"), OcrEngineNotFound);

    ::setenv("FAKE_TESSERACT_FAIL", "Error opening data file /x/deu.traineddata", 1);
    // This program exists and runs but fails, so the error must be the general one and carry both
    // the exit status and the program's own message.
    try {
        read_text(text_line("A"), "eng", "", 60.0, fake);
        ADD_FAILURE() << "no error";
    } catch (const OcrEngineNotFound&) {
        ADD_FAILURE() << "a failing program was found";
    } catch (const VisionError& e) {
        EXPECT_NE(std::string(e.what()).find("exit status 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("deu.traineddata"), std::string::npos) << e.what();
    }
    ::unsetenv("FAKE_TESSERACT_FAIL");

    ::setenv("FAKE_TESSERACT_SLEEP", "30", 1);
    // With the lowered limit the call gives up on the sleeping program instead of waiting for its
    // answer. TearDown puts 10000 back.
    set_tesseract_timeout_for_testing(300);
    try {
        read_text(text_line("A"), "eng", "", 60.0, fake);
        ADD_FAILURE() << "no error";
    } catch (const OcrEngineNotFound&) {
        ADD_FAILURE() << "a hanging program was found";
    } catch (const VisionError& e) {
        EXPECT_NE(std::string(e.what()).find("did not finish"), std::string::npos) << e.what();
    }
    // The temporary picture has to be removed on the failing and timed-out paths too, not only
    // after a good read.
    EXPECT_FALSE(temp_images_left());
}

// The component that `call` reports missing, or none when it reports no missing component.
std::optional<VisionComponent> missing_in(const std::function<void()>& call) {
    try {
        // Any other exception leaves this helper and fails the calling test, so an empty result
        // means that the call returned normally.
        call();
    } catch (const VisionComponentMissing& e) {
        EXPECT_NE(std::string(e.what()).find("not installed"), std::string::npos);
        return e.component();
    }
    return std::nullopt;
}

TEST_F(VisionOcr, MissingComponentsComeFirst) {
    const auto read = [] { read_text(text_line("A")); };
    set_component_absent_for_testing(VisionComponent::Tesseract, true);
    EXPECT_EQ(missing_in(read), VisionComponent::Tesseract);
    // Tesseract is still switched off here. With both absent, OpenCV is the one that must be
    // reported.
    set_component_absent_for_testing(VisionComponent::OpenCV, true);
    EXPECT_EQ(missing_in(read), VisionComponent::OpenCV);
    set_component_absent_for_testing(VisionComponent::OpenCV, false);
    set_component_absent_for_testing(VisionComponent::Tesseract, false);
    EXPECT_EQ(missing_in(read), std::nullopt);
    // An image without pixels is refused with our error, not OpenCV's.
    EXPECT_THROW(read_text(cv::Mat(), "eng", "", 60.0, ""), VisionError);
}

// Returns what the command prints to standard output. A pipe that cannot be opened gives an empty
// string, and the exit status is dropped, so a missing program shows up as a text that does not
// match.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

TEST(VisionCodes, QrCodeReadsHereAndInZbarimg) {
    test::TempDir dir;
    const fs::path file = dir / "velquor42.png";
    // PNG is lossless, so read_codes and zbarimg get the same pixels.
    ASSERT_TRUE(cv::imwrite(file.string(), qr_code("VELQUOR-42")));
    const cv::Mat frame = cv::imread(file.string(), cv::IMREAD_COLOR);
    const auto codes = read_codes(frame);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].type, "QRCODE");
    EXPECT_EQ(codes[0].data, "VELQUOR-42");
    // The box spans the dark modules of the drawn code.
    cv::Mat grey, dark;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    // Inverted because boundingRect encloses the non-zero pixels: the dark modules become 255 and
    // the white margin 0.
    cv::threshold(grey, dark, 128, 255, cv::THRESH_BINARY_INV);
    const cv::Rect drawn = cv::boundingRect(dark);
    EXPECT_NEAR(codes[0].box.x, drawn.x, 2);
    EXPECT_NEAR(codes[0].box.y, drawn.y, 2);
    EXPECT_NEAR(codes[0].box.w, drawn.width, 3);
    EXPECT_NEAR(codes[0].box.h, drawn.height, 3);
    EXPECT_EQ(run_capture("zbarimg -q '" + file.string() + "'"), "QR-Code:VELQUOR-42\n");
}

TEST(VisionCodes, BarcodesNoCodesAndTwoCodes) {
    const cv::Mat ean = ean13("400638133393");
    const auto one = read_codes(ean);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].type, "EAN13");
    // The last digit is computed by ean13: the weighted sum of the twelve digits is 89, so the
    // check digit is 10 - 9 = 1.
    EXPECT_EQ(one[0].data, "4006381333931");

    EXPECT_TRUE(read_codes(solid(320, 240, {255, 255, 255})).empty());
    EXPECT_TRUE(read_codes(texture(320, 240, 8)).empty());

    cv::Mat both = solid(700, 400, {255, 255, 255});
    paste(both, qr_code("FIRST", 5), 10, 10);
    // The symbol is 95 modules of 3 pixels plus two margins of 33, so 351 wide. It ends at x =
    // 651, inside the 700 that paste needs it to fit in.
    paste(both, ean13("590123412345"), 300, 100);
    const auto codes = read_codes(both);
    ASSERT_EQ(codes.size(), 2u);
    std::vector<std::string> types = {codes[0].type, codes[1].type};
    // Sorted because the order in which the two codes are reported is not part of what is tested.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"EAN13", "QRCODE"}));
    for (const CodeReading& c : codes) {
        EXPECT_GT(c.box.w, 0);
        EXPECT_GT(c.box.h, 0);
        // The barcode was pasted at x = 300 and the QR code to its left, so the side shows that
        // each box belongs to its own code.
        if (c.type == "QRCODE") {
            EXPECT_LT(c.box.x, 300);
        } else {
            EXPECT_GE(c.box.x, 300);
        }
    }

    EXPECT_THROW(read_codes(cv::Mat()), VisionError);
}

TEST(VisionCodes, TypeNamesAndPayloadText) {
    const std::vector<std::pair<int, std::string>> names = {
        {64, "QRCODE"}, {13, "EAN13"}, {128, "CODE128"}, {25, "I25"}, {39, "CODE39"}, {8, "EAN8"}, {12, "UPCA"},
        {57, "PDF417"}, {93, "CODE93"}, {38, "CODABAR"}, {999, "UNKNOWN"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(code_type_name(type), name);
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is
    // split before 42 because a hex escape would otherwise take those digits in.
    EXPECT_EQ(code_payload_text("LOT\xff" "42"), "LOT\xEF\xBF\xBD" "42");
    // The complete pair C3 A9 is kept, while the lone C3 at the end, which lacks its second byte,
    // is replaced.
    EXPECT_EQ(code_payload_text("\xC3\xA9t\xC3"), "\xC3\xA9t\xEF\xBF\xBD");
    EXPECT_EQ(code_payload_text("plain"), "plain");
}

TEST(VisionCodes, MissingBarcodeLibraryIsAComponentError) {
    set_component_absent_for_testing(VisionComponent::ZBar, true);
    EXPECT_EQ(missing_in([] { read_codes(qr_code("X")); }), VisionComponent::ZBar);
    // Text reading does not need the barcode library and must go on working without it.
    EXPECT_EQ(missing_in([] { read_text(text_line("A")); }), std::nullopt);
    set_component_absent_for_testing(VisionComponent::ZBar, false);
    EXPECT_EQ(read_codes(qr_code("X")).size(), 1u);
}

TEST(VisionImages, ImageBytesDecodeOrGiveNothing) {
    std::vector<uchar> jpeg;
    // JPEG is lossy, so only the size and type of the decoded picture are compared, not its
    // pixels.
    ASSERT_TRUE(cv::imencode(".jpg", texture(32, 16, 4), jpeg));
    const cv::Mat back = decode_image_bytes(std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(back.size(), cv::Size(32, 16));
    EXPECT_EQ(back.type(), CV_8UC3);
    EXPECT_TRUE(decode_image_bytes("").empty());
    EXPECT_TRUE(decode_image_bytes("not an image").empty());
    // These 40 bytes begin like a JPEG but end before its pixel data; the result must be empty,
    // not an exception.
    EXPECT_TRUE(decode_image_bytes(std::string(jpeg.begin(), jpeg.begin() + 40)).empty());
}

// A call of one of these names: the name not preceded by an identifier character or "::".
bool calls(const std::string& line, const std::string& name) {
    // Goes on to later matches in the line, since the first may be only the tail of a longer name.
    for (auto at = line.find(name + "("); at != std::string::npos; at = line.find(name + "(", at + 1)) {
        // A match at the start of the line has no character before it and is treated as if it
        // followed a space. The cast below is needed because isalnum is undefined for negative
        // values.
        const char before = at == 0 ? ' ' : line[at - 1];
        if (!(std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == ':')) return true;
        // In "std::system(" the name follows a colon, so the check above does not count it; this
        // one does. The test for at >= 5 keeps at - 5 from wrapping round.
        if (at >= 5 && line.compare(at - 5, 5, "std::") == 0) return true;
    }
    return false;
}

TEST(VisionSource, TheModuleStartsNoShell) {
    EXPECT_TRUE(calls("  std::system(cmd);", "system"));
    EXPECT_TRUE(calls("x = popen(c, \"r\");", "popen"));
    // Here "system" is followed by "::" and not by a bracket, so it does not match.
    EXPECT_FALSE(calls("std::filesystem::temp_directory_path()", "system"));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VELQUOR_SOURCE_DIR) / "src" / "vision")) {
        ++files;
        std::ifstream in(entry.path());
        int line_no = 0;
        for (std::string line; std::getline(in, line);) {
            ++line_no;
            // The scan works on plain text, so a comment or string in the sources that spells out
            // such a call fails the test as well.
            const bool shell = calls(line, "system") || calls(line, "popen") || calls(line, "execl") ||
                               line.find("/bin/sh") != std::string::npos || line.find("\"sh\"") != std::string::npos;
            EXPECT_FALSE(shell) << entry.path().filename() << ":" << line_no << ": " << line;
        }
    }
    // Without this count the test would pass on a folder that is empty, having checked nothing.
    EXPECT_GT(files, 3);
}

}  // namespace
}  // namespace velquor::vision
