/*
 * Shows the project's contents as a tree of seven categories and turns double-clicks and
 * context-menu choices into signals. refresh() rebuilds the whole tree from the JSON lists it is
 * given and keeps no reference to them. Each item carries a two-part record, its kind and its id,
 * and the two mouse handlers work from that record alone. The panel changes nothing in the project
 * itself: whoever handles a signal does the work and then calls refresh() to show the result.
 */
#include "hmi/panels/project_explorer.h"

#include <array>
#include <cstdint>
#include <limits>

#include <QAction>
#include <QMenu>
#include <QMetaMethod>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/py_number.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

Logger& explorer_log() { return get_logger("project_explorer"); }

// Describes one top-level node and its entries. The kind is stored in each entry's item and
// compared again in _on_item_double_clicked, so a new kind needs a branch there too.
struct Category {
    // Ends with an open bracket; refresh() appends the count and the closing one, so three dialogs
    // read "Dialogs (3)".
    const char* prefix;
    const char* key;  // the addable category's key, or nullptr
    const char* kind;
    const char* fallback_label;  // nullptr: "Screen " and the position plus one
    const char* id_key;          // nullptr: the position in the list
};

// The order must match the lists and nodes arrays in refresh(), because one index is used for all
// three.
constexpr std::array<Category, 7> CATEGORIES{{
    {"Screens (", nullptr, "screen", nullptr, nullptr},
    {"Dialogs (", nullptr, "dialog", "Dialog", "dialog_id"},
    {"Master Templates (", nullptr, "master", "Master", "master_id"},
    {"Logic Editor Programs (", "routine", "routine", "Routine", "routine_id"},
    {"Sequence Designer Sequences (", "sequence", "sequence", "Sequence", "sequence_id"},
    {"Ladder Designer Routines (", "ladder", "ladder", "Ladder", "ladder_id"},
    {"Project Function Blocks (", "function_block", "function_block", "FB", "fb_id"},
}};

struct Addable {
    const char* key;
    const char* display_name;
    // The signal is held as a member pointer, so the context menu can both ask whether anyone is
    // connected to it and emit it without a branch for each category.
    void (ProjectExplorerPanel::*signal)();
};

// The keys must equal the key column of CATEGORIES. Screens, dialogs and masters have no key there
// and so get no Add menu.
constexpr std::array<Addable, 4> ADDABLE_CATEGORIES{{
    {"routine", "Logic Routine", &ProjectExplorerPanel::routine_add_requested},
    {"sequence", "Sequence", &ProjectExplorerPanel::sequence_add_requested},
    {"ladder", "Ladder Routine", &ProjectExplorerPanel::ladder_add_requested},
    {"function_block", "Function Block", &ProjectExplorerPanel::function_block_add_requested},
}};

// Returns a reference, either to the argument or to a static empty array, so the argument has to
// outlive its use. Anything that is not an array counts as an empty list.
const Json& list_or_empty(const Json& list) {
    static const Json empty = Json::array();
    return list.is_array() ? list : empty;
}

// The entry's integer id, or a null variant when the key is missing or holds no integer that the
// activation signals can carry.
QVariant entry_id(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    if (it == entry.end()) return {};
    // Tested first because is_number_integer() is true for unsigned values too. One above
    // 9223372036854775807 does not fit a qint64 and would turn negative in the cast, so it gives
    // no id.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return {};
        return QVariant::fromValue(static_cast<qint64>(v));
    }
    if (it->is_number_integer()) return QVariant::fromValue(static_cast<qint64>(it->get<std::int64_t>()));
    // Text and fractional numbers end here: an id stored as "7" or 7.0 is listed in the tree but
    // cannot be opened.
    return {};
}

// The label of an entry with a `name` key is that value whatever it holds; a text shown as a
// stored name is, so that an override in it cannot show it as another name.
QString entry_label(const Json& entry, const QString& fallback) {
    if (!entry.is_object()) return fallback;
    const auto it = entry.find("name");
    if (it == entry.end()) return fallback;
    if (it->is_string()) return shown_name(it->get<std::string>());
    // Other values as Python prints them, the way the project's files were written.
    if (it->is_null()) return QStringLiteral("None");
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (it->is_number_float()) return to_qstring(py_float_repr(it->get<double>()));
    // Whole numbers, lists and objects are shown as their JSON text, so a name of 12 reads "12".
    return to_qstring(it->dump());
}

}  // namespace

// The tree widget and its two connections are made once; refresh() only replaces the items inside
// it.
ProjectExplorerPanel::ProjectExplorerPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _tree = new QTreeWidget;
    _tree->setHeaderHidden(true);
    _tree->setColumnCount(1);
    _tree->setStyleSheet(QStringLiteral(
        "QTreeWidget { background:#ffffff; border:none; color:#1e2d4a; font-size:9pt; } "
        "QTreeWidget::item { padding:3px 2px; } "
        "QTreeWidget::item:selected { background:#2563ab; color:#ffffff; }"));
    connect(_tree, &QTreeWidget::itemDoubleClicked, this, &ProjectExplorerPanel::_on_item_double_clicked);
    _tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_tree, &QWidget::customContextMenuRequested, this, &ProjectExplorerPanel::_on_context_menu);
    layout->addWidget(_tree);
}

