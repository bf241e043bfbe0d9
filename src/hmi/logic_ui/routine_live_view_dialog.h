#pragma once
// The read-only live view of one ST routine: its source, highlighted, beside its bindings with the
// bound tags' live values, refreshed on its own timer (it does not follow the logic scan). Its
// menus open a tag's cross reference; goto_line marks a referenced line.
#include <QPoint>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hmi/tools/hub_windows.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableWidget;
class QTimer;

namespace velquor {

class StHighlighter;

class RoutineLiveViewDialog : public RoutineLiveViewWindow {
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 500;

    // The view uses live_tag_value, find_tag_references, jump_to_tag_reference and tag_source
    // of the hooks; each one left empty switches its feature off. The title, header, source and
    // binding rows are read once, here.
    RoutineLiveViewDialog(RecordLocator routine, WindowHooks hooks, QWidget* parent = nullptr);

    void goto_line(int line) override;

    void _refresh_bindings();
    void _refresh_values();
    // The tag an ST word of the source refers to, by the routine's bindings as they are now;
    // empty for none.
    std::string _tag_for_word(const std::string& word) const;
    // The menus the context-menu requests open (positions in the editor's viewport and the
    // table's viewport); the table's is null when it would be empty. The caller owns them.
    QMenu* _make_editor_menu(const QPoint& pos);
    QMenu* _make_table_menu(const QPoint& pos);
    void _on_editor_context_menu(const QPoint& pos);
    void _on_table_context_menu(const QPoint& pos);
    void _open_cross_reference(const std::string& tag_name);

    std::vector<std::pair<std::string, std::string>> _binding_rows;  // (variable path, tag), sorted
    QLabel* _header = nullptr;
    QPlainTextEdit* _editor = nullptr;
    StHighlighter* _highlighter = nullptr;
    QTableWidget* _table = nullptr;
    QTimer* _timer = nullptr;

private:
    // The routine record now: the project's, else the copy taken at opening once it is gone.
    const Json& _routine_now() const;
    // Whether a cross-reference entry can be offered at all.
    bool _references_available() const;

    RecordLocator _locate;
    Json _opened;
    WindowHooks _hooks;
};

// The factory the main window opens routine live views through.
RoutineLiveViewWindow* open_routine_live_view(const RoutineLiveViewRequest& request);

}  // namespace velquor
