/*
 * Carries an edit of one data type through to what refers to it. The manager opens an editor on a
 * record, and after_edit then compares the old and new record to find a changed type name and
 * members that look renamed. The user confirms the member guess, the other type definitions are
 * rewritten, and the hook takes both rename maps to the rest of the project and returns lines to
 * report. The rename tools and the hook are optional, and a step whose function is empty is
 * skipped.
 */
#include "hmi/logic_ui/udt_manager.h"

#include "logic/st/st_parser.h"
#include "logic/model/udt_editor_renames.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Source text for a new type, numbered by its id: id 3 gives "TYPE Type3 : STRUCT" with the single
// member Member1 : BOOL.
std::string udt_template(long long id) {
    const std::string n = std::to_string(id);
    return "TYPE Type" + n + " : STRUCT\n  Member1 : BOOL;\nEND_STRUCT END_TYPE";
}

const DefinitionKind UDT_KIND{"udt_id",
                              "Type",
                              "Logic Data Types",
                              "+ Add Type",
                              "Edit Data Type",
                              "Select exactly one data type to edit.",
                              "Delete Data Type",
                              "Delete the selected data type?",
                              &udt_template};


}  // namespace

UdtRenameTools udt_type_layer_rename_tools() {
    UdtRenameTools tools;
    tools.detect_member_renames = &logic::detect_member_renames;
    tools.rename_type_in_udts = [](Json& defs, const std::string& old_name, const std::string& new_name) {
        return logic::rename_type_in_udts(defs, old_name, new_name);
    };
    return tools;
}

// The callback given to the base dialog reads a type's name out of its source text by parsing it.
LogicUdtEditorDialog::LogicUdtEditorDialog(Json& udt_def, QWidget* parent)
    : LogicSourceEditorDialog(udt_def, QStringLiteral("Data Type \u2014 "),
                              [](const std::string& text) { return logic::parse_udt(text).name; }, parent) {
    resize(560, 420);
}

LogicUdtManagerDialog::LogicUdtManagerDialog(Json& udt_defs, QWidget* parent, UdtRenamedHook udt_renamed,
                                             UdtRenameTools tools)
    : LogicDefinitionManagerDialog(udt_defs, UDT_KIND, parent), _udt_renamed(std::move(udt_renamed)),
      _tools(std::move(tools)) {}

LogicSourceEditorDialog* LogicUdtManagerDialog::make_editor(Json& record) { return new LogicUdtEditorDialog(record, this); }

void LogicUdtManagerDialog::after_edit(const Json& old_def, const Json& new_def) {
    const std::string old_name = json_text(old_def, "name");
    const std::string new_name = json_text(new_def, "name");
    const std::string old_source = json_text(old_def, "source");
    const std::string new_source = json_text(new_def, "source");
    Json type_change = Json::object();
    // A record that had no name before cannot be referred to by one, so naming it for the first
    // time is not a rename.
    if (!old_name.empty() && old_name != new_name) type_change[old_name] = new_name;
    Json members = Json::object();
    // The guess needs both versions of the source, so it is made only when the text differs;
    // otherwise members stays an empty object and no question is asked.
    if (old_source != new_source && _tools.detect_member_renames) members = _tools.detect_member_renames(old_source, new_source);
    if (!members.empty()) {
        QString text = QStringLiteral("These elements look renamed:\n\n");
        for (auto it = members.begin(); it != members.end(); ++it)
            text += QStringLiteral("    ") + shown_name(it.key()) + QStringLiteral(" \u2192 ") +
                    shown_name(it.value().is_string() ? it.value().get<std::string>() : it.value().dump()) +
                    QStringLiteral("\n");
        text += QStringLiteral("\nRename them everywhere they are used (tags, screens, routines)?\n"
                               "Choose No if they are really new elements.");
        // Declining clears only the member guess. A changed type name is not part of the question
        // and still goes on below.
        if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Rename Elements"), text, QString(), QString()))
            members = Json::object();
    }
    if (type_change.empty() && members.empty()) return;
    // The definitions are rewritten before the hook is called, so the hook runs when they already
    // use the new type name.
    if (!type_change.empty() && _tools.rename_type_in_udts) _tools.rename_type_in_udts(_defs, old_name, new_name);
    // Set even when no hook is present, and never set back to false here.
    renamed_any = true;
    if (!_udt_renamed) return;
    Json member_renames = Json::object();
    // Members are filed under the new type name, since the type rename is already in force.
    // Renaming Motor to Pump and its member Run to Start gives {"Motor": "Pump"} and {"Pump":
    // {"Run": "Start"}}.
    if (!members.empty()) member_renames[new_name] = members;
    const std::vector<std::string> lines = _udt_renamed(type_change, member_renames);
    if (lines.empty()) return;
    QStringList out;
    for (const std::string& l : lines) out << to_qstring(l);
    prompts.message(this, QMessageBox::Information, QStringLiteral("Renamed"), out.join(QLatin1Char('\n')));
}

}  // namespace velquor
