#pragma once
// The two UDT dialogs of the tag list: the member table editor of one type and the types manager
// over the project's type list. Both edit the caller's live list in place and find their record
// by its position in that list, never by a reference taken before the list grew. Every box and
// nested dialog goes through `prompts`, so a test can answer them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/json.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tags/editor_hooks.h"

class QLabel;
class QLineEdit;
class QTableWidget;

namespace velquor {

class FormDraft;

inline constexpr const char* UDT_SS = "background:#f5f6fa; color:#1e2d4a;";
inline constexpr const char* UDT_BTN_SS =
    "QPushButton { background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:4px 10px; }";
inline constexpr const char* UDT_OK_SS =
    "QPushButton { background:#2563ab; color:white; padding:4px 14px; border-radius:4px; }";
// The most elements one array member may have, as the engine allows per declaration.
inline constexpr int UDT_MAX_ARRAY_DIM = 1'000'000;

class UdtMemberEditorDialog : public QDialog {
public:
    // Edits udt_defs[index]; the list must not change while the dialog runs.
    UdtMemberEditorDialog(Json& udt_defs, std::size_t index, QWidget* parent = nullptr,
                          LogicPrompts prompts = LogicPrompts::standard());

    struct Row {
        logic::UdtMemberRow member;
        std::string orig;        // the member's name when the dialog opened; empty for a new one
        int shown_dim = 1;       // the Array Dim cell as the last rebuild showed it
    };

    void _load_from_source(const std::string& source);
    std::vector<std::string> _type_choices() const;
    void _rebuild_table();
    void _collect();
    std::optional<int> _selected() const;
    void _add_row();
    void _remove_row();
    void _move_row(int delta);
    void _edit_as_text();
    void _error(const std::string& message);
    // `keeping`: asks nothing and keeps what passes (see the definition).
    void _save(bool keeping = false);

    Json& _def() { return _udt_defs[_index]; }
    const Json& _def() const { return _udt_defs[_index]; }

    // A section of the project: it never moves; the record is found again by its index at each use.
    Json& _udt_defs;
    std::size_t _index;
    QLineEdit* _e_name = nullptr;
    QTableWidget* _table = nullptr;
    QLabel* _lbl_status = nullptr;
    std::vector<Row> _rows;
    std::set<std::string> _original_names;
    Json member_renames = Json::object();  // old member -> new member, after a Save
    LogicPrompts prompts;
    // The table's draft, and the "Edit as Text…" form's while it is open: whichever is kept first
    // keeps the other, the text taken into the table before the table is kept.
    QPointer<FormDraft> _draft, _text_draft;
};

class UdtTypesManagerDialog : public QDialog {
public:
    using FindReferences = std::function<TagReferenceMap(const std::vector<std::string>& names)>;
    UdtTypesManagerDialog(Json& udt_defs, Json& tags, QWidget* parent = nullptr, FindReferences find_references = nullptr,
                          LogicPrompts prompts = LogicPrompts::standard());

    void _refresh(const std::string& select_name = {});
    std::optional<int> _selected() const;
    void _add();
    void _edit();
    bool _removal_allowed(const Json& before_defs, const std::string& old_name, const std::string& new_name,
                          const Json& editor_renames);
    void _rename_references(const std::string& old_name, const std::string& new_name);
    void _delete();

    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _udt_defs;
    Json& _tags;
    FindReferences _find_references;
    QTableWidget* _table = nullptr;
    Json renamed = Json::object();         // name when first renamed -> current name
    Json member_renames = Json::object();  // current type name -> {first member name -> current name}
    std::set<std::string> edited;          // current names of types whose record changed
    LogicPrompts prompts;
};

}  // namespace velquor
