#pragma once
// The tag dock: lists the project's tags (tag rows, and one group row per UDT instance) with
// their live values, filters them, and adds, edits, resizes, copies, pastes, deletes and renames
// them. It holds the project's one tag list by reference and changes it in place; after every
// change it rebuilds its tree with the filter text and emits tags_changed. The tree is a view
// over a model of the list (TagListModel), which builds no widget item per row. Whatever needs the
// rest of the project (references, the rename cascade, the UDT definitions) reaches it through
// hooks the main window installs.
//
// Methods are spread over files by area: tag_browser_panel.cpp (construction, tree, filter, live
// values, context menu), tag_browser_panel_dialog.cpp (the Add/Edit Tag dialog),
// tag_browser_panel_ops.cpp (arrays, the programmatic operations, delete, copy and paste) and
// tag_browser_panel_udt.cpp (UDT instances).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QModelIndexList>
#include <QWidget>

#include "core/json.h"
#include "hmi/panels/tag_list_model.h"
#include "hmi/tags/cross_reference_view.h"
#include "hmi/tags/editor_hooks.h"

class QLineEdit;
class QModelIndex;
class QPushButton;
class QTreeView;

namespace velquor {

// Index -> position in the tag list of the records named base "[" index "]" (a later record with
// the same index wins; "A[01]" counts as index 1).
std::map<std::int64_t, std::size_t> _array_siblings(const Json& tags, const std::string& base);
// Splits "base[index]" (the base taking as much as it can); nullopt for any other name.
std::optional<std::pair<std::string, std::int64_t>> _array_element(const std::string& name);
// base + "_Copy", else base + "_Copy2", "_Copy3", ...; "Tag" stands in for an empty base.
std::string _unique_tag_name(const std::string& base_name, const std::set<std::string>& existing_names);

class TagBrowserPanel : public QWidget {
    Q_OBJECT
public:
    using ReferenceFinder = std::function<TagReferenceMap(const std::vector<std::string>& names)>;
    using CrossReferenceFinder = std::function<Json(const std::string& tag_name)>;
    using RenameCascade = std::function<void(const std::string& old_name, const std::string& new_name)>;
    using RenameCascadeBatch = std::function<void(const TagRenamePairs& renames)>;
    using UdtSource = std::function<Json&()>;
    using UdtRenameHook = std::function<std::vector<std::string>(const Json& type_renames, const Json& member_renames)>;

    explicit TagBrowserPanel(QWidget* parent = nullptr);

    // ---- Called by the main window --------------------------------------------------------------
    // Adopts that very list (no copy) and rebuilds with the current filter text; emits nothing.
    // The list must outlive the panel or be replaced by another set_tags first.
    void set_tags(Json& tags);
    // Rebuilds from the list the panel holds (after the list was replaced in place as a whole).
    void reload() { _refresh(_search_text()); }
    void update_value(const std::string& tag_name, const Json& value);
    void set_reference_finder(ReferenceFinder finder) { _find_references = std::move(finder); }
    void set_cross_reference_finder(CrossReferenceFinder find_fn, CrossReferenceJump jump_fn) {
        _find_cross_references = std::move(find_fn);
        _jump_to_cross_reference = std::move(jump_fn);
    }
    void set_udt_source(UdtSource udt_source) { _udt_source = std::move(udt_source); }
    void set_udt_rename_hook(UdtRenameHook hook) { _udt_rename_hook = std::move(hook); }
    void set_rename_cascade(RenameCascade cascade_fn, RenameCascadeBatch batch_fn) {
        _rename_cascade = std::move(cascade_fn);
        _rename_cascade_batch = std::move(batch_fn);
    }
    const Json& tags() const { return *_tags; }

