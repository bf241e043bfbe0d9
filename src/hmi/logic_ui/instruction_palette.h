#pragma once
// The ST instruction palette beside an ST editor, and the searchable help window over the same
// catalogue. Shared by the routine editor, the function-block editor and the sequence step
// editors; it knows none of them.
#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <map>
#include <vector>

#include "core/json.h"

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

namespace velquor {

// Row data of a palette entry: the insertion text and the placeholder selected after it.
inline constexpr int PALETTE_TEMPLATE_ROLE = Qt::UserRole;

class FunctionPaletteList : public QListWidget {
    Q_OBJECT
public:
    // project_fbs: the project's function-block records, listed when they parse; may be null.
    explicit FunctionPaletteList(QWidget* parent = nullptr, const Json* project_fbs = nullptr);

    // The drag payload: the rows' insertion texts as plain text only.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;

private:
    void add_header(const QString& text);
};

// Inserts the row's template at the editor's cursor, re-indented to the cursor's line, selects
// its placeholder and focuses the editor. A header row does nothing.
void insert_palette_item(QPlainTextEdit* editor, QListWidgetItem* item);

class StHelpList : public QListWidget {
    Q_OBJECT
public:
    explicit StHelpList(QWidget* parent = nullptr);
    void apply_filter(const QString& text);

    const std::vector<int>& header_rows() const { return _header_rows; }

private:
    std::vector<int> _header_rows;
    std::map<int, QString> _group_name_of_header;
    std::map<int, int> _group_of_row;
};

class StHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit StHelpDialog(QWidget* parent = nullptr);

    QLineEdit* search() const { return _search; }
    StHelpList* list() const { return _list; }
    QTextEdit* detail() const { return _detail; }

private:
    void on_selected(QListWidgetItem* current);

    QLineEdit* _search;
    StHelpList* _list;
    QTextEdit* _detail;
};

// Shows the owner's help window (kept in `slot`), creating it with `parent` on the first call.
StHelpDialog* open_help_dialog(QPointer<StHelpDialog>& slot, QWidget* parent);

}  // namespace velquor
