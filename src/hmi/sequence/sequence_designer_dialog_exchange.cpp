// The designer's exchange with files outside the project: the sequence workbook both ways, the
// linked routine as a Studio 5000 routine file, and the diagram as a one-page PDF.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QSizeF>
#include <filesystem>
#include <memory>

#include "core/safe_file.h"
#include "hmi/app/file_to_write.h"
#include "logic/exchange/sequence_bundle.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/exchange/sequence_excel.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_designer_dialog.h"

namespace velquor {

namespace {

// The slot is a function-local static, built on the first call, so an exporter may be set even
// while other units' globals are still being initialised. Until one is set it holds an empty
// exporter, which tests false; `_export_l5x` relies on that.
SequenceL5xExporter& exporter_slot() {
    static SequenceL5xExporter slot;
    return slot;
}

const QString SEQUENCE_EXCEL_FILTER = QStringLiteral("Excel Files (*.xlsx)");

// The canvas at `zoom` for the life of the scope, whatever the capture in between throws.
class ZoomScope {
public:
    // The old zoom is read in the initializer list, before the body changes it; reading it after
    // `set_zoom` would restore the wrong value. The canvas must outlive the scope, since the
    // destructor uses the pointer again.
    ZoomScope(SequenceCanvas* canvas, double zoom) : _canvas(canvas), _restore(canvas->_zoom) { canvas->set_zoom(zoom); }
    ~ZoomScope() { _canvas->set_zoom(_restore); }
    // A copy would restore the zoom a second time, at whatever moment it was destroyed.
    ZoomScope(const ZoomScope&) = delete;
    ZoomScope& operator=(const ZoomScope&) = delete;

private:
    SequenceCanvas* _canvas;
    double _restore;
};

}  // namespace

void set_sequence_l5x_exporter(SequenceL5xExporter exporter) { exporter_slot() = std::move(exporter); }
// The reference is to the slot itself, so one kept by a caller sees an exporter set later.
const SequenceL5xExporter& sequence_l5x_exporter() { return exporter_slot(); }

// The record stays untouched until the workbook has been read: cancelling the file choice,
// answering no, or a `WorkbookError` all return before the first write. After that, the record,
// time tags, cards, panel and name field are brought in line in turn, and the project is marked
// last.
void SequenceDesignerDialog::_import_excel() {
    Json* rec = sequence();
    if (!rec) return;
    const QString title = QStringLiteral("Import from Excel");
    const QString path = prompts.open_file(this, QStringLiteral("Import Sequence from Excel"), SEQUENCE_EXCEL_FILTER);
    if (path.isEmpty()) return;
    const Json* steps = _steps();
    // A missing, non-array or empty step list has nothing to lose, so the question is skipped.
    if (steps && steps->is_array() && !steps->empty() &&
        !prompts.ask_yes_no(this, QMessageBox::Question, title,
                            QStringLiteral("This sequence already has steps. Importing will replace them. Continue?"),
                            QString(), QString()))
        return;
    Json imported;
    logic::CellNotes cells;
    try {
        imported = logic::import_sequence_from_excel(std::filesystem::path(to_std(path)), &cells);
    } catch (const logic::WorkbookError& e) {
        prompts.message(this, QMessageBox::Critical, title, QString::fromUtf8(e.what()));
        return;
    }
    // A workbook without a name keeps the record's own: importing a nameless one into "Fill"
    // leaves "Fill".
    std::string name = json_text(imported, "name");
    if (name.empty()) name = json_text(*rec, "name");
    (*rec)["name"] = name;
    (*rec)["start_condition"] = json_member(imported, "start_condition").is_array() ? imported["start_condition"]
                                                                                     : Json::array();
    (*rec)["steps"] = json_member(imported, "steps").is_array() ? imported["steps"] : Json::array();
    // The pointers are taken from the record's new array, not from `imported`, so whatever the tag
    // sync changes in a step lands in the project. They hold only while that array is neither
    // resized nor replaced.
    std::vector<Json*> new_steps;
    for (Json& s : (*rec)["steps"]) new_steps.push_back(&s);
    _sync_time_tags_from_steps(new_steps);
    _canvas->_rebuild_cards();
    // The step selected before belonged to the replaced list, so the panel is emptied with a null
    // reference.
    _on_step_selected(JsonRef());
    // The name field and the title follow the imported name.
    if (name_shown_in(*_e_seq_name) != name) show_stored_name(*_e_seq_name, name);
    _touched();
    QString done = QStringLiteral("Imported %1 step(s).").arg(static_cast<qulonglong>(new_steps.size()));
    // With 12 steps and 2 noted cells the box reads "Imported 12 step(s).", a blank line, "2
    // cell(s) not taken as written:" and one line per cell.
    if (!cells.empty()) {
        done += QStringLiteral("\n\n%1 cell(s) not taken as written:").arg(static_cast<qulonglong>(cells.size()));
        for (const logic::CellNote& cell : cells) done += QStringLiteral("\n") + to_qstring(cell.text());
    }
    prompts.message(this, QMessageBox::Information, title, done);
}

// The record is only read here, so the project is not marked as changed.
void SequenceDesignerDialog::_export_excel() {
    const Json* rec = sequence();
    if (!rec) return;
    const QString title = QStringLiteral("Export to Excel");
    const QString proposed =
        (rec->contains("name") ? to_qstring(json_text(*rec, "name")) : QStringLiteral("sequence")) + QStringLiteral(".xlsx");
    const QString path = prompts.save_file(this, QStringLiteral("Export Sequence to Excel"), proposed, SEQUENCE_EXCEL_FILTER, {});
    if (path.isEmpty()) return;
    try {
        logic::export_sequence_to_excel(*rec, std::filesystem::path(to_std(path)));
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, title, QStringLiteral("Export failed: ") + shown_name(e.what()));
        return;
    }
    prompts.message(this, QMessageBox::Information, title, QStringLiteral("Exported to ") + shown_name(to_std(path)));
}

