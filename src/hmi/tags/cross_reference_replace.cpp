// Replace Tag: the dialog with its delayed dry-run preview, the hooks it works through, and the
// Cross Reference window's flow around it (blockers, question, apply, refill).
#include <QCompleter>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

namespace {

constexpr const char* C_REPLACE_ACCENT = "#2563ab";
constexpr const char* C_WARN = "#b26a00";
constexpr int PREVIEW_DELAY_MS = 250;

// Empty until set_replace_support is called. It has no lock, so it relies on use from the GUI
// thread alone.
std::shared_ptr<const ReplaceSupport>& installed_support() {
    static std::shared_ptr<const ReplaceSupport> support;
    return support;
}

// Starts out with the standard boxes on first use, so the flow works without set_replace_prompts
// having been called.
ReplacePrompts& installed_prompts() {
    static ReplacePrompts prompts = ReplacePrompts::standard();
    return prompts;
}

// Without a preview hook the counts stay at their default, the same as a dry run that found
// nothing to change.
RenameCounts preview_of(const ReplaceSupport& s, const std::string& old_name, const std::string& new_name) {
    return s.preview ? s.preview(old_name, new_name) : RenameCounts{};
}

QString html(const std::string& text) { return to_qstring(text).toHtmlEscaped(); }

QString blocker_text(const std::vector<std::string>& lines) {
    QStringList bullets;
    for (const std::string& l : lines) bullets << QString::fromUtf8("\u2022 ") + to_qstring(l);
    return "Replace Tag can't run right now:\n\n" + bullets.join("\n");
}

}  // namespace

// No support is stored as a null pointer, which the Cross Reference window tests before it builds
// its Replace Tag button. A flow already running holds its own shared pointer and finishes with
// the hooks it started with.
void set_replace_support(std::optional<ReplaceSupport> support) {
    installed_support() = support ? std::make_shared<const ReplaceSupport>(std::move(*support)) : nullptr;
}

std::shared_ptr<const ReplaceSupport> replace_support() { return installed_support(); }

ReplacePrompts ReplacePrompts::standard() {
    ReplacePrompts p;
    p.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text);
    };
    p.ask = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    p.run_modal = [](QDialog* dialog) { return dialog->exec(); };
    return p;
}

void set_replace_prompts(ReplacePrompts prompts) { installed_prompts() = std::move(prompts); }

// The reference is to the installed object itself, so a later set_replace_prompts changes what it
// shows. _replace_tag therefore takes a copy that lasts for its whole run.
const ReplacePrompts& replace_prompts() { return installed_prompts(); }

// ---- ReplaceTagDialog ---------------------------------------------------------------------------

