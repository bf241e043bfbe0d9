#pragma once
// TagBrowserDialog: the modal tag picker "Browse Tags". This is the small picker the property
// rows and the canvas double-click use: a filterable list of the tags handed in, Select and
// Cancel. The full browser (new-tag button, types and descriptions in columns, several picks)
// replaces it with the same construction and results.
#include <functional>

#include <QDialog>
#include <QString>

#include "core/json.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace velquor {

class TagBrowserDialog : public QDialog {
    Q_OBJECT
public:
    using AddTags = std::function<Json(const Json&)>;

    // tags: tag maps with at least "name" (optionally "data_type"); current: a name to pre-select.
    // add_tags is kept for the full browser's new-tag button; this picker creates no tags.
    TagBrowserDialog(const Json& tags, QWidget* parent = nullptr, AddTags add_tags = {},
                     const QString& current = QString());

    // The picked tag name; empty before a pick.
    const QString& selected() const { return _selected; }

    QLineEdit* _filter = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _select_btn = nullptr;

private:
    void _apply_filter(const QString& text);
    void _accept_current();

    QString _selected;
    AddTags _add_tags;
};

}  // namespace velquor
