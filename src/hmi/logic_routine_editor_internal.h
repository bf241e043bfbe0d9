#pragma once
// Pieces shared by the routine editor's source files only.
#include <QHeaderView>
#include <QTableWidget>
#include <vector>

namespace velquor::routine_editor_detail {

// Fills a table without re-measuring content-sized columns after every cell: section modes are
// set to Interactive and repaints stopped for the scope, then put back (also on an exception).
class BulkTableUpdate {
public:
    explicit BulkTableUpdate(QTableWidget* table) : _table(table) {
        QHeaderView* h = _table->horizontalHeader();
        for (int s = 0; s < h->count(); ++s) {
            _modes.push_back(h->sectionResizeMode(s));
            h->setSectionResizeMode(s, QHeaderView::Interactive);
        }
        _table->setUpdatesEnabled(false);
    }
    ~BulkTableUpdate() {
        QHeaderView* h = _table->horizontalHeader();
        for (int s = 0; s < static_cast<int>(_modes.size()) && s < h->count(); ++s) h->setSectionResizeMode(s, _modes[static_cast<std::size_t>(s)]);
        _table->setUpdatesEnabled(true);
    }
    BulkTableUpdate(const BulkTableUpdate&) = delete;
    BulkTableUpdate& operator=(const BulkTableUpdate&) = delete;

private:
    QTableWidget* _table;
    std::vector<QHeaderView::ResizeMode> _modes;
};

}  // namespace velquor::routine_editor_detail
