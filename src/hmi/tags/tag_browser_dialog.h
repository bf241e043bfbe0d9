#pragma once
// The studio's one tag picker "Browse Tags" and the compact "New Tag" form behind its
// "+ New Tag…" button. Every editor that holds a tag name opens the picker; the last filter text
// is shared by every picker through the per-user settings.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "core/json.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace velquor {

inline constexpr const char* _FILTER_SETTINGS_KEY = "TagBrowser/last_filter";
inline constexpr const char* _BTN_PRIMARY = "background:#2563ab; color:#ffffff; font-weight:bold;";
inline constexpr const char* _BTN_NEUTRAL = "background:#e2e8f4; color:#1e2d4a;";
extern const char* const _SS;  // the style sheet of both dialogs

// The stored last filter text, empty when none (or not text) is stored.
QString _load_last_filter();
void _save_last_filter(const QString& text);

class TagBrowserDialog : public QDialog {
    Q_OBJECT
public:
    // A list of tag entry maps in, the names actually added out (an array; anything else counts as
    // none added). An existing name is skipped, not an error.
    using AddTags = std::function<Json(const Json&)>;

    // tags: tag maps (name, data_type, description, bit_of_tag, bit_index; missing keys read as
    // empty). The picker keeps its own copy: the caller's list may be the project's live list,
    // which the add_tags hook itself extends. Without add_tags there is no "+ New Tag…".
    TagBrowserDialog(const Json& tags, QWidget* parent = nullptr, AddTags add_tags = {},
                     const QString& current = QString(), const QString& name_prefix = QString(),
                     bool multi_select = false);

    // The first accepted name; empty before a selection is accepted.
    const QString& selected() const { return _selected_name; }
    // All accepted names, top to bottom in the list.
    QStringList selected_names() const { return _selected_names; }

    Json _all_tags;
    QLineEdit* _search = nullptr;
    QLabel* _count_lbl = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _ok_btn = nullptr;
    QPushButton* _select_btn = nullptr;  // the same button as _ok_btn
    QPushButton* _new_btn = nullptr;     // null without add_tags

    void _populate(const Json& tags);
    void _filter(const QString& text);
    void _update_select_btn();
    void _accept_selection();
    void _new_tag();
    void _select_by_name(const QString& name);

signals:
    void tag_selected(const QString& name);

private:
    AddTags _add_tags;
    QString _name_prefix;
    QString _selected_name;
    QStringList _selected_names;
    bool _multi = false;
};

// The add_tags hook of the tag list panel (names added as a vector) in the dialog's form.
TagBrowserDialog::AddTags names_as_json(std::function<std::vector<std::string>(const Json&)> add_tags);

// The "New Tag" form: the entry map {name, data_type, plc_address, description} handed to
// add_tags when the hook added it; none when cancelled, left blank, or refused ("Duplicate Tag").
std::optional<Json> prompt_new_tag(QWidget* parent, const TagBrowserDialog::AddTags& add_tags,
                                   const QString& name_prefix = QString(), const QString& initial_name = QString());

}  // namespace velquor
