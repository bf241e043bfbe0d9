// PropertiesPanel: the camera's "Teach" group: the comparison switch, the taught programs (listed,
// viewed, renamed, deleted, their result and score tags bound) and the default active program with
// the program select and program name tags. Programs are only ever created in Run mode.
//
// The program list is edited on the shown camera before the edit runs, so a rename, a tag or a
// delete never reaches the other selected cameras (their lists would otherwise be replaced by the
// shown camera's). Only the default active index and the two camera tags are set inside the edit.
#include <algorithm>
#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/tag_value.h"
#include "hmi/properties/camera_section.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "hmi/vision/teach_dialog_viewer.h"

namespace velquor {

namespace {

const char* const TEACH_HINT =
    "USB Camera only -- a PROGRAM is one captured reference (\"master\") image plus one or more taught regions on "
    "it (Color or Shape). Compares the ACTIVE program's regions against every processed frame (runs alongside Color "
    "Detection/Object Counting above, on the same Continuous/Trigger timing).";
const char* const NEW_PROGRAM_HINT =
    "To teach a NEW program (or re-teach one under the same name): enter Run mode (F5), then click the "
    "\"\U0001F3AF Teach\u2026\" button that appears on the camera's own live feed.";
const char* const DEFAULT_PROGRAM_HINT =
    "Selecting a program here also sets it as the DEFAULT active program (used when there's no Program Select tag, "
    "or its value doesn't match any program below).";
const char* const SELECT_TAG_HINT =
    "Optional INT tag -- picks the active program by its position in the list above (0 = first), overriding the "
    "default whenever its value is a valid index.";
const char* const RESULT_TIP = "BOOL -- AND of every region's match, for the selected program.";
const char* const SCORE_TIP = "REAL -- average of every region's score, for the selected program.";
const char* const NAME_TAG_TIP = "STRING -- name of whichever program actually ran.";

int program_count(const CameraWidget* w) {
    return w && w->teach_programs.is_array() ? static_cast<int>(w->teach_programs.size()) : 0;
}

// The program at a valid position, as a map; nullptr for an entry that is not one.
Json* program_at(CameraWidget* w, int idx) {
    if (idx < 0 || idx >= program_count(w)) return nullptr;
    Json& entry = w->teach_programs[static_cast<std::size_t>(idx)];
    return entry.is_object() ? &entry : nullptr;
}

QString member_text(const Json* program, const char* key) {
    if (!program || !program->contains(key)) return QString();
    return to_qstring(camera::text_of((*program)[key]));
}

// Refills the program combo without running its handler: keep_index, else the default active
// program, held within the list.
void refresh_program_combo(QComboBox* cb, CameraWidget* w, std::optional<int> keep_index = std::nullopt) {
    if (!cb || !w) return;
    const QSignalBlocker block(cb);
    cb->clear();
    const int n = program_count(w);
    for (int i = 0; i < n; ++i) {
        const Json& entry = w->teach_programs[static_cast<std::size_t>(i)];
        const bool named = entry.is_object() && entry.contains("name");
        cb->addItem(named ? shown_name(camera::text_of(entry["name"])) : QStringLiteral("(unnamed)"));
    }
    if (n == 0) return;
    const long long want = keep_index ? *keep_index : camera::int_of(w->teach_active_program_index, 0);
    cb->setCurrentIndex(static_cast<int>(std::clamp<long long>(want, 0, n - 1)));
}

struct TeachForm {
    PropertiesPanel* p = nullptr;
    QPointer<CameraWidget> w;
    QPointer<QGroupBox> grp;
    QPointer<QFormLayout> gf;
    QPointer<QComboBox> cb_program;
    QPointer<QLineEdit> e_result_tag, e_prog_score_tag;

    // The combo's current position when it is a valid program position.
    std::optional<int> selected() const {
        if (!w || !cb_program) return std::nullopt;
        const int idx = cb_program->currentIndex();
        if (idx < 0 || idx >= program_count(w)) return std::nullopt;
        return idx;
    }

    void refresh_tag_fields() const {
        if (!e_result_tag || !e_prog_score_tag) return;
        const auto idx = selected();
        const Json* program = idx ? program_at(w, *idx) : nullptr;
        show_stored_name(*e_result_tag, to_std(member_text(program, "result_tag")));
        show_stored_name(*e_prog_score_tag, to_std(member_text(program, "score_tag")));
    }