// Without a record or an exporter this returns silently; only a missing linked routine is
// explained to the user.
void SequenceDesignerDialog::_export_l5x() {
    const Json* rec = sequence();
    if (!rec || !sequence_l5x_exporter()) return;
    const Json* routine = _linked_routine();
    if (!routine) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Export to L5X"),
                        QStringLiteral("This sequence has no generated ST routine yet -- click \"Generate ST\u2026\" "
                                       "first."));
        return;
    }
    const Json& tags = _tags();
    const TagResolution resolution = sequence_bundle::resolve_sequence_tags(*rec, tags, *routine);
    const std::string seq_name = json_text(*rec, "name");
    // The fallback is chosen before sanitizing, so an unnamed sequence still yields a usable
    // project name.
    const std::string project_name = seqgen::_sanitize_name(seq_name.empty() ? "Sequence" : seq_name);
    RoutineL5xRequest request;
    request.folder_caption = QStringLiteral("Export Sequence to Studio 5000 -- choose a folder");
    request.project_name = project_name;
    request.missing = resolution.missing;
    request.owner = "sequence";
    // The lambda captures locals by reference, so it must run before this function returns. It
    // sets `is_main` on a copy, which leaves the project's own routine as it was.
    request.build_project = [&] {
        Json routine_copy = *routine;
        routine_copy["is_main"] = true;
        Json project = Json::object();
        project["tags"] = resolution.included_tags();
        project["logic_routines"] = Json::array({std::move(routine_copy)});
        project["logic_function_blocks"] = _ctx.function_blocks ? *_ctx.function_blocks : Json::array();
        return project;
    };
    run_routine_l5x_export(prompts, this, sequence_l5x_exporter(), request);
}

void SequenceDesignerDialog::_print() {
    const Json* rec = sequence();
    if (!rec) return;
    const QString title = QStringLiteral("Print Sequence");
    const QString proposed =
        (rec->contains("name") ? to_qstring(json_text(*rec, "name")) : QStringLiteral("Sequence")) + QStringLiteral(".pdf");
    const QString path = ask_file_to_write(prompts, this, title, proposed, QStringLiteral(".pdf"), [&](const QString& start, QFileDialog::Options options) {
        return prompts.save_file(this, title, start, QStringLiteral("PDF Files (*.pdf)"), options);
    });
    if (path.isEmpty()) return;
    QPixmap image;
    {
        // The printed scale never depends on the zoom being viewed.
        const ZoomScope at_100(_canvas, 1.0);
        // The capture is finished before the scope closes, so the user's zoom is back before any
        // message box below appears.
        image = _canvas->grab();
    }
    const Json* steps = _steps();
    // The steps are tested as well as the image, because grabbing a canvas without cards can still
    // give a picture.
    if (!steps || !steps->is_array() || steps->empty() || image.isNull() || image.width() == 0 || image.height() == 0) {
        prompts.message(this, QMessageBox::Warning, title,
                        QStringLiteral("Nothing to print -- add at least one step first."));
        return;
    }
    // One image pixel is one printer dot at 96 dpi, whatever the screen's scale.
    image.setDevicePixelRatio(1.0);
    // The safe writer's checks come first: a link is followed, a device or pipe is refused.
    std::unique_ptr<FileReplacement> file;
    try {
        file = std::make_unique<FileReplacement>(std::filesystem::path(to_std(path)));
    } catch (const FileWriteError& e) {
        prompts.message(this, QMessageBox::Critical, title, to_qstring(e.what()));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The PDF goes to the temporary file; the chosen path is not replaced until `commit`.
    printer.setOutputFileName(to_qstring(file->temp().string()));
    printer.setResolution(96);
    // Pixels become points at 96 per inch and 72 points per inch: a 960 by 480 image gives a 720
    // by 360 point page, 10 by 5 inches. With zero margins the image drawn at the origin fills it
    // exactly.
    printer.setPageSize(QPageSize(QSizeF(image.width() / 96.0 * 72.0, image.height() / 96.0 * 72.0), QPageSize::Point));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter;
    bool written = painter.begin(&printer);
    if (written) {
        painter.drawPixmap(0, 0, image);
        // `end` finishes the PDF, so it has to come before the file is checked and committed.
        written = painter.end();
    }
    if (written && QFileInfo(to_qstring(file->temp().string())).isFile()) {
        try {
            file->commit();
        } catch (const FileWriteError&) {
            written = false;
        }
    } else {
        written = false;
    }
    // Success is reported only if each stage worked and a regular file now stands at the chosen
    // path.
    if (!written || !QFileInfo(path).isFile()) {
        prompts.message(this, QMessageBox::Critical, title,
                        QStringLiteral("Could not write \"") + shown_name(to_std(path)) + QStringLiteral("\"."));
        return;
    }
    prompts.message(this, QMessageBox::Information, title, QStringLiteral("Saved \"") + shown_name(to_std(path)) + QStringLiteral("\"."));
}

}  // namespace velquor