    // ---- Programmatic operations (the editor hooks forward to these; they never ask) -------------
    std::vector<std::string> add_tags(const Json& entries);
    // Bit tags of a removed word go with it: they would otherwise read and write through a
    // source that no longer exists. Every removed record counts.
    int remove_tags(const std::vector<std::string>& names);
    // A renamed word takes its bit tags along (their bit_of_tag follows the new name).
    int rename_tags(const TagRenamePairs& mapping);
    bool set_initial_value(const std::string& name, const Json& value);

    // ---- UDT instances --------------------------------------------------------------------------
    // The project's UDT definition list, or an empty list of the panel's own without a source.
    Json& _udt_defs();
    bool _open_udt_types();
    std::vector<std::string> apply_udt_tag_renames(const Json& type_renames, const Json& member_renames);
    void _rename_udt_instance(const std::string& instance);
    // The rename cascade over many names: the batch hook when set, else the single one per pair.
    void _cascade(const TagRenamePairs& renames);

    // ---- Internals the panel's files share (public for the tests) -------------------------------
    void _refresh(const QString& filt);
    QString _search_text() const;
    void _show_tag_dialog(std::optional<std::size_t> existing);
    bool _resize_array(const std::string& base, std::int64_t old_dim, std::int64_t new_dim,
                       const std::string& data_type, std::size_t* keep_index = nullptr);
    void _on_add_tag() { _show_tag_dialog(std::nullopt); }
    void _on_tag_double_clicked(const QModelIndex& item, int column);
    void _on_tree_context_menu(const QPoint& pos);
    void _open_cross_reference(const std::string& tag_name);
    void _on_selection_changed();
    void _on_filter(const QString& text) { _refresh(text); }
    // A row is an index of the tree's model; an invalid index is no row.
    static bool _is_instance_item(const QModelIndex& item);
    std::string _udt_instance_of_item(const QModelIndex& item) const;
    std::vector<std::string> _tag_names_for_items(const QModelIndexList& items) const;
    // The rows selected in the tree (column 0), in the order the selection was made.
    QModelIndexList _selected_rows() const;
    void _on_delete_tag();
    void _on_copy_tags();
    void _on_paste_tags();
    void _select_tags_by_name(const std::set<std::string>& names);
    // The first record with that name, as a position in the list.
    std::optional<std::size_t> _find_tag(const std::string& name) const;
    // The panel's rule after every change it makes: rebuild with the filter text, then notify.
    void _change_notice();
    // The same after records were appended from `first` on: only their rows are added, as a
    // rebuild would place them, so a few new tags cost no rebuild of a large project's tree.
    void _append_notice(std::size_t first);
    // New groups open while a filter is typed, or when the user left that instance open.
    void _open_groups(const std::vector<QModelIndex>& made, const std::string& needle);
    // The tag row of that name (the later of several records of one name), or an invalid index.
    QModelIndex _item_for(const std::string& name) const;

    // The project's tag list (a member of the main window's state) or `_own_tags`: it never moves.
    Json* _tags;
    Json _own_tags = Json::array();
    // The rows of the last rebuild; it also maps each shown tag's name to its row.
    TagListModel* _model = nullptr;
    Json _clipboard = Json::array();
    ReferenceFinder _find_references;
    CrossReferenceFinder _find_cross_references;
    CrossReferenceJump _jump_to_cross_reference;
    RenameCascade _rename_cascade;
    UdtSource _udt_source;
    UdtRenameHook _udt_rename_hook;
    RenameCascadeBatch _rename_cascade_batch;
    std::set<std::string> _expanded_udt;
    Json _no_udt_defs = Json::array();

    QLineEdit* _search = nullptr;
    QTreeView* _tree = nullptr;
    QPushButton* _btn_add = nullptr;
    QPushButton* _btn_copy = nullptr;
    QPushButton* _btn_paste = nullptr;
    QPushButton* _btn_delete = nullptr;

signals:
    void tags_changed();
    // Something the user should know that no box may say (a close or a signal is under way).
    void status_message(const QString& text);
};

}  // namespace velquor
