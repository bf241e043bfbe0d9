#pragma once
// The data-log viewer's filter language: the text of one column's filter box compiled into a
// test of that column's cell texts. Conditions are separated by "&" and all must hold; ">=",
// "<=", ">" and "<" compare, "=" tests equality, "!" excludes a text and anything else is a
// contained text. Letter case is ignored (Python's full lower-case mapping); two numbers compare
// as numbers, everything else as text by code point. Every text compiles.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QDialog>
#include <QHeaderView>

#include "core/json.h"
#include "logic/stores/data_logger.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTableWidget;

namespace velquor {

using FilterPredicate = std::function<bool(std::string_view cell)>;

// The test of one box, or nothing for a box that sets no condition (empty, blank, only "&").
std::optional<FilterPredicate> _compile_filter(std::string_view text);
// One condition, a text without "&".
FilterPredicate _compile_condition(std::string_view expr);
// The number that Python's float() reads from the text, or nothing.
std::optional<double> _as_number(std::string_view s);

extern const char* const _FILTER_TOOLTIP;

// The viewer's column header: one filter box under each heading, kept on its column through
// resizes and sideways scrolling, every edit reported as filtersChanged.
class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int _PAD = 4;

    // Also the header's parent; the caller installs it with setHorizontalHeader.
    explicit FilterHeader(QTableWidget* table);

    // The boxes in logical column order.
    const std::vector<QLineEdit*>& editors() const { return _editors; }
    // Keeps the existing boxes, drops surplus ones from the end, appends new empty ones.
    void set_editor_count(int count, QObject* event_filter = nullptr);
    int _editor_height() const;

    QSize sizeHint() const override;
    void updateGeometries() override;
    void _adjust_positions();

signals:
    void filtersChanged();

private:
    std::vector<QLineEdit*> _editors;
};

// What one data log has recorded: "Logged At" and the tag columns, newest first, filtered per
// column, at most _DISPLAY_LIMIT rows on screen; copy and CSV export of every match. Not modal.
// The record is looked up by id in the live list on each use, so a deleted log reads as none.
class DataLogViewerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int _DISPLAY_LIMIT = 1000;

    DataLogViewerDialog(const Json& data_logging_configs, long long data_log_id, std::string db_path,
                        QWidget* parent = nullptr);

    void refresh();

    LogicPrompts prompts = LogicPrompts::standard();
    // The Save dialog; the touch variant unless a test replaces it.
    std::function<QString(QWidget*, const QString& caption, const QString& name, const QString& filter, bool keyboard,
                          QFileDialog::Options options)>
        save_file;
    std::function<std::pair<QString, bool>(QWidget*, const QString& title, const QString& text)> keyboard_text;

    std::vector<std::string> _cols;
    data_logger::RowColumns _all_rows;
    std::vector<std::size_t> _filtered;  // indexes into _all_rows, newest first
    bool _kb_enabled = false;
    QLabel* _lbl_count = nullptr;
    QTableWidget* _table = nullptr;
    FilterHeader* _header = nullptr;
    QTimer* _filter_timer = nullptr;
    QPushButton* _btn_export = nullptr;

    void _set_columns(const std::vector<std::string>& cols);
    void _schedule_filter();
    void _apply_filter();
    void _show_rows();
    void _clear_filters();
    void _copy_selection();
    void _export_csv();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    const Json& _configs;
    long long _id;
    std::string _db_path;
    Json _descriptions() const;
    void _guarded(const std::function<void()>& action);
};
}  // namespace velquor
