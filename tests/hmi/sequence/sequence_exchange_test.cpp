// A sequence leaving and re-entering the project: the manager's bundle export and import, the
// designer's workbook both ways and its one-page PDF, each read back by an outside reader
// (python3's json and openpyxl, poppler's pdfinfo and pdftoppm).
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_manager_dialog.h"
#include "sequence_designer_test_support.h"
#include "support/python_peer.h"

namespace velquor {
namespace {

using test::command_output;
using test::DesignerHarness;
using test::project_tag;
using test::shell_word;

Json exchange_fill_record() {
    return Json::parse(R"({"sequence_id": 1, "name": "Fill", "linked_routine_id": 5, "start_condition": [],
        "steps": [
        {"step_number": 10, "name": "Open", "time_tag": "Fill_Settings_Time.Open", "transitions": [
            {"terms": [{"tag1": "Go", "opr": "=", "tag2": "1"}], "target_step": 20}]},
        {"step_number": 20, "name": "Hold", "canvas_x": 250}]})");
}

Json fill_tags() {
    return Json::parse(R"([{"name": "Fill_Settings_Time.Open", "data_type": "REAL", "plc_address": "HR:40001"},
        {"name": "Go", "data_type": "BOOL", "plc_address": "CO:1"}])");
}

std::string python(const std::string& code, const std::string& arg) {
    return command_output(shell_word(VELQUOR_PYTHON) + " -c " + shell_word(code) + " " + shell_word(arg) + " 2>&1");
}

