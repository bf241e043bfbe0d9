#pragma once
// The Cross Reference window (every place one tag is used, with a jump to each), the context-menu
// entries that open it, and Replace Tag, which points all those places at another tag after a
// dry-run preview. The dialogs know nothing of the project: the rows come from the caller, and
// Replace Tag works only through the hooks the main window installs once.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "logic/model/tag_cross_reference.h"
#include "hmi/tags/cross_reference_view.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;

namespace velquor {

// What Replace Tag needs of the open project. An absent hook counts as one returning nothing.
struct ReplaceSupport {
    std::function<Json()> tags;  // the project's tag list
    // The counts a replace of old by new would change; changes nothing.
    std::function<RenameCounts(const std::string& old_name, const std::string& new_name)> preview;
    // Why a replace may not run now, one line each; empty when it may.
    std::function<std::vector<std::string>()> blockers;
    // Carries the replace out in place; the counts it changed.
    std::function<RenameCounts(const std::string& old_name, const std::string& new_name)> apply;
    // The reference rows a tag has (maps as CrossReferenceRow::to_json gives them).
    std::function<Json(const std::string& tag_name)> find;
};

// Installs the hooks for the whole process (GUI thread only), replacing earlier ones; none clears
// them. Windows already open keep the buttons they were built with.
void set_replace_support(std::optional<ReplaceSupport> support);
// The installed hooks, or null. Holders keep the hooks alive across a reinstall.
std::shared_ptr<const ReplaceSupport> replace_support();

// The boxes and the modal run Replace Tag asks through, replaceable so that the flow can be
// driven without a user.
struct ReplacePrompts {
    std::function<void(QWidget* parent, const QString& title, const QString& text)> inform;
    // Yes / No with No as the default; true only for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;
    // Runs a dialog modally and returns its result code.
    std::function<int(QDialog* dialog)> run_modal;
    static ReplacePrompts standard();
};
void set_replace_prompts(ReplacePrompts prompts);
const ReplacePrompts& replace_prompts();

class CrossReferenceDialog : public QDialog {
    Q_OBJECT
public:
    // references: an array of row maps (category, location, detail, target, destructive; missing
    // keys show as empty texts and "N").
    CrossReferenceDialog(const std::string& tag_name, const Json& references, CrossReferenceJump on_jump = {},
                         QWidget* parent = nullptr);

    const std::string& tag_name() const { return _tag_name; }
    const Json& references() const { return _references; }

    void _populate(const Json& references);
    void _go_to();
    void _replace_tag();

    QLabel* _count_lbl = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_replace = nullptr;  // null when no replace support was installed at build
    QPushButton* _btn_goto = nullptr;

private:
    std::string _tag_name;
    Json _references;
    CrossReferenceJump _on_jump;
};

// Opens a new non-modal Cross Reference window, deleted when it is closed, and returns it.
CrossReferenceDialog* show_cross_reference(const std::string& tag_name, const Json& references,
                                           CrossReferenceJump on_jump = {}, QWidget* parent = nullptr);
CrossReferenceDialog* show_cross_reference(const std::string& tag_name, const CrossReferenceRows& references,
                                           CrossReferenceJump on_jump = {}, QWidget* parent = nullptr);

// Adds the entries that open the Cross Reference window to a context menu being built: one
// "Cross Reference 'T'…" for one distinct tag, a "Cross Reference" submenu for several. Nothing
// is added without a name or without open_fn.
void add_cross_reference_actions(QMenu* menu, const std::vector<std::string>& tag_names,
                                 const std::function<void(const std::string&)>& open_fn);

class ReplaceTagDialog : public QDialog {
    Q_OBJECT
public:
    ReplaceTagDialog(const std::string& old_name, std::shared_ptr<const ReplaceSupport> support,
                     QWidget* parent = nullptr);

    // The typed name without surrounding white space.
    std::string new_name() const;

    void _update_preview();
    void _browse();

    QLineEdit* _edit = nullptr;
    QLabel* _info = nullptr;
    QPushButton* _btn_ok = nullptr;
    QPushButton* _btn_browse = nullptr;
    QTimer* _preview_timer = nullptr;

private:
    std::string _old;
    std::shared_ptr<const ReplaceSupport> _support;
    Json _tags;
    std::map<std::string, Json> _by_name;
};

}  // namespace velquor
