#include "hmi/runtime/data_log_viewer_dialog.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>

#include "core/py_text.h"
#include "core/tag_value.h"

namespace velquor {
namespace {

// The text in lower case, written into `buf`: ASCII directly (most cells are numbers, stamps
// and plain words), other text by Python's full mapping. Bytes that are no UTF-8 text are
// lowered as ASCII, since a filter never fails.
std::string_view lowered(std::string_view text, std::string& buf) {
    buf.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            try {
                buf = py_lower(text);
            } catch (const Utf8Error&) {
                buf = lower_ascii(text);
            }
            return buf;
        }
        buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return buf;
}

std::string lower_text(std::string_view text) {
    std::string buf;
    lowered(text, buf);
    return buf;
}

std::string_view strip(std::string_view text) {
    try {
        return py_strip(text);
    } catch (const Utf8Error&) {
        return strip_ascii(text);
    }
}

enum class Op { ge, le, gt, lt };

// Operators that a condition starts with, longest first so ">=5" never reads as ">" "=5".
constexpr std::pair<std::string_view, Op> OPERATORS[] = {{">=", Op::ge}, {"<=", Op::le}, {">", Op::gt}, {"<", Op::lt}};

// Doubles by IEEE rules (a NaN makes every comparison false); texts by code point, which is
// the byte order of UTF-8.
template <typename T> bool holds(Op op, const T& a, const T& b) {
    switch (op) {
    case Op::ge: return a >= b;
    case Op::le: return a <= b;
    case Op::gt: return a > b;
    case Op::lt: return a < b;
    }
    return false;
}

}  // namespace

std::optional<double> _as_number(std::string_view s) { return float_from_text(s); }

FilterPredicate _compile_condition(std::string_view expr) {
    const std::string_view text = strip(expr);
    for (const auto& [mark, op] : OPERATORS) {
        if (!text.starts_with(mark)) continue;
        const std::string_view operand = strip(text.substr(mark.size()));
        return [op = op, rhs_num = _as_number(operand), rhs_low = lower_text(operand),
                buf = std::string()](std::string_view cell) mutable {
            if (rhs_num)
                if (const auto n = _as_number(cell)) return holds(op, *n, *rhs_num);
            if (cell.empty()) return false;
            return holds(op, lowered(cell, buf), std::string_view(rhs_low));
        };
    }
    if (text.starts_with('=')) {
        const std::string_view operand = strip(text.substr(1));
        return [rhs_num = _as_number(operand), rhs_low = lower_text(operand),
                buf = std::string()](std::string_view cell) mutable {
            if (rhs_num)
                if (const auto n = _as_number(cell)) return *n == *rhs_num;
            return lowered(cell, buf) == rhs_low;
        };
    }
    if (text.starts_with('!')) {
        return [needle = lower_text(strip(text.substr(1))), buf = std::string()](std::string_view cell) mutable {
            return lowered(cell, buf).find(needle) == std::string_view::npos;
        };
    }
    return [needle = lower_text(text), buf = std::string()](std::string_view cell) mutable {
        return lowered(cell, buf).find(needle) != std::string_view::npos;
    };
}

std::optional<FilterPredicate> _compile_filter(std::string_view text) {
    std::vector<FilterPredicate> conditions;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = strip(text.substr(start, end - start));
        if (!piece.empty()) conditions.push_back(_compile_condition(piece));
        start = end + 1;
    }
    if (conditions.empty()) return std::nullopt;
    if (conditions.size() == 1) return std::move(conditions.front());
    return [conditions = std::move(conditions)](std::string_view cell) {
        for (const auto& condition : conditions)
            if (!condition(cell)) return false;
        return true;
    };
}

const char* const _FILTER_TOOLTIP =
    "Filter this column:\n"
    "  text   contains (case-insensitive)\n"
    "  =text  equals exactly\n"
    "  !text  does not contain\n"
    "  >5  >=5  <5  <=5   compare (numbers, or text e.g. dates)\n"
    "  >=10 & <20   combine conditions";

FilterHeader::FilterHeader(QTableWidget* table) : QHeaderView(Qt::Horizontal, table) {
    setSectionsClickable(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, [this] { _adjust_positions(); });
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { _adjust_positions(); });
}

void FilterHeader::set_editor_count(int count, QObject* event_filter) {
    if (static_cast<int>(_editors.size()) == count) return;
    while (static_cast<int>(_editors.size()) > std::max(count, 0)) {
        _editors.back()->deleteLater();
        _editors.pop_back();
    }
    while (static_cast<int>(_editors.size()) < count) {
        auto* box = new QLineEdit(this);
        box->setPlaceholderText("filter…");
        box->setToolTip(_FILTER_TOOLTIP);
        box->setClearButtonEnabled(true);
        box->setStyleSheet("background:#ffffff; padding:1px 3px; border:1px solid #b8c2d6;");
        connect(box, &QLineEdit::textChanged, this, [this] { emit filtersChanged(); });
        if (event_filter) box->installEventFilter(event_filter);
        box->show();
        _editors.push_back(box);
    }
    updateGeometries();
}

int FilterHeader::_editor_height() const { return _editors.empty() ? 0 : _editors.front()->sizeHint().height(); }

QSize FilterHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    if (!_editors.empty()) s.setHeight(s.height() + _editor_height() + _PAD);
    return s;
}

void FilterHeader::updateGeometries() {
    // The headings paint in the viewport; the strip below it holds the boxes.
    setViewportMargins(0, 0, 0, _editors.empty() ? 0 : _editor_height() + _PAD);
    QHeaderView::updateGeometries();
    _adjust_positions();
}

void FilterHeader::_adjust_positions() {
    const int y = viewport()->geometry().bottom() + 1 + _PAD / 2;
    const int h = _editor_height();
    for (int i = 0; i < static_cast<int>(_editors.size()); ++i) {
        QLineEdit* box = _editors[static_cast<std::size_t>(i)];
        if (isSectionHidden(i)) {
            box->hide();
            continue;
        }
        box->setGeometry(sectionViewportPosition(i) + 1, y, std::max(0, sectionSize(i) - 2), h);
        box->show();
    }
}

}  // namespace velquor
