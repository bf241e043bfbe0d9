// The brief's attached pictures as the builder reaches them: only entries the brief lists, only
// files inside the brief folder (parent steps, absolute paths, links and look-alike sibling
// folders lead nowhere), decoded and scaled with QImage on the worker thread, and embedded into
// ImageWidgets as the file's own bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "core/json_codec.h"
#include "builder/ai/dispatch.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_fixture.h"
#include "hmi/ai_builder/worker_thread.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {
namespace {

namespace fs = std::filesystem;
using ai_builder::ToolError;

// Fills a picture with a gradient and saves it under the named format, whatever the file's ending
// says. Red grows with x and green with y; blue is (x + y) % 256, so it falls from 255 to 0 along
// diagonals. The folder is made first, since QImage does not create one on saving. A failed save
// is a fatal failure, which ends this helper but not its caller; gtest then skips the test body
// after SetUp.
void write_picture(const fs::path& file, int w, int h, const char* format) {
    fs::create_directories(file.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) % 256));
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), format)) << file;
}

// Leaves a key out instead of storing it empty: an empty saved path gives an entry without
// saved_path, a null note one without note. The Unsaved and Sketch checks depend on this.
Json entry(const char* name, const std::string& saved, const char* note = nullptr) {
    Json e{{"name", name}};
    if (!saved.empty()) e["saved_path"] = saved;
    if (note) e["note"] = note;
    return e;
}

// Gives each test a brief folder on disk, a brief listing nineteen attachments, and aws, a
// workspace that knows both. Files outside the folder are real pictures, so a refusal comes from
// where they lie and not from their being absent.
class WorkspaceAttachments : public WorkspaceTest {
protected:
    // Runs once, on the test's own thread, before a worker places ImageWidgets whose records start
    // from these defaults.
    static void SetUpTestSuite() { brief::load_widget_defaults(); }

    void SetUp() override {
        const fs::path a = folder / "attachments";
        // The three sizes sit around the limit of 1568 for the longer side: two pictures above it
        // and one exactly on it.
        write_picture(a / "P&ID Drawing.png", 3000, 2000, "PNG");
        write_picture(a / "sketch.JPG", 1568, 1000, "JPEG");
        write_picture(a / "photo.jpeg", 4000, 2500, "JPEG");
        write_picture(top.path() / "outside.png", 20, 20, "PNG");
        // The path of brief_x begins with the same letters as the path of brief, so comparing the
        // two as plain text would let this file through.
        write_picture(top.path() / "brief_x" / "outside.png", 20, 20, "PNG");
        test::write_file(a / "spec.pdf", "%PDF-1.4\n");
        test::write_file(a / "logo.ico", "ico");
        test::write_file(a / "photo.webp", "webp");
        // The ending is an accepted one but the content is no picture, so the refusal has to come
        // from decoding.
        test::write_file(a / "broken.png", "not a picture");
        // 3145728 bytes are 3 * 1024 * 1024, exactly 3072 KB; the next file is one byte longer.
        // The pair marks the edge of the size warning.
        test::write_file(a / "big.png", std::string(3145728, 'x'));
        test::write_file(a / "bigger.png", std::string(3145729, 'x'));
        // Both links lie inside the folder; what counts is where they lead. link.png points out of
        // it and is refused, inner.jpg points to a neighbour and is found.
        fs::create_symlink(top.path() / "outside.png", a / "link.png");
        fs::create_symlink(a / "sketch.JPG", a / "inner.jpg");
        // Order matters here: the last entry, p&id, differs from the first one by case alone, and
        // shares its file with Sketch. Lookups that match two entries must return the earlier one.
        const Json files = Json::array({
            entry("P&ID", "attachments/P&ID Drawing.png", "Main process"),
            entry("Sketch", "attachments/sketch.JPG"),
            entry("Photo JPEG", "attachments/photo.jpeg"),
            entry("Outside", "../outside.png"),
            entry("Sibling", "../brief_x/outside.png"),
            entry("Absolute", (top.path() / "outside.png").string()),
            entry("Link", "attachments/link.png"),
            entry("Inner", "attachments/inner.jpg"),
            entry("Around", "attachments/../attachments/sketch.JPG"),
            entry("Folder", "attachments"),
            entry("Spec", "attachments/spec.pdf"),
            entry("Icon", "attachments/logo.ico"),
            entry("Photo", "attachments/photo.webp"),
            entry("Broken", "attachments/broken.png"),
            entry("Missing", "attachments/missing.png"),
            entry("Unsaved", ""),
            entry("Big", "attachments/big.png"),
            entry("Bigger", "attachments/bigger.png"),
            entry("p&id", "attachments/sketch.JPG"),
        });
        brief = Json{{"attachments", {{"files", files}}}};
        // The renderer is left empty because no test here draws a screen. The folder goes in as
        // the last argument; without it attachments cannot be reached.
        aws = std::make_unique<ai_builder::Workspace>(caller, brief, std::vector<std::string>{}, ai_builder::Renderer{},
                                                      folder.string());
    }

