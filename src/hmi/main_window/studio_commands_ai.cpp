// The studio's AI service access: File > AI Project Builder, the AI Assistant's View entry, and
// the status bar's AI cost button with its "AI credits" window, which follow the AI cost ledger.
#include "hmi/main_window/studio_commands.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QMessageBox>
#include <QVBoxLayout>
#include <filesystem>
#include <mutex>

#include "hmi/ai/ai_account_panel.h"
#include "builder/ai/ai_usage.h"
#include "hmi/ai_builder/dialog.h"
#include "hmi/app/crash_report.h"
#include "hmi/main_window/enable_action.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_files.h"
#include "hmi/qt_text.h"

namespace velquor {

// Shared by the window and the listener it leaves with the ledger, so it lives until the last of
// the two lets go. The mutex covers both calling and clearing `notify`.
struct AiUsageNotice {
    std::mutex m;
    // Emits the window's `_ai_usage_changed`; empty once the window is going.
    std::function<void()> notify;
};

namespace {

// Text of a count for the label, the tooltip and the table. A fractional number loses its
// fraction, so 12.7 gives "12"; null, as ai_member returns for a missing key, gives "0".
std::string count_text(const Json& v) {
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return std::to_string(static_cast<long long>(v.get<double>()));
    return "0";
}

// A missing key and a value that is not a string both give empty text, so a run record with gaps
// still fills its table row instead of throwing.
std::string text_of(const Json& run, const char* key) {
    const auto it = run.find(key);
    return it != run.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Null stands for a missing key, which lets callers test the type (is_object, is_number) without
// looking the key up first.
Json ai_member(const Json& rec, const char* key) {
    const auto it = rec.find(key);
    return it == rec.end() ? Json() : *it;
}

}  // namespace

// ---- File > AI Project Builder ---------------------------------------------------------------

void StudioCommands::wire_ai_builder() {
    enable_action(_shell.controls.act_ai_builder, this, [this] { on_ai_builder(); });
}

void StudioCommands::on_ai_builder() {
    const QString title = QStringLiteral("AI Project Builder");
    // Tested before saved_first, so a project that has no file yet is turned away without a
    // question about saving.
    if (!_open.file_path() || _open.file_path()->empty()) {
        QMessageBox::information(&_shell.window, title,
                                 QStringLiteral("Open a project first -- e.g. create it with File > New Project from Brief."));
        return;
    }
    if (!saved_first(title, QStringLiteral("Save the project first? The AI starts from the saved file."))) return;
    // The builder works on the file, never on the project held in memory.
    const std::string path = *_open.file_path();
    std::string brief_dir = ai_builder::brief_dir_for(path);
    if (brief_dir.empty()) {
        const QString start = to_qstring(std::filesystem::absolute(std::filesystem::path(path)).parent_path().string());
        const QString chosen = QFileDialog::getExistingDirectory(
            &_shell.window, QStringLiteral("Select the project's brief folder (with brief.json)"), start);
        if (chosen.isEmpty()) return;
        std::error_code ec;
        // The error_code overload makes a failed lookup count as "no brief.json" rather than
        // throw; this check stands outside the try block below.
        if (!std::filesystem::exists(std::filesystem::path(to_std(chosen)) / "brief.json", ec)) return;
        brief_dir = to_std(chosen);
    }
    // Declared outside the try block so that the answer outlives the dialog, which is destroyed
    // before the project is read again.
    bool saved = false;
    try {
        ai_builder::AIProjectBuilderDialog dialog(path, brief_dir, &_shell.window);
        dialog.exec();
        saved = dialog.saved;
    } catch (...) {
        // A project or brief the builder cannot read: reported as every unexpected failure is.
        _excepthook(describe_exception(std::current_exception()));
        return;
    }
    // A builder closed without saving leaves the file as it was, so the project in memory and a
    // running session stay untouched.
    if (!saved) return;
    leave_run_toggle();
    // `path` is a copy made before the dialog ran, so it does not depend on the open project's
    // state while that is being replaced.
    _files.open_project_path(path);
}

// To be called once: a second call would put a new notice in `ai_usage_notice`, and the first
// listener would keep an old one that end_ai_usage_notice can no longer clear.
void StudioCommands::wire_ai_cost_display() {
    connect(_shell.controls.btn_ai_cost, &QPushButton::clicked, this, [this] { show_ai_cost_runs(); });
    ai_usage_notice = std::make_shared<AiUsageNotice>();
    // Set before the listener is registered, while no other thread can see the notice; that is why
    // no lock is taken here.
    ai_usage_notice->notify = _report_ai_usage_changed;
    // The ledger outlives the window and may notify from a worker thread: the listener only
    // emits, queued to the GUI thread, and only while the window exists.
    ai_usage::LEDGER.add_listener([notice = ai_usage_notice] {
        // Held while `notify` runs, so end_ai_usage_notice waits for a call in progress. The mutex
        // is not recursive: `notify` must not end the notice on the same thread, hence it only
        // emits.
        std::lock_guard g(notice->m);
        if (notice->notify) notice->notify();
    });
    _shell.controls.btn_ai_cost->setEnabled(true);
    // The listener reports only later changes, so the first text is set here. Doing it after
    // registration means a change in between is announced as well.
    update_ai_cost_label();
}

// Once this returns, no call of `notify` is running and none can start. It does nothing when the
// cost display was never wired, and calling it twice is harmless.
void StudioCommands::end_ai_usage_notice() {
    if (!ai_usage_notice) return;
    std::lock_guard g(ai_usage_notice->m);
    ai_usage_notice->notify = nullptr;
}

void StudioCommands::update_ai_cost_label() {
    if (!_shell.controls.btn_ai_cost) return;
    // One summary feeds both label and tooltip, so their totals agree even when a worker thread
    // adds usage meanwhile.
    const Json s = ai_usage::LEDGER.summary();
    const Json cur = ai_member(s, "current");
    const bool has_current = cur.is_object();
    const long long runs = ai_member(s, "runs").is_number() ? ai_member(s, "runs").get<long long>() : 0;
    // The dash text needs both conditions: with a count of 0 but a current run present, the code
    // goes on and shows that run's cost.
    if (runs == 0 && !has_current) {
        _shell.controls.btn_ai_cost->setText(QString::fromUtf8("AI credits used: \u2014"));
        _shell.controls.btn_ai_cost->setToolTip("No AI used on this project yet.");
        return;
    }
    const Json total = ai_member(s, "total_usd");
    // Between runs only the run part is a dash. With 3 runs recorded and none current, the label
    // has the dash after "run" and the total after "project".
    const std::string run_part = has_current ? ai_usage::fmt_credits(ai_member(cur, "cost_usd"), false) : "\u2014";
    _shell.controls.btn_ai_cost->setText(to_qstring("AI credits used  run " + run_part + "  \u00b7  project " +
                                     ai_usage::fmt_credits(total, false)));
    std::string tip = "AI credits used on this project (estimates): " + ai_usage::fmt_credits(total, true) + " in " +
                      count_text(ai_member(s, "runs")) + " run(s), " + count_text(ai_member(s, "calls")) + " AI calls.";
    if (has_current)
        tip += "\nCurrent run: " + text_of(cur, "kind") + ", " + text_of(cur, "model") + ", started " +
               text_of(cur, "started") + ", " + count_text(ai_member(cur, "calls")) + " calls, " +
               ai_usage::fmt_credits(ai_member(cur, "cost_usd"), true) + ".";
    if (text_of(s, "project").empty()) tip += "\nThe project is not saved yet: the cost is kept until you save it.";
    tip += "\nClick for the list of runs, your AI credit balance and Buy AI credits.";
    _shell.controls.btn_ai_cost->setToolTip(to_qstring(tip));
}

void StudioCommands::show_ai_cost_runs() {
    // The table and totals are a snapshot: both are fetched before the dialog opens and are not
    // refreshed here while it is shown.
    const std::vector<Json> runs = ai_usage::LEDGER.runs();
    const Json s = ai_usage::LEDGER.summary();
    // Lives on the stack and owns the widgets below through their parent, so they all go when the
    // function returns.
    QDialog dlg(&_shell.window);
    dlg.setWindowTitle("AI credits");
    dlg.resize(820, 520);
    auto* layout = new QVBoxLayout(&dlg);
    auto* account = new AIAccountPanel(&dlg);
    dlg.setProperty("account_panel", QVariant::fromValue<QObject*>(account));
    layout->addWidget(account);

    const std::string project = text_of(s, "project");
    // Escaped because the label below is rich text: an ampersand or angle bracket in the path
    // would otherwise be read as markup.
    const QString place = project.empty() ? QStringLiteral("not saved yet")
                                          : to_qstring(ai_usage::ledger_path(project)).toHtmlEscaped();
    auto* totals = new QLabel(to_qstring("<b>Used on this project: " + ai_usage::fmt_credits(ai_member(s, "total_usd"), true) +
                                         "</b> in " + count_text(ai_member(s, "runs")) + " run(s), " +
                                         count_text(ai_member(s, "calls")) +
                                         " AI calls &nbsp;\u00b7&nbsp; <span style='color:#64748b'>estimates from "
                                         "token counts; stored in ") +
                              place + "</span>");
    totals->setTextFormat(Qt::RichText);
    totals->setWordWrap(true);  // a long ledger path must not widen the window
    layout->addWidget(totals);

    auto* table = new QTableWidget(static_cast<int>(runs.size()), 6, &dlg);
    table->setObjectName("aiRuns");
    table->setHorizontalHeaderLabels({"Started", "Last call", "Feature", "Model", "AI calls", "AI credits"});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without runs the loop is skipped, so the index below never computes 0 - 1 in unsigned
    // arithmetic, and the table shows just its headers.
    for (int row = 0; row < static_cast<int>(runs.size()); ++row) {
        // Counts back from the end of the ledger's list: with 3 runs, row 0 takes index 2 and row
        // 2 takes index 0.
        const Json& run = runs[runs.size() - 1 - static_cast<std::size_t>(row)];  // newest first
        const QString cells[6] = {to_qstring(text_of(run, "started")), to_qstring(text_of(run, "ended")),
                                  to_qstring(text_of(run, "kind")),    to_qstring(text_of(run, "model")),
                                  to_qstring(count_text(ai_member(run, "calls"))),
                                  to_qstring(ai_usage::fmt_credits(ai_member(run, "cost_usd"), false))};
        for (int col = 0; col < 6; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // Columns 4 and 5 hold the call count and the credits; right alignment lines up their
            // digits.
            if (col >= 4) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item, so it is not deleted here.
            table->setItem(row, col, item);
        }
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dlg);
    // A Close button has the reject role, so its click arrives as `rejected`, not `accepted`.
    connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(box);
    dlg.exec();
}

}  // namespace velquor
