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

#include <QHeaderView>

class QLineEdit;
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

}  // namespace velquor