    void commit_program_tag(const char* key, const QLineEdit* edit) const {
        const auto idx = selected();
        if (!idx || !edit) return;
        Json* program = program_at(w, *idx);
        if (!program) return;
        (*program)[key] = name_shown_in(*edit);
        p->_apply_to(w, [](HMIWidget*) {});
    }

    void program_changed(int idx) const {
        if (w && idx >= 0 && idx < program_count(w))
            p->_apply_to(w, [idx](HMIWidget* x) {
                static_cast<CameraWidget*>(x)->teach_active_program_index = static_cast<long long>(idx);
            });
        refresh_tag_fields();
    }

    void view_master() const {
        const auto idx = selected();
        if (!idx || !view_master_opener()) return;
        view_master_opener()(*w, p, *idx);
    }

    void rename_program() const {
        auto idx = selected();
        if (!idx) return;
        const std::string current = to_std(member_text(program_at(w, *idx), "name"));
        // Left as shown, the answer names the stored name and not its escapes; a new name that
        // would show as another is refused and offered again as typed.
        const std::optional<QString> answer =
            ask_name(teach_section_prompts(), p, QStringLiteral("Rename Program"), QStringLiteral("Program name:"),
                     shown_name(current), "Program", [&current](const QString& typed) {
                         const std::string n = field_name(typed, current);
                         return n == current ? std::string() : n;
                     });
        // The question ran a loop of its own: the form, the camera and the list are read again.
        idx = selected();
        if (!answer || !idx) return;
        const std::string name = field_name(*answer, current);
        if (answer->trimmed().isEmpty() || name.empty()) return;
        Json& entry = w->teach_programs[static_cast<std::size_t>(*idx)];
        if (!entry.is_object()) return;
        entry["name"] = name;
        p->_apply_to(w, [](HMIWidget*) {});
        refresh_program_combo(cb_program, w, *idx);
        refresh_tag_fields();
    }