struct ManagerHarness : DesignerHarness {
    QTemporaryDir dir;
    std::unique_ptr<SequenceManagerDialog> manager() {
        auto m = std::make_unique<SequenceManagerDialog>(w._project.sequences, routines, udts, context());
        m->prompts = script.prompts();
        return m;
    }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST(SequenceExchange, BundleRoundTripIntoTheSameProject) {
    ManagerHarness h;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    h.w._project.tags = fill_tags();
    auto m = h.manager();

    m->_export();
    EXPECT_EQ(h.script.seen.back().text, "Select exactly one sequence to export.");
    test::select_cells(m->_table, {{0, 1}});
    h.script.files = {h.path("Fill")};
    m->_export();
    const std::string file = to_std(h.path("Fill.hmiseq"));
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto& asked = h.script.seen[h.script.seen.size() - 2];
    EXPECT_EQ(asked.title, "Export Sequence");
    EXPECT_EQ(asked.text, "Fill.hmiseq");
    EXPECT_EQ(asked.informative, "HMI Sequence Bundle (*.hmiseq)");
    EXPECT_EQ(h.script.seen.back().text.rfind("Exported sequence \"Fill\" with 2 associated tag(s).", 0), 0u)
        << h.script.seen.back().text;
    EXPECT_EQ(python("import json,sys; d=json.load(open(sys.argv[1])); "
                     "print(d['format'], d['version'], d['sequence']['name'], sorted(t['name'] for t in d['tags']))",
                     file),
              "hmi_sequence_bundle 1 Fill ['Fill_Settings_Time.Open', 'Go']\n");

    const Json before = h.w._project.sequences;
    h.script.files = {QString::fromStdString(file)};
    h.script.texts = {QStringLiteral("Fill")};
    m->_import();
    EXPECT_EQ(h.script.seen.back().text, "A sequence named \"Fill\" already exists.");
    EXPECT_EQ(h.w._project.sequences, before);

    h.script.files = {QString::fromStdString(file)};
    h.script.texts = {QStringLiteral("   ")};
    m->_import();
    const auto& prompt = h.script.seen[h.script.seen.size() - 2];
    EXPECT_EQ(prompt.text, "Name for the imported sequence (original: \"Fill\").\nTags named after \"Fill\" will be "
                           "renamed to match:");
    EXPECT_EQ(prompt.informative, "Fill_2");
    ASSERT_EQ(h.w._project.sequences.size(), 2u);
    const Json& copy = h.w._project.sequences[1];
    EXPECT_EQ(copy["name"], "Fill_2");
    EXPECT_EQ(copy["sequence_id"], 2);
    EXPECT_TRUE(copy["linked_routine_id"].is_null());
    EXPECT_EQ(copy["steps"][0]["time_tag"], "Fill_2_Settings_Time.Open");
    EXPECT_NE(project_tag(h.w, "Fill_2_Settings_Time.Open"), nullptr);
    EXPECT_NE(project_tag(h.w, "Fill_Settings_Time.Open"), nullptr);
    EXPECT_EQ(h.script.seen.back().text,
              "Imported sequence \"Fill_2\" -- 1 new tag(s) created.\n1 tag(s) renamed from \"Fill\" to \"Fill_2\".\n\n"
              "Note -- these tag(s) already existed in this project and were left unchanged:\nGo");
    EXPECT_EQ(m->_table->rowCount(), 2);
}

TEST(SequenceExchange, RefusedBundlesLeaveTheProjectAlone) {
    ManagerHarness h;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    auto m = h.manager();
    const Json before = h.w._project.sequences;
    const std::string bad = to_std(h.path("bad.hmiseq"));
    std::ofstream(bad) << R"({"format": "something_else", "version": 1})";
    h.script.files = {QString::fromStdString(bad)};
    m->_import();
    EXPECT_EQ(h.script.seen.back().icon, QMessageBox::Critical);
    EXPECT_EQ(h.script.seen.back().title, "Import Sequence");
    EXPECT_NE(h.script.seen.back().text.find("is not a Sequence Designer export file."), std::string::npos)
        << h.script.seen.back().text;
    EXPECT_EQ(h.w._project.sequences, before);

    // Cancel in the file dialog: nothing at all.
    const std::size_t seen = h.script.seen.size();
    m->_import();
    EXPECT_EQ(h.script.seen.size(), seen + 1);  // the file question only

    // A file that cannot be written.
    test::select_cells(m->_table, {{0, 0}});
    h.script.files = {h.path("missing/dir/Fill.hmiseq")};
    m->_export();
    EXPECT_EQ(h.script.seen.back().icon, QMessageBox::Critical);
    EXPECT_EQ(h.script.seen.back().text.rfind("Could not write file:\n", 0), 0u);
}

TEST(SequenceExchange, WorkbookExportAndReplacingImport) {
    ManagerHarness h;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    h.w._project.sequences[0]["step_overrides"] = Json::array({{{"destination_step", 10}}});
    auto d = h.open();
    const QString xlsx = h.path("Fill.xlsx");
    h.script.files = {xlsx};
    d->_export_excel();
    EXPECT_EQ(h.script.seen[0].title, "Export Sequence to Excel");
    EXPECT_EQ(h.script.seen[0].text, "Fill.xlsx");
    EXPECT_EQ(h.script.seen.back().text, "Exported to " + to_std(xlsx));
    EXPECT_EQ(python("import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1])['Sequence']; "
                     "print([r[2] for r in ws.iter_rows(values_only=True) if r[0] == 'STEP'])",
                     to_std(xlsx)),
              "['Open', 'Hold']\n");

    // The open sequence changes; importing the workbook asks, and No reads nothing.
    Json& rec = h.w._project.sequences[0];
    rec["name"] = "Renamed";
    rec["steps"] = Json::array({{{"step_number", 99}}});
    h.script.files = {xlsx};
    h.script.yes_no = {false};
    d->_import_excel();
    EXPECT_EQ(h.script.seen.back().text, "This sequence already has steps. Importing will replace them. Continue?");
    EXPECT_EQ(rec["steps"].size(), 1u);

    h.script.files = {xlsx};
    h.script.yes_no = {true};
    d->_import_excel();
    EXPECT_EQ(h.script.seen.back().text, "Imported 2 step(s).");
    EXPECT_EQ(rec["name"], "Fill");
    ASSERT_EQ(rec["steps"].size(), 2u);
    EXPECT_EQ(rec["steps"][0]["name"], "Open");
    EXPECT_EQ(rec["sequence_id"], 1);
    EXPECT_EQ(rec["linked_routine_id"], 5);
    EXPECT_EQ(rec["step_overrides"].size(), 1u);
    EXPECT_NE(d->_canvas->card(20), nullptr);
    EXPECT_EQ(d->_canvas->card(99), nullptr);
    EXPECT_EQ(d->_e_seq_name->text(), "Fill");

    // A file the reader refuses.
    const std::string bad = to_std(h.path("bad.xlsx"));
    std::ofstream(bad) << "not a workbook";
    const Json kept = rec;
    h.script.files = {QString::fromStdString(bad)};
    h.script.yes_no = {true};
    d->_import_excel();
    EXPECT_EQ(h.script.seen.back().icon, QMessageBox::Critical);
    EXPECT_EQ(h.script.seen.back().title, "Import from Excel");
    EXPECT_EQ(rec, kept);
}

TEST(SequenceExchange, NoL5xExportWithoutTheExporter) {
    DesignerHarness h;
    const SequenceL5xExporter installed = sequence_l5x_exporter();  // the main window's
    set_sequence_l5x_exporter(nullptr);
    h.w._project.sequences = Json::array({exchange_fill_record()});
    auto d = h.open();
    for (QPushButton* b : d->findChildren<QPushButton*>()) EXPECT_FALSE(b->text().contains("L5X"));
    d->_export_l5x();
    EXPECT_TRUE(h.script.seen.empty());
    set_sequence_l5x_exporter(installed);
}

TEST(SequenceExchange, TheMainWindowExportsTheLinkedRoutineAsAStudio5000RoutineContext) {
    ManagerHarness h;
    ASSERT_TRUE(sequence_l5x_exporter()) << "the main window installs the Studio 5000 exporter";
    h.w._project.sequences = Json::array({exchange_fill_record()});
    h.w._project.tags = fill_tags();
    h.routines = Json::parse(R"([{"routine_id": 5, "name": "FillST", "is_main": false, "enabled": true,
        "source": "IF Go THEN Fill_Settings_Time.Open := 1.5; END_IF;", "var_bindings": {}}])");
    auto d = h.open();
    h.script.files = {h.dir.path()};
    d->_export_l5x();
    const std::string target = to_std(h.dir.path()) + "/Fill.L5X";
    ASSERT_TRUE(std::filesystem::exists(target)) << h.script.seen.back().text;
    std::ifstream in(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
    // Read by an outside XML reader: the context controller and the one routine it brings.
    EXPECT_EQ(python("import sys, xml.etree.ElementTree as E\n"
                     "r = E.parse(sys.argv[1]).getroot()\n"
                     "print(r.find('Controller').get('Use'), [x.get('Name') for x in r.iter('Routine')])",
                     target),
              "Context ['FillST']\n");
    EXPECT_EQ(h.script.seen.back().text.rfind("Exported to:\n" + target, 0), 0u) << h.script.seen.back().text;
}