ReplaceTagDialog::ReplaceTagDialog(const std::string& old_name, std::shared_ptr<const ReplaceSupport> support,
                                   QWidget* parent)
    : QDialog(parent), _old(old_name), _support(std::move(support)) {
    // A missing support, a missing hook and a result that is not an array all end as an empty
    // list. The dialog still opens then, but every typed name other than the old one gets the "not
    // an existing tag" warning.
    const Json listed = _support && _support->tags ? _support->tags() : Json();
    _tags = listed.is_array() ? listed : Json::array();
    for (const Json& t : _tags) {
        const std::string name = json_text(t, "name");
        // Entries without a name are left out of the lookup, and a later entry with the same name
        // replaces the earlier one. _tags keeps the full list for the picker.
        if (!name.empty()) _by_name[name] = t;
    }

    setWindowTitle(QString::fromUtf8("Replace Tag \u2014 ") + shown_name(old_name));
    setMinimumWidth(460);
    setStyleSheet(look::panel_style());

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The label is rich text, so the name is escaped; a "<" in it would otherwise be read as
    // markup.
    QString replace_text = "<b>" + shown_name(old_name).toHtmlEscaped() + "</b>";
    const auto old_it = _by_name.find(old_name);
    if (old_it != _by_name.end()) {
        const std::string type = json_text(old_it->second, "data_type");
        // The type is shown only when the old tag is in the list and has one.
        if (!type.empty()) replace_text += "&nbsp;&nbsp;(" + html(type) + ")";
    }
    auto* replace_lbl = new QLabel(replace_text, this);
    replace_lbl->setTextFormat(Qt::RichText);
    form->addRow("Replace:", replace_lbl);

    auto* with_row = new QHBoxLayout;
    _edit = new QLineEdit(this);
    _edit->setPlaceholderText(QString::fromUtf8("New tag name\u2026"));
    _edit->setStyleSheet(QStringLiteral("background:#ffffff; border:1px solid #c8d0e0; padding:3px;"));
    with_row->addWidget(_edit, 1);
    _btn_browse = new QPushButton(QString::fromUtf8("Browse\u2026"), this);
    connect(_btn_browse, &QPushButton::clicked, this, &ReplaceTagDialog::_browse);
    with_row->addWidget(_btn_browse);
    form->addRow("With:", with_row);
    layout->addLayout(form);

    QStringList names;  // the map keeps them sorted
    for (const auto& [name, tag] : _by_name) names << to_qstring(name);
    auto* completer = new QCompleter(names, _edit);
    // Matches any part of a name in either case, so "spe" offers "Motor_Speed". This eases typing
    // only: the lookup in _update_preview needs the exact spelling.
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    _edit->setCompleter(completer);

    _info = new QLabel(this);
    _info->setWordWrap(true);
    // _update_preview fills this label with markup, so tag names, categories and types must be
    // escaped before they go in.
    _info->setTextFormat(Qt::RichText);
    _info->setMinimumHeight(70);
    _info->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(_info);

    auto* note = new QLabel("'" + shown_name(old_name) +
                                "' itself stays in the Tag list (now unused) -- delete it from the Tags tab "
                                "afterwards if you no longer need it.",
                            this);
    // A label guesses its format by default; plain text keeps a tag name that resembles markup as
    // it is.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#6680aa; font-size:8pt;"));
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    _btn_ok = new QPushButton("Replace", this);
    _btn_ok->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;padding:5px 16px;border-radius:4px;}"
                                          "QPushButton:disabled{background:#9fb3d1;}")
                               .arg(C_REPLACE_ACCENT));
    connect(_btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(_btn_ok);
    auto* cancel = new QPushButton("Cancel", this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The preview is a dry run over a copy of the whole project: once per pause in typing.
    _preview_timer = new QTimer(this);
    _preview_timer->setSingleShot(true);
    _preview_timer->setInterval(PREVIEW_DELAY_MS);
    connect(_preview_timer, &QTimer::timeout, this, &ReplaceTagDialog::_update_preview);
    // Replace is disabled at the first changed character, so a name can't be committed on the
    // strength of the preview of an earlier one. start() on a running timer begins the 250 ms
    // anew: with keys at 0, 100 and 200 ms, the preview runs once, at about 450 ms.
    connect(_edit, &QLineEdit::textChanged, this, [this] {
        _btn_ok->setEnabled(false);
        _preview_timer->start();
    });

    // Called directly to set the opening state: the field is still empty, so the prompt text shows
    // and Replace is disabled without waiting for the timer.
    _update_preview();
}

// A picked tag shows escaped with its stored name kept beside it; typed text is taken as typed.
std::string ReplaceTagDialog::new_name() const { return name_shown_in(*_edit, true); }

// Decides alone whether Replace may be pressed, and each path through it sets the button. The
// empty name and the old name return early, which also spares the costly dry run.
void ReplaceTagDialog::_update_preview() {
    const std::string n = new_name();
    if (n.empty()) {
        _info->setText("Type or browse for the tag that should be used instead.");
        _btn_ok->setEnabled(false);
        return;
    }
    if (n == _old) {
        _info->setText("That's the same tag.");
        _btn_ok->setEnabled(false);
        return;
    }
    // The dry run asks about the typed name even if no such tag exists, because the references
    // depend on the old tag.
    const RenameCounts c = _support ? preview_of(*_support, _old, n) : RenameCounts{};
    QStringList lines;
    if (!c.empty()) {
        lines << "<b>" + QString::number(c.total()) + "</b> reference(s) will change:";
        QStringList items;
        for (const auto& [category, count] : c.entries())
            items << QString::fromUtf8("&nbsp;&nbsp;\u2022 ") + html(category) + ": " + QString::number(count);
        lines << items.join("<br>");
    } else {
        lines << QString::fromUtf8("Nothing to replace \u2014 no references found.");
    }
    const auto new_it = _by_name.find(n);
    if (new_it == _by_name.end()) {
        lines << QStringLiteral("<span style='color:%1;'>").arg(C_WARN) + QString::fromUtf8("\u26a0 '") + shown_name(n).toHtmlEscaped() +
                     "' is not an existing tag.</span>";
    } else {
        const auto old_it = _by_name.find(_old);
        const QString old_type = old_it == _by_name.end() ? QString() : to_qstring(json_text(old_it->second, "data_type"));
        const QString new_type = to_qstring(json_text(new_it->second, "data_type"));
        // Warns only when both types are known and differ apart from case: INT against Int passes
        // silently, INT against REAL warns.
        if (!old_type.isEmpty() && !new_type.isEmpty() && old_type.compare(new_type, Qt::CaseInsensitive) != 0)
            lines << QStringLiteral("<span style='color:%1;'>").arg(C_WARN) +
                         QString::fromUtf8("\u26a0 Data type differs: ") + old_type.toHtmlEscaped() +
                         QString::fromUtf8(" \u2192 ") + new_type.toHtmlEscaped() + ".</span>";
    }
    _info->setText(lines.join("<br>"));
    // Warnings only inform: an unknown name or another data type may still be committed.
    _btn_ok->setEnabled(!c.empty());
}

// Lets the user pick from the tag list read when this dialog was built, with the current text
// handed to the picker. Cancelling or picking nothing leaves the field as it was.
void ReplaceTagDialog::_browse() {
    // The modal run spins an event loop in which this dialog may be destroyed, and its child
    // picker with it. The guarded pointers turn null in that case, and members must not be touched
    // any more.
    QPointer<ReplaceTagDialog> self(this);
    QPointer<TagBrowserDialog> picker = new TagBrowserDialog(_tags, this, {}, to_qstring(new_name()));
    const int result = replace_prompts().run_modal(picker);
    if (!self || !picker) return;
    const QString picked = picker->selected();
    // The choice is copied out first. Without the delete, each Browse would leave another hidden
    // picker alive until this dialog goes.
    delete picker;
    if (result == QDialog::Accepted && !picked.isEmpty()) show_stored_name(*_edit, to_std(picked));
}

// ---- The Cross Reference window's Replace Tag… ----------------------------------------------------

void CrossReferenceDialog::_replace_tag() {
    // Hooks, boxes and jumps may close or rebuild windows, this one included: everything the flow
    // needs is copied first, and the window is checked again after every call that could.
    const std::shared_ptr<const ReplaceSupport> support = replace_support();
    // The button may outlast the hooks: it stays in a window built before they were cleared.
    if (!support) return;
    const ReplacePrompts prompts = replace_prompts();
    const std::string t = _tag_name;
    QPointer<CrossReferenceDialog> self(this);

    // Returns true when the replace may not run, after telling the user why. The hook itself may
    // close the window, so the box opens only if the window is still there, but the answer holds
    // either way. A missing hook means nothing blocks.
    auto blocked = [&] {
        const std::vector<std::string> lines = support->blockers ? support->blockers() : std::vector<std::string>{};
        if (lines.empty()) return false;
        if (self) prompts.inform(self, "Replace Tag", blocker_text(lines));
        return true;
    };

    // Asked before the dialog opens, so the user doesn't choose a tag for a replace that can't
    // run.
    if (blocked() || !self) return;

    QPointer<ReplaceTagDialog> dlg = new ReplaceTagDialog(t, support, this);
    const int result = prompts.run_modal(dlg);
    // The dialog is a child of this window and goes with it, so both pointers are checked before
    // the name is read.
    if (!self || !dlg) return;
    // Read before the delete, since the name lives in the dialog's edit field.
    const std::string n = dlg->new_name();
    delete dlg;
    // The dialog's button already refuses an empty or unchanged name, but a run_modal put in place
    // by set_replace_prompts can return Accepted without that button.
    if (result != QDialog::Accepted || n.empty() || n == t) return;

    // A fresh dry run rather than the dialog's figures, so the question shows the counts as they
    // are now.
    const RenameCounts c = preview_of(*support, t, n);
    QStringList items;
    for (const auto& [category, count] : c.entries())
        items << QString::fromUtf8("\u2022 ") + to_qstring(category) + ": " + QString::number(count);
    const QString question = "Replace '" + shown_name(t) + "' with '" + shown_name(n) + "' in " +
                             QString::number(c.total()) + " place(s)?\n\n" + items.join("\n") +
                             "\n\nThis can't be undone with Ctrl+Z (reload the project without saving to revert).";
    // The question is evaluated first and the window tested second, because the window may close
    // while the box is open. Either a No or a closed window ends the flow with nothing applied.
    if (!prompts.ask(self, "Replace Tag", question) || !self) return;

    // The state may have changed while the question was open (Run mode, an editor opened).
    if (blocked() || !self) return;

    // The one step here that changes the project. If the window closes during it, the replace
    // still stands and only the refill below is dropped.
    const RenameCounts applied = support->apply ? support->apply(t, n) : RenameCounts{};
    if (!self) return;
    // Looks up the old tag again, since this window stays on that tag; whatever is left are places
    // the replace did not reach. Without the hook the list becomes empty.
    const Json rows = support->find ? support->find(t) : Json::array();
    if (!self) return;
    _populate(rows);
    // Counted from the stored rows, after _populate has turned a result that is not an array into
    // an empty list.
    const std::size_t left = _references.size();
    QString summary = "Replaced " + QString::number(applied.total()) + " reference(s) with '" + shown_name(n) + "'. ";
    summary += left > 0 ? QString::number(left) + " reference(s) still remain."
                        : "'" + shown_name(t) + "' is no longer used anywhere.";
    // Must follow _populate, which writes its own count into the same label. With 5 places changed
    // and 2 left, it reads "Replaced 5 reference(s) with 'B'. 2 reference(s) still remain."
    _count_lbl->setText(summary);
}

}  // namespace velquor
