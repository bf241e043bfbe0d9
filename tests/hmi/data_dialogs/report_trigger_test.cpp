// Reports exported by their trigger tag from a whole main window: the rising edge, the file name
// from the Name Tag, the skip for an unsaved project, and the page checked with poppler.
#include <QStatusBar>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "comms/drivers/simulator.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

std::string run_command(const std::string& cmd) { return test::command_output(cmd); }

// Builds a one-page report with the trigger tag "Print" and a single red square; extra adds keys
// to it.
Json report(int id, const std::string& name, Json extra = Json::object()) {
    Json r{{"report_id", id},
           {"name", name},
           {"page_size", "A4"},
           {"orientation", "Portrait"},
           {"trigger_tag", "Print"},
           {"canvas", Json{{"widgets", Json::array({Json{{"type", "ShapeWidget"}, {"x", 10}, {"y", 10}, {"w", 40}, {"h", 40},
                                                         {"fill_color", "#ff0000"}, {"fill_alpha", 255}}})}}}};
    // Applied last, so a key in extra replaces the default of the same name.
    r.update(extra);
    return r;
}

using ReportTrigger = IsolatedSettings;

TEST_F(ReportTrigger, ARisingEdgeHeldOnExportsOnceNamedByTheNameTag) {
    TempDir dir;
    MainWindow w;
    // The export goes into the folder of the project file, so this must be set before a trigger
    // can write anything.
    w.set_current_file((dir / "plant.vqp").string());
    w._project.reports = Json::array({report(1, "Daily", {{"name_tag", "Batch"}})});
    // The slash cannot stay in a file name and becomes an underscore, giving "Batch 7_3.pdf".
    w._tag_value_cache["Batch"] = "Batch 7/3";
    const fs::path pdf = dir / "Batch 7_3.pdf";
    // No earlier value is known for the report, so a first value that is on already counts as a
    // rising edge.
    w._data.check_report_triggers("Print", 1);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(w.statusBar()->currentMessage(), to_qstring("Report exported: " + pdf.string()));
    // Removed so that a repeated export would show up as a new file.
    fs::remove(pdf);
    // Alternates "on" and true. Both count as on, so the ten calls hold the tag high without a new
    // edge.
    for (int i = 0; i < 10; ++i) w._data.check_report_triggers("Print", i % 2 ? Json(true) : Json("on"));
    EXPECT_FALSE(fs::exists(pdf));
    // The 0 arms the trigger again, and the text "1" then counts as on.
    w._data.check_report_triggers("Print", 0);
    w._data.check_report_triggers("Print", "1");
    EXPECT_TRUE(fs::exists(pdf));

    const std::string info = run_command("pdfinfo " + shell_word(pdf.string()) + " 2>/dev/null");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
    const std::string images = run_command("pdfimages -list " + shell_word(pdf.string()) + " 2>/dev/null");
    EXPECT_NE(images.find(" 794  1123 "), std::string::npos) << images;
}

TEST_F(ReportTrigger, AnExportThatCannotWriteSaysWhy) {
    TempDir dir;
    MainWindow w;
    w.set_current_file((dir / "plant.vqp").string());
    fs::create_directories(dir / "Daily.pdf");  // a folder where the file should go
    w._data.export_report(report(1, "Daily"));
    const std::string shown = to_std(w.statusBar()->currentMessage());
    // Starting rfind at 0 makes this a prefix check; the target path may follow anywhere in the
    // message.
    EXPECT_EQ(shown.rfind("Report export failed: ", 0), 0u) << shown;
    EXPECT_NE(shown.find((dir / "Daily.pdf").string()), std::string::npos) << shown;
    EXPECT_TRUE(fs::is_directory(dir / "Daily.pdf"));
}

TEST_F(ReportTrigger, FileNames) {
    TempDir dir;
    MainWindow w;
    w.set_current_file((dir / "plant.vqp").string());
    struct Case {
        Json report;
        Json name_value;  // null: no cached value
        std::string file;
    };
    // A blank name falls back to "Report". A name tag without a cached value falls back to the
    // report's name, but a cached empty text does not and gives "Report". Dots are replaced as
    // well, so 12.5 becomes "12_5" and "/.." becomes "___", which leaves no folder step in the
    // path.
    const std::vector<Case> cases = {
        {report(1, "   "), nullptr, "Report.pdf"},
        {report(1, "Line:1 Ölmühle"), nullptr, "Line_1 Ölmühle.pdf"},
        {report(1, "Daily", {{"name_tag", "N"}}), nullptr, "Daily.pdf"},
        {report(1, "Daily", {{"name_tag", "N"}}), "", "Report.pdf"},
        {report(1, "Daily", {{"name_tag", "N"}}), 12.5, "12_5.pdf"},
        {report(1, "Daily", {{"name_tag", "N"}}), true, "True.pdf"},
        {report(1, "Daily", {{"name_tag", "N"}}), "/..", "___.pdf"},
    };
    for (const Case& c : cases) {
        // Cleared in each round, or a value from the case before would still name the file.
        w._tag_value_cache.erase("N");
        if (!c.name_value.is_null()) w._tag_value_cache["N"] = c.name_value;
        EXPECT_EQ(w._data.resolve_report_pdf_path(c.report), (dir / c.file).string()) << c.report.dump();
    }
}

TEST_F(ReportTrigger, AnUnsavedProjectConsumesTheTrigger) {
    MainWindow w;
    w._project.reports = Json::array({report(1, "Daily"), report(2, "Other")});
    // Through the tag pipeline: a delivered value of the subscribed trigger tag.
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._conn.driver = sim;
    w._tag_io.router->subscribe_tags({}, false);
    w._on_tag_received("Print", 1);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Report export skipped: save the project first");
    // Both reports, keyed by id as text, are marked as on although nothing was written. While the
    // tag stays on there is no new edge, so the skipped export is not made up later.
    EXPECT_EQ(w._data.report_trigger_prev, (Json{{"1", true}, {"2", true}}));
    // An empty path stands for a project that has no file yet.
    EXPECT_EQ(w._data.resolve_report_pdf_path(w._project.reports[0]), "");
    w._conn.on_disconnect();
}

}  // namespace
}  // namespace velquor::test