// A stand-in for the Studio 5000 exporter: writes the project map it was given.
struct ScopedL5xExporter {
    std::vector<Json> projects;
    std::vector<std::string> warnings;
    ScopedL5xExporter() {
        set_sequence_l5x_exporter([this](const Json& project, const std::string& folder, const std::string& name) {
            projects.push_back(project);
            const std::string path = folder + "/" + name + ".L5X";
            std::ofstream(path) << project.dump();
            return SequenceL5xResult{path, warnings};
        });
    }
    ~ScopedL5xExporter() { set_sequence_l5x_exporter(nullptr); }
};

TEST(SequenceExchange, L5xExportOfTheLinkedRoutineAsksBeforeReplacing) {
    ManagerHarness h;
    ScopedL5xExporter exporter;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    h.w._project.sequences[0]["name"] = "1st Fill";
    h.w._project.tags = fill_tags();
    h.routines = Json::parse(R"([{"routine_id": 5, "name": "FillST", "is_main": false, "enabled": false,
        "source": "", "var_bindings": {}}])");
    auto d = h.open();
    bool offered = false;
    for (QPushButton* b : d->findChildren<QPushButton*>()) offered |= b->text() == QString::fromUtf8("Export to L5X…");
    EXPECT_TRUE(offered);

    h.script.files = {h.dir.path()};
    d->_export_l5x();
    ASSERT_EQ(exporter.projects.size(), 1u);
    const Json& project = exporter.projects[0];
    EXPECT_EQ(project["logic_routines"][0]["is_main"], true);
    EXPECT_EQ(project["logic_routines"][0]["enabled"], false);
    EXPECT_EQ(h.routines[0]["is_main"], false);
    EXPECT_EQ(project["tags"].size(), 2u);
    const std::string target = to_std(h.dir.path()) + "/S_1st_Fill.L5X";
    EXPECT_EQ(h.script.seen.back().title, "Export to L5X -- Completed with Warnings");  // the step tags are missing
    EXPECT_EQ(h.script.seen.back().text.rfind("Exported to:\n" + target + "\n\n", 0), 0u) << h.script.seen.back().text;

    // Again into the same folder: No keeps the first file and exports nothing.
    h.script.files = {h.dir.path()};
    h.script.yes_no = {false};
    d->_export_l5x();
    EXPECT_EQ(h.script.seen.back().text, "\"" + target + "\" already exists. Replace it?");
    EXPECT_EQ(exporter.projects.size(), 1u);
    h.script.files = {h.dir.path()};
    h.script.yes_no = {true};
    d->_export_l5x();
    EXPECT_EQ(exporter.projects.size(), 2u);

    // Without a linked routine: the hint and no folder question.
    h.routines = Json::array();
    const std::size_t seen = h.script.seen.size();
    d->_export_l5x();
    ASSERT_EQ(h.script.seen.size(), seen + 1);
    EXPECT_EQ(h.script.seen.back().text,
              "This sequence has no generated ST routine yet -- click \"Generate ST…\" first.");
}

// Puts the only step's card so that the canvas is exactly 1200 x 800 at 100 %.
void canvas_1200_by_800(SequenceDesignerDialog& d, Json& record) {
    const QSize card = d._canvas->card(10)->size();
    record["steps"] = Json::array({{{"step_number", 10}, {"name", "Open"}, {"canvas_x", 1001 - card.width()},
                                    {"canvas_y", 601 - card.height()}}});
    d._canvas->_rebuild_cards();
}