    // Runs a call that must raise ToolError and returns its text, after checking that the result
    // and the change list are what they were before. Other exception types pass through and fail
    // the test. If nothing is raised, the failure is recorded and the empty text fails the
    // caller's comparison too.
    std::string refusal(const std::function<void()>& call) {
        const std::string before = aws->result_json();
        const auto changes = aws->changes;
        try {
            call();
        } catch (const ToolError& e) {
            EXPECT_EQ(aws->result_json(), before);
            EXPECT_EQ(aws->changes, changes);
            return e.what();
        }
        ADD_FAILURE() << "not refused";
        return {};
    }
    // Returns the PNG bytes and the info object. An exception on the worker is raised again on
    // this thread, so the call can be wrapped in refusal.
    std::pair<std::string, Json> view(const std::string& name) {
        return on_worker_thread<std::pair<std::string, Json>>([&] { return aws->view_attachment(name); });
    }

    test::TempDir top;
    // Initialised from top, so top has to stay declared above it.
    const fs::path folder = top.path() / "brief";
    Json brief;
    std::unique_ptr<ai_builder::Workspace> aws;
};

TEST_F(WorkspaceAttachments, EntriesAreFoundByNameOrSavedPath) {
    // The expected path is canonical, with links resolved, because the temporary folder may itself
    // be reached through a link.
    const std::string canonical_pid = fs::canonical(folder / "attachments" / "P&ID Drawing.png").string();
    const struct {
        const char* asked;
        const char* found;
    } cases[] = {
        {"P&ID", "P&ID"},
        {"p&id", "P&ID"},  // the first of two matching entries
        {"  ATTACHMENTS\\P&ID DRAWING.PNG ", "P&ID"},
        {"attachments/sketch.jpg", "Sketch"},
        {"sketch", "Sketch"},
        {"inner", "Inner"},
        {"around", "Around"},
    };
    // Blanks around the text, letter case and the direction of slashes do not matter: "
    // ATTACHMENTS\P&ID DRAWING.PNG " matches the saved path attachments/P&ID Drawing.png. Around
    // steps out of attachments and back, but its path ends inside the brief folder.
    for (const auto& c : cases) {
        const auto [hit, path] = aws->_attachment(c.asked);
        EXPECT_EQ(hit["name"], c.found) << c.asked;
        EXPECT_TRUE(fs::path(path).is_absolute());
        if (std::string(c.found) == "P&ID") {
            EXPECT_EQ(path, canonical_pid);
        }
    }
    // The names are listed in the brief's order and spelling, duplicates included, so p&id closes
    // the list.
    const std::string none = refusal([&] { aws->_attachment("nope"); });
    EXPECT_TRUE(none.starts_with("No attachment 'nope'. The brief has: P&ID, Sketch, Photo JPEG, Outside, ")) << none;
    EXPECT_TRUE(none.ends_with(", Bigger, p&id.")) << none;
}

TEST_F(WorkspaceAttachments, OnlyRegularFilesInsideTheBriefFolderAreOpened) {
    // Six different reasons give one and the same text, so the answer does not tell a file that
    // exists elsewhere from one that is missing.
    for (const char* name : {"Outside", "Sibling", "Absolute", "Link", "Folder", "Missing"}) {
        std::string saved;
        // The message quotes saved_path as the brief has it; for Absolute that holds the temporary
        // folder's path, so it is read back rather than written out.
        for (const Json& e : brief["attachments"]["files"])
            if (e["name"] == name) saved = e["saved_path"];
        EXPECT_EQ(refusal([&] { aws->_attachment(name); }),
                  std::string("Attachment ") + name + ": file " + saved + " not found in the brief folder.");
        EXPECT_EQ(refusal([&] { view(name); }),
                  std::string("Attachment ") + name + ": file " + saved + " not found in the brief folder.");
    }
    EXPECT_EQ(refusal([&] { aws->_attachment("Unsaved"); }),
              "Attachment Unsaved: its file is not available here (brief folder unknown, or it was attached without "
              "being saved into the brief folder).");
    // Without a brief folder nothing is looked at.
    ai_builder::Workspace nowhere(caller, brief);
    EXPECT_THROW(nowhere._attachment("P&ID"), ToolError);
    try {
        nowhere._attachment("Outside");
    } catch (const ToolError& e) {
        EXPECT_TRUE(std::string(e.what()).find("its file is not available here") != std::string::npos) << e.what();
    }
}