    void delete_program() const {
        auto idx = selected();
        if (!idx) return;
        const QString name = shown_name(to_std(member_text(program_at(w, *idx), "name")));
        const QString text = QStringLiteral("Delete program \"") + name + QStringLiteral("\"? This cannot be undone.");
        const bool yes = teach_section_prompts().ask_yes_no(p, QMessageBox::Question, QStringLiteral("Delete Program"),
                                                            text, QString(), QString());
        idx = selected();
        if (!yes || !idx) return;
        w->teach_programs.erase(static_cast<std::size_t>(*idx));
        const int n = program_count(w);
        p->_apply_to(w, [n](HMIWidget* x) {
            auto& c = *static_cast<CameraWidget*>(x);
            const long long previous = camera::int_of(c.teach_active_program_index, 0);
            c.teach_active_program_index = std::max<long long>(0, std::min<long long>(previous, n - 1));
        });
        refresh_program_combo(cb_program, w);
        refresh_tag_fields();
    }
};

}  // namespace

ViewMasterOpener& view_master_opener() {
    // The viewer reads the programs through the camera's teach side.
    static ViewMasterOpener opener = [](CameraWidget& camera, QWidget* parent, long long index) {
        ViewMasterDialog dialog(&camera, parent, index);
        dialog.exec();
    };
    return opener;
}

LogicPrompts& teach_section_prompts() {
    static LogicPrompts prompts = LogicPrompts::standard();
    return prompts;
}

void build_teach_section(PropertiesPanel& p, QFormLayout* form, CameraWidget* w, QComboBox* cb_source) {
    TeachForm tf;
    tf.p = &p;
    tf.w = w;
    QFormLayout* gf = nullptr;
    tf.grp = section_group("Teach", gf);
    form->addRow(tf.grp);
    tf.gf = gf;
    QGroupBox* grp = tf.grp;
    gf->setRowWrapPolicy(QFormLayout::WrapLongRows);

    gf->addRow(QString(), p._hint_label(QString::fromUtf8(TEACH_HINT)));
    QCheckBox* enable = check_box("Enable Teach Comparison", is_truthy(w->teach_enabled));
    gf->addRow(enable);
    QLabel* new_hint = p._hint_label(QString::fromUtf8(NEW_PROGRAM_HINT));
    gf->addRow(QString(), new_hint);
    auto* cb_program = new QComboBox;
    cb_program->setStyleSheet(QString::fromUtf8(EDIT_SS));
    tf.cb_program = cb_program;
    gf->addRow(QStringLiteral("Program:"), cb_program);
    QLabel* default_hint = p._hint_label(QString::fromUtf8(DEFAULT_PROGRAM_HINT));
    gf->addRow(QString(), default_hint);
    QPushButton* view = styled_button("View Master\u2026", BROWSE_SS);
    view->setEnabled(static_cast<bool>(view_master_opener()));
    gf->addRow(view);
    QHBoxLayout* h = nullptr;
    QWidget* edit_line = row_line(h);
    QPushButton* rename = styled_button("Rename\u2026", BROWSE_SS);
    QPushButton* remove = styled_button("Delete", RED_ACTION_SS);
    h->addWidget(rename);
    h->addWidget(remove);
    gf->addRow(edit_line);
    refresh_program_combo(cb_program, w);

    tf.e_result_tag = p._tag_row(gf, QStringLiteral("Result tag:"), QString(), {}, p._browse());
    tf.e_result_tag->setToolTip(QString::fromUtf8(RESULT_TIP));
    tf.e_prog_score_tag = p._tag_row(gf, QStringLiteral("Score tag:"), QString(), {}, p._browse());
    tf.e_prog_score_tag->setToolTip(QString::fromUtf8(SCORE_TIP));
    tf.refresh_tag_fields();
    QObject::connect(tf.e_result_tag, &QLineEdit::editingFinished, grp,
                     [tf] { tf.commit_program_tag("result_tag", tf.e_result_tag); });
    QObject::connect(tf.e_prog_score_tag, &QLineEdit::editingFinished, grp,
                     [tf] { tf.commit_program_tag("score_tag", tf.e_prog_score_tag); });
    QObject::connect(cb_program, &QComboBox::currentIndexChanged, grp, [tf](int idx) { tf.program_changed(idx); });
    QObject::connect(view, &QPushButton::clicked, grp, [tf] { tf.view_master(); });
    QObject::connect(rename, &QPushButton::clicked, grp, [tf] { tf.rename_program(); });
    QObject::connect(remove, &QPushButton::clicked, grp, [tf] { tf.delete_program(); });

    auto camera_tag = [&](const char* label, Json CameraWidget::*m) {
        QLineEdit* e = p._tag_row(
            gf, QString::fromUtf8(label), to_qstring(camera::text_of(w->*m)),
            [pp = &p, guard = tf.w, m](const QString& t) {
                const std::string s = to_std(t);
                pp->_apply_to(guard, [m, s](HMIWidget* x) { static_cast<CameraWidget*>(x)->*m = s; });
            },
            p._browse());
        return e;
    };
    QLineEdit* select_tag = camera_tag("Program Select tag:", &CameraWidget::teach_program_select_tag);
    QLabel* select_hint = p._hint_label(QString::fromUtf8(SELECT_TAG_HINT));
    gf->addRow(QString(), select_hint);
    QLineEdit* name_tag = camera_tag("Program name tag:", &CameraWidget::teach_active_program_name_tag);
    name_tag->setToolTip(QString::fromUtf8(NAME_TAG_TIP));

    const FormRows program_rows = {new_hint,
                                   cb_program,
                                   default_hint,
                                   view,
                                   edit_line,
                                   tf.e_result_tag->parentWidget(),
                                   tf.e_prog_score_tag->parentWidget(),
                                   select_tag->parentWidget(),
                                   select_hint,
                                   name_tag->parentWidget()};
    const QPointer<QFormLayout> gf_guard(gf);
    QObject::connect(enable, &QCheckBox::toggled, grp, [tf, program_rows, gf_guard](bool on) {
        if (!tf.w) return;
        tf.w->teach_enabled = on;
        show_form_rows(gf_guard, program_rows, on);
        tf.p->_apply_to(tf.w, [](HMIWidget*) {});
    });
    show_form_rows(gf, program_rows, is_truthy(w->teach_enabled));

    // Hidden before the form has a window: showing a parentless group would open it on its own.
    if (camera::text_of(w->source_type) != "USB Camera") grp->hide();
    QObject::connect(cb_source, &QComboBox::currentTextChanged, grp,
                     [grp](const QString& t) { grp->setVisible(t == QStringLiteral("USB Camera")); });
}

}  // namespace velquor
