#pragma once
// The project tree: screens, popup dialogs, master templates, logic routines, sequences, ladder
// routines and project function blocks, for quick navigation while a project is designed.
//
// It owns none of these lists: the owner calls refresh with them after any change, and the panel
// reports double-clicks and "Add New …" requests as signals. Screens are named by their position
// in the list of the last refresh, every other item by its integer id. An item whose id key is
// missing or not an integer is shown but does nothing on double-click. An "Add New …" entry whose
// signal has no receiver (a kind the host cannot create yet) is shown disabled.
#include <QTreeWidget>
#include <QWidget>

#include "core/json.h"

class QTreeWidgetItem;

namespace velquor {

class ProjectExplorerPanel : public QWidget {
    Q_OBJECT

public:
    explicit ProjectExplorerPanel(QWidget* parent = nullptr);

    // Rebuilds the tree. A null list counts as empty; the seven categories keep their expanded
    // state (a category seen for the first time is expanded). The screen at current_screen is
    // shown bold.
    void refresh(const Json& screens, const Json& dialogs, const Json& masters, int current_screen,
                 const Json& routines = Json(), const Json& sequences = Json(), const Json& ladder_routines = Json(),
                 const Json& function_blocks = Json());

    // Read by the tests; the tree owns the items and each refresh replaces them.
    QTreeWidget* _tree = nullptr;
    QTreeWidgetItem* _screens_node = nullptr;
    QTreeWidgetItem* _dialogs_node = nullptr;
    QTreeWidgetItem* _masters_node = nullptr;
    QTreeWidgetItem* _routines_node = nullptr;
    QTreeWidgetItem* _sequences_node = nullptr;
    QTreeWidgetItem* _ladder_node = nullptr;
    QTreeWidgetItem* _fb_node = nullptr;

    void _on_item_double_clicked(QTreeWidgetItem* item, int column);
    // pos in the coordinates of the tree's viewport.
    void _on_context_menu(const QPoint& pos);

signals:
    void screen_activated(int index);
    void dialog_activated(qint64 dialog_id);
    void master_activated(qint64 master_id);
    void routine_activated(qint64 routine_id);
    void sequence_activated(qint64 sequence_id);
    void ladder_activated(qint64 ladder_id);
    void function_block_activated(qint64 fb_id);
    void routine_add_requested();
    void sequence_add_requested();
    void ladder_add_requested();
    void function_block_add_requested();
};

}  // namespace velquor