TEST_F(WorkspaceAttachments, BriefsWithoutNamedAttachments) {
    // No brief, attachments set to false, an empty file list and an entry without a name lead to
    // the same answer: an entry that lacks a name is not offered.
    for (const Json& b : {Json(), Json{{"attachments", false}}, Json{{"attachments", {{"files", Json::array()}}}},
                          Json{{"attachments", {{"files", Json::array({Json{{"saved_path", "a.png"}}})}}}}}) {
        ai_builder::Workspace w(caller, b, {}, {}, folder.string());
        try {
            w._attachment("Plan");
            ADD_FAILURE();
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), "No attachment 'Plan'. The brief has: no attachments.") << b;
        }
    }
}

TEST_F(WorkspaceAttachments, PicturesComeBackScaledAsPngWithTheirOwnSize) {
    const auto [png, info] = view("P&ID");
    // Comparing the dumped text fixes the key order as well. Width and height are those of the
    // file, not of the smaller picture sent along.
    EXPECT_EQ(json_dumps(info), R"({"name": "P&ID", "width": 3000, "height": 2000, "note": "Main process", )"
                                R"("use_on_screen": "ImageWidget prop image_attachment: 'P&ID'"})");
    QImage seen;
    ASSERT_TRUE(seen.loadFromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG"));
    // The longer side shrinks from 3000 to 1568, and 2000 * 1568 / 3000 = 1045.3 gives 1045.
    EXPECT_EQ(seen.size(), QSize(1568, 1045));
    // The same picture as the whole file decoded and then scaled smoothly.
    const QImage file(QString::fromStdString((folder / "attachments" / "P&ID Drawing.png").string()));
    // Both sides are brought to one format first, since QImage treats pictures of different
    // formats as unequal.
    EXPECT_EQ(seen.convertToFormat(QImage::Format_RGB32),
              file.scaled(1568, 1568, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32));

    // A longer side of exactly the limit keeps its size; the ending's letter case does not matter.
    const auto [sketch, sketch_info] = view("Sketch");
    ASSERT_TRUE(seen.loadFromData(QByteArray(sketch.data(), static_cast<qsizetype>(sketch.size())), "PNG"));
    EXPECT_EQ(seen.size(), QSize(1568, 1000));
    // The entry has no note, yet the key is there with an empty text.
    EXPECT_EQ(sketch_info["note"], "");

    // A large JPEG comes back at the same size and, but for the decoder's rounding, with the
    // same pixels as the whole file decoded and scaled smoothly.
    const auto [jpeg, jpeg_info] = view("Photo JPEG");
    EXPECT_EQ(jpeg_info["width"], 4000);
    EXPECT_EQ(jpeg_info["height"], 2500);
    ASSERT_TRUE(seen.loadFromData(QByteArray(jpeg.data(), static_cast<qsizetype>(jpeg.size())), "PNG"));
    const QImage whole = QImage(QString::fromStdString((folder / "attachments" / "photo.jpeg").string()))
                             .scaled(1568, 1568, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    // Has to stop the test on a mismatch, because the loop below reads both pictures at the same
    // coordinates. 4000 x 2500 becomes 1568 x 980.
    ASSERT_EQ(seen.size(), whole.size());
    const QImage got = seen.convertToFormat(QImage::Format_RGB32);
    // Collects the largest difference of a single colour channel and the sum of them, three per
    // pixel.
    int worst = 0;
    double total = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb g = got.pixel(x, y), w = whole.pixel(x, y);
            for (const int d : {std::abs(qRed(g) - qRed(w)), std::abs(qGreen(g) - qGreen(w)), std::abs(qBlue(g) - qBlue(w))}) {
                worst = std::max(worst, d);
                total += d;
            }
        }
    const double mean = total / (3.0 * got.width() * got.height());
    // Two limits work together: the mean catches a shift of the whole picture, the worst value a
    // local error. The latter is looser, as pixels at the sharp blue edges of the gradient may
    // differ more.
    EXPECT_LT(mean, 1.5) << "worst " << worst;
    EXPECT_LE(worst, 48) << "mean " << mean;

    // Photo finds the .webp entry although Photo JPEG stands before it: a name has to match in
    // full, not just at its start.
    for (const char* name : {"Spec", "Icon", "Photo"})
        EXPECT_EQ(refusal([&] { view(name); }),
                  std::string(name) + " is not an image (.png, .jpg, .jpeg, .bmp, .gif); only images can be viewed.");
    EXPECT_EQ(refusal([&] { view("Broken"); }), "Broken: the image could not be read.");
    EXPECT_TRUE(aws->changes.empty());
}

TEST_F(WorkspaceAttachments, ImageWidgetsEmbedTheAttachedFile) {
    // Places one ImageWidget on MAIN in place of what was there, so index 0 is the widget of the
    // latest call.
    const auto put = [&](const Json& props) {
        return on_worker_thread<Json>([&] {
            return aws->set_screen_widgets(
                "MAIN", Json::array({Json{{"type", "ImageWidget"}, {"x", 0}, {"y", 120}, {"w", 600}, {"h", 400}, {"props", props}}}));
        });
    };
    // p&id matches the first entry, P&ID, and the record below takes the entry's spelling, not the
    // caller's.
    const Json r = put(Json{{"image_attachment", "p&id"}});
    EXPECT_EQ(r["warnings"], Json::array());
    // Refers into the workspace's live copy; the next put replaces the widget list, so rec must
    // not be used after it.
    const Json& rec = aws->p["screens"][0]["canvas"]["widgets"][0];
    const std::string bytes = test::read_file(folder / "attachments" / "P&ID Drawing.png");
    // The stored text is the untouched 3000 x 2000 file in base64, unlike view_attachment, which
    // scales.
    EXPECT_EQ(rec["image_data"], QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString());
    EXPECT_EQ(rec["image_name"], "P&ID");
    EXPECT_EQ(rec["scale_mode"], "Fit");
    // image_attachment is an input of the call and is turned into image_data and image_name; it
    // does not stay in the record.
    EXPECT_FALSE(rec.contains("image_attachment"));

    put(Json{{"image_attachment", "Sketch"}, {"scale_mode", "Stretch"}});
    EXPECT_EQ(aws->p["screens"][0]["canvas"]["widgets"][0]["scale_mode"], "Stretch");

    // Exactly 3072 KB passes quietly and one byte more is warned about, though both land. Neither
    // file can be decoded, so embedding does not depend on a readable picture.
    EXPECT_EQ(put(Json{{"image_attachment", "Big"}})["warnings"], Json::array());
    EXPECT_EQ(put(Json{{"image_attachment", "Bigger"}})["warnings"],
              Json::array({"widget 0: Bigger is 3072 KB and is embedded in the project file -- a smaller image keeps "
                           "the project light."}));

    // Counted across the three refusals below, each of which also passes through refusal's own
    // comparison.
    const std::size_t changes = aws->changes.size();
    EXPECT_EQ(refusal([&] { put(Json{{"image_attachment", "Spec"}}); }), "widget 0: Spec is not an image.");
    // An attachment can be named by its saved path here too. Lookup errors keep their own wording,
    // while the ending check above puts the widget's index in front.
    EXPECT_EQ(refusal([&] { put(Json{{"image_attachment", "../outside.png"}}); }),
              "Attachment Outside: file ../outside.png not found in the brief folder.");
    EXPECT_EQ(refusal([&] { put(Json{{"image_attachment", "Link"}}); }),
              "Attachment Link: file attachments/link.png not found in the brief folder.");
    EXPECT_EQ(aws->changes.size(), changes);
}

TEST_F(WorkspaceAttachments, TheDispatchSendsTheInfoAndThePicture) {
    const ai_builder::ToolResult r =
        on_worker_thread<ai_builder::ToolResult>([&] { return ai_builder::run_tool(*aws, "view_attachment", Json{{"name", "Sketch"}}); });
    ASSERT_FALSE(r.is_error) << r.content;
    ASSERT_TRUE(r.content.is_array());
    // The info comes first as text and the picture second, as base64 PNG.
    ASSERT_EQ(r.content.size(), 2u);
    EXPECT_EQ(r.content[0]["type"], "text");
    EXPECT_EQ(json_loads(r.content[0]["text"].get<std::string>())["width"], 1568);
    // The text block is the info of a direct view put through tool_text, so the dispatch adds
    // nothing of its own.
    EXPECT_EQ(r.content[0]["text"], tool_text(aws->view_attachment("Sketch").second));
    EXPECT_EQ(r.content[1]["type"], "image");
    EXPECT_EQ(r.content[1]["source"]["media_type"], "image/png");
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(r.content[1]["source"]["data"].get<std::string>()));
    QImage seen;
    EXPECT_TRUE(seen.loadFromData(png, "PNG"));
    EXPECT_EQ(seen.size(), QSize(1568, 1000));

    // A ToolError does not leave run_tool: it becomes a result with is_error set and the message
    // as content.
    const ai_builder::ToolResult outside = ai_builder::run_tool(*aws, "view_attachment", Json{{"name", "../outside.png"}});
    EXPECT_TRUE(outside.is_error);
    EXPECT_EQ(outside.content, "Attachment Outside: file ../outside.png not found in the brief folder.");
}

}  // namespace
}  // namespace velquor::ai_builder_test