// A workbook and a print saved into a folder whose name holds a right-to-left override
// ("Pump<RLO>lmth.exe" draws as another name): the boxes that name the file written show it escaped.
TEST(SequenceExchange, TheSavedBoxesShowAFolderWithHiddenCharactersEscaped) {
    ManagerHarness h;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    auto d = h.open();
    const std::filesystem::path folder = to_std(h.path("Pump\xe2\x80\xae" "lmth.exe"));
    std::filesystem::create_directories(folder);
    const std::string xlsx = (folder / "Fill.xlsx").string();
    h.script.files = {to_qstring(xlsx)};
    d->_export_excel();
    EXPECT_EQ(h.script.seen.back().text, "Exported to " + visible_name(xlsx));
    EXPECT_TRUE(std::filesystem::is_regular_file(xlsx));
    const std::string pdf = (folder / "diagram.pdf").string();
    h.script.files = {to_qstring((folder / "diagram").string())};
    d->_print();
    EXPECT_EQ(h.script.seen.back().text, "Saved \"" + visible_name(pdf) + "\".");
    EXPECT_TRUE(std::filesystem::is_regular_file(pdf));
}

TEST(SequencePrint, OnePageSizedToTheDiagramAtFullScale) {
    ManagerHarness h;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    auto d = h.open();
    canvas_1200_by_800(*d, h.w._project.sequences[0]);
    ASSERT_EQ(d->_canvas->size(), QSize(1200, 800));
    const QPoint inside = d->_canvas->card(10)->geometry().center();
    d->_canvas->set_zoom(2.5);
    h.script.files = {h.path("diagram")};
    d->_print();
    EXPECT_EQ(d->_canvas->_zoom, 2.5);
    EXPECT_EQ(d->_lbl_zoom->text(), "250%");
    const std::string pdf = to_std(h.path("diagram.pdf"));
    EXPECT_EQ(h.script.seen[0].title, "Print Sequence");
    EXPECT_EQ(h.script.seen[0].text, "Fill.pdf");
    EXPECT_EQ(h.script.seen[0].informative, "PDF Files (*.pdf)");
    EXPECT_EQ(h.script.seen.back().text, "Saved \"" + pdf + "\".");
    const QString info = QString::fromStdString(command_output("pdfinfo " + shell_word(pdf)));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")).match(info).hasMatch()) << to_std(info);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Page size:\\s+900 x 600 pts")).match(info).hasMatch())
        << to_std(info);
    // Rendered at 96 dpi the page gives back the canvas, the card drawn on it.
    const std::string png_base = to_std(h.path("page"));
    command_output("pdftoppm -r 96 -png -singlefile " + shell_word(pdf) + " " + shell_word(png_base));
    const QImage page(QString::fromStdString(png_base + ".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.size(), QSize(1200, 800));
    EXPECT_NE(page.pixelColor(inside), page.pixelColor(5, 5));

    // A typed .PDF stays as it is.
    h.script.files = {h.path("Upper.PDF")};
    d->_print();
    EXPECT_TRUE(std::filesystem::exists(to_std(h.path("Upper.PDF"))));
}

TEST(SequencePrint, NothingToPrintAndAFailedWrite) {
    ManagerHarness h;
    h.w._project.sequences = Json::array({exchange_fill_record()});
    auto d = h.open();
    h.script.files = {h.path("missing/dir/out.pdf")};
    d->_print();
    EXPECT_EQ(h.script.seen.back().icon, QMessageBox::Critical);
    EXPECT_EQ(h.script.seen.back().title, "Print Sequence");
    EXPECT_EQ(h.script.seen.back().text.find("Saved"), std::string::npos);

    h.w._project.sequences[0]["steps"] = Json::array();
    d->_canvas->_rebuild_cards();
    d->_canvas->set_zoom(0.5);
    h.script.files = {h.path("empty.pdf")};
    d->_print();
    EXPECT_EQ(h.script.seen.back().icon, QMessageBox::Warning);
    EXPECT_EQ(h.script.seen.back().text, "Nothing to print -- add at least one step first.");
    EXPECT_FALSE(std::filesystem::exists(to_std(h.path("empty.pdf"))));
    EXPECT_EQ(d->_canvas->_zoom, 0.5);

    // The live view prints as well.
    h.w._project.sequences[0] = exchange_fill_record();
    SequenceDesignerDialog view(h.w._project.sequences, JsonRef::of(h.w._project.sequences[0]), h.routines, h.udts, h.context(),
                                nullptr, true);
    view.prompts = h.script.prompts();
    view.refresh_live(Json::parse(R"({"Fill_Step": 10})"));
    h.script.files = {h.path("live.pdf")};
    view._print();
    EXPECT_TRUE(std::filesystem::exists(to_std(h.path("live.pdf")))) << h.script.seen.back().text;
}

}  // namespace
}  // namespace velquor
