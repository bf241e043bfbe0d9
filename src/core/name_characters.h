#pragma once
// Characters that make a name show as another one: controls (Unicode Cc), format characters (Cf:
// the bidirectional embeddings, overrides, isolates and marks, the zero-width spaces and joiners,
// the byte-order mark, the soft hyphen), the line and paragraph separators, and every other
// character drawn as nothing (Default_Ignorable_Code_Point: the variation selectors, the combining
// grapheme joiner, the Hangul fillers, the tag characters). "\u202eevil\u202cname"
// shows as "livename". A new tag name holding one is refused at every entry that takes one; a name
// already stored is shown with them made visible.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// Every place a new tag name comes in. Each calls check_tag_name_characters; the tests run one
// case per entry, so an entry added here without a case fails them.
enum class TagNameEntry {
    add_tag,          // the tag dialog's Add (and its bit split's new names)
    edit_tag,         // the tag dialog's Edit, which renames
    rename_instance,  // Rename UDT Instance
    new_tag_prompt,   // the tag browser's New Tag prompt
    panel_add_tags,   // tags that imports and generators add through the tag panel (sequence and
                      // ladder files, the ladder AI panel, generated tags)
    excel_import,     // the tags workbook import
    ai_builder,       // the AI project builder's add_tags and tag tables
    brief_builder,    // the machine brief's tag names
    device_tags,      // a device's byte-map fields and its imported tag list (L5X, CSV, XML)
    l5x_routine,      // the tags of an L5X ladder routine import
    routine_bundle,   // the new tags of a routine export file
    main_plc_import,  // the main PLC connection's imported tag list (L5X, S7, GX Works3, soft PLC)
    paste_tags,       // the tag panel's Paste, whose copies take new names
};
const std::vector<TagNameEntry>& tag_name_entries();
const char* tag_name_entry_title(TagNameEntry entry);

class NameCharacterError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Every place a new name of another kind comes in (a routine, a sequence, a group, a user, a
// connection, a device, a panel model, a master, a screen, a recipe, a data log, a report, a
// dialog, a byte-map field, a data type, a function block, a camera's taught program). Each
// refuses the name that check_name_characters refuses; the tests run one case per entry, so an
// entry added here without a case fails them.
enum class NameEntry {
    routine_editor,    // Add Routine's editor (and Edit's): the routine's Name field
    ladder_routine,    // the Ladder Manager's New Ladder Routine
    new_sequence,      // the Sequence Manager's New Sequence
    explorer_item,     // the project explorer's New Sequence and other new items
    import_name,       // the name asked for an imported routine or sequence whose name is taken
    sequence_import,   // the Sequence Manager's Import: the imported sequence's name
    add_group,         // User Management's + Add Group
    add_user,          // User Management's + Add User
    rename_user,       // User Management's Username cell
    sql_connection,    // SQL Connections' Add and Rename
    device_rename,     // Data Exchange's Rename Device
    device_name,       // Data Exchange's Name field
    panel_model,       // the panel-model manager's Save
    master_template,   // the master template manager's New Master Template
    rename_screen,     // the screen tab's Rename Screen
    screen_settings,   // Screen Settings' Name cells
    ladder_designer,   // the Ladder Designer's Name field
    auto_output,       // Auto Output's Routine Name, at Generate (and its Duplicate's name prompt)
    recipe_name,       // the recipe manager's Name cell
    data_log_name,     // the Data Logging manager's Name cell
    report_name,       // the report manager's Name cell (also the exported file's name)
    dialog_name,       // the dialog manager's Name cell
    byte_row_name,     // Data Exchange's Process and Configuration Bytes rows' Name
    data_type_name,    // the name a Data Type's source declares
    function_block_name,  // the name a Function Block's source declares
    teach_program,     // the camera Teach section's Rename Program
    teach_new_program,  // the Teach dialog's Program name, at Save
    sequence_step,     // the Sequence Designer's step Name field
    transfer_name,     // the Data Transfers' Name cell
    auto_alarms,       // Auto Alarms' Routine Name, at Generate & Save
    analog_scaling,    // Auto Analog Scaling's Routine Name, at Generate & Save
    auto_data_log,     // Auto Data Logging's Data Log Name, at Generate
    auto_settings_screen,  // Auto Settings Screen's Screen Name, at Generate
    step_popup,        // a step card's Action Settings popup: its Name field
    teach_region,      // the Teach dialog's region Name, at Add Region
};
const std::vector<NameEntry>& name_entries();
const char* name_entry_title(NameEntry entry);

// "U+202E RIGHT-TO-LEFT OVERRIDE" for the first such character of `text`, "U+0007 (a control
// character)" for one without a name here; nothing when there is none.
std::optional<std::string> hidden_character_in(std::string_view text);
// NameCharacterError "Tag name "<shown>" holds U+202E RIGHT-TO-LEFT OVERRIDE, which would show
// it as another name" (the name shown as visible_name gives it).
void check_tag_name_characters(std::string_view name);
// The same for a new name of another `kind` ("Routine", "Group"): "<kind> name "<shown>" holds …".
void check_name_characters(std::string_view kind, std::string_view name);
// The name with each such character written as its escape ("\u202e"), so that what shows is what
// is stored, and each backslash doubled so that no escape can be typed into a name to pass for
// one. Text without either comes back unchanged.
std::string visible_name(std::string_view name);
// What a whole text shown as visible_name writes it names: each "\\" a backslash and each
// "\uXXXX" or "\UXXXXXXXX" its character. A backslash that starts no such escape is kept as it is.
std::string name_from_shown(std::string_view shown);
// What a field that showed visible_name(stored) names once its text is `edited`: the run left as
// shown at its start and the one at its end (whole characters and escapes of the shown text)
// name the stored characters they showed; what was typed or changed between them is taken
// literally, as typed. A "2" typed after the shown "Trail\\" names "Trail\2"; "Dir\x\u0041"
// typed over the shown "Log\u2028One" names those 11 characters, and no escape in it is read.
std::string name_from_edit(std::string_view edited, std::string_view stored);
// Each of `names` as visible_name gives it, for a message that lists them.
std::vector<std::string> visible_names(const std::vector<std::string>& names);

}  // namespace velquor