void ProjectExplorerPanel::refresh(const Json& screens, const Json& dialogs, const Json& masters, int current_screen,
                                   const Json& routines, const Json& sequences, const Json& ladder_routines,
                                   const Json& function_blocks) {
    const std::array<const Json*, 7> lists{&list_or_empty(screens),  &list_or_empty(dialogs),
                                           &list_or_empty(masters),  &list_or_empty(routines),
                                           &list_or_empty(sequences), &list_or_empty(ladder_routines),
                                           &list_or_empty(function_blocks)};
    // Addresses of the node members, so that one loop can read the old nodes and later store the
    // new ones in the same places.
    const std::array<QTreeWidgetItem**, 7> nodes{&_screens_node,   &_dialogs_node, &_masters_node, &_routines_node,
                                                 &_sequences_node, &_ladder_node,  &_fb_node};
    std::array<bool, 7> expanded{};
    // Must be read before clear(), which deletes the items these members point to. On the first
    // call the members are null and every category starts expanded.
    for (std::size_t c = 0; c < nodes.size(); ++c) expanded[c] = *nodes[c] ? (*nodes[c])->isExpanded() : true;

    _tree->clear();
    for (std::size_t c = 0; c < CATEGORIES.size(); ++c) {
        const Category& cat = CATEGORIES[c];
        const Json& list = *lists[c];
        auto* node = new QTreeWidgetItem(
            QStringList{QString::fromUtf8(cat.prefix) + QString::number(list.size()) + QStringLiteral(")")});
        // A category's record holds the word "category" and its add key, or a null value when
        // nothing can be added.
        node->setData(0, Qt::UserRole,
                      QVariantList{QStringLiteral("category"), cat.key ? QVariant(QString::fromUtf8(cat.key)) : QVariant()});
        _tree->addTopLevelItem(node);
        *nodes[c] = node;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& entry = list[i];
            const int pos = static_cast<int>(i);
            const QString fallback = cat.fallback_label ? QString::fromUtf8(cat.fallback_label)
                                                        : QStringLiteral("Screen ") + QString::number(pos + 1);
            auto* item = new QTreeWidgetItem(QStringList{entry_label(entry, fallback)});
            // Screens are identified by their position, the other kinds by their stored id. The
            // first screen gets ("screen", 0) and a dialog with dialog_id 12 gets ("dialog", 12).
            const QVariant id = cat.id_key ? entry_id(entry, cat.id_key) : QVariant(pos);
            item->setData(0, Qt::UserRole, QVariantList{QString::fromUtf8(cat.kind), id});
            // Only screens lack an id key, so only a screen can be bold. A current_screen outside
            // the list marks none.
            if (!cat.id_key && pos == current_screen) {
                QFont f = item->font(0);
                f.setBold(true);
                item->setFont(0, f);
            }
            node->addChild(item);
        }
    }
    // An item's expanded state takes effect only once it is in a tree, so it is restored after the
    // nodes have been added.
    for (std::size_t c = 0; c < nodes.size(); ++c) (*nodes[c])->setExpanded(expanded[c]);
}

// Sends the entry's id out through the signal for its kind. Items without a two-part record are
// ignored, and so are category rows, whose double-click is left to the tree.
void ProjectExplorerPanel::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    const QVariantList data = item->data(0, Qt::UserRole).toList();
    if (data.size() != 2) return;
    const QString kind = data[0].toString();
    const QVariant& id = data[1];
    if (kind == QLatin1String("category")) return;
    if (id.isNull()) {
        // Emitting 0 would open whatever entry has id 0.
        explorer_log().debug("double-click on a {} entry without an id ignored", to_std(kind));
        return;
    }
    // A screen's id is a list position and fits an int; the other kinds carry 64-bit stored ids.
    if (kind == QLatin1String("screen"))
        emit screen_activated(id.toInt());
    else if (kind == QLatin1String("dialog"))
        emit dialog_activated(id.toLongLong());
    else if (kind == QLatin1String("master"))
        emit master_activated(id.toLongLong());
    else if (kind == QLatin1String("routine"))
        emit routine_activated(id.toLongLong());
    else if (kind == QLatin1String("sequence"))
        emit sequence_activated(id.toLongLong());
    else if (kind == QLatin1String("ladder"))
        emit ladder_activated(id.toLongLong());
    else if (kind == QLatin1String("function_block"))
        emit function_block_activated(id.toLongLong());
}

// Offers a menu only on a category heading whose key is in ADDABLE_CATEGORIES; entries and empty
// space get none.
void ProjectExplorerPanel::_on_context_menu(const QPoint& pos) {
    QTreeWidgetItem* item = _tree->itemAt(pos);
    if (!item) return;
    const QVariantList data = item->data(0, Qt::UserRole).toList();
    if (data.size() != 2 || data[0].toString() != QLatin1String("category")) return;
    // A null key becomes an empty string, which equals none of the addable keys.
    const QString key = data[1].toString();
    const Addable* addable = nullptr;
    for (const Addable& a : ADDABLE_CATEGORIES)
        if (key == QLatin1String(a.key)) addable = &a;
    if (!addable) return;

    QMenu menu(_tree);
    QAction* add = menu.addAction(QStringLiteral("Add New ") + QString::fromUtf8(addable->display_name) +
                                  QString::fromUtf8("\u2026"));
    // With no handler connected the entry is shown greyed out, so it cannot be chosen without
    // effect.
    add->setEnabled(isSignalConnected(QMetaMethod::fromSignal(addable->signal)));
    // exec() returns null when the menu is dismissed, so nothing is emitted then. The handler may
    // rebuild the tree at once: item is not used after this point, and addable points into a
    // constant table.
    if (menu.exec(_tree->viewport()->mapToGlobal(pos)) == add) emit(this->*addable->signal)();
}

}  // namespace velquor
