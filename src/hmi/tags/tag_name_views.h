#pragma once
// Every window and field that shows a stored tag name. Each shows it as shown_name gives it and,
// where it is written back, names the stored name while unchanged; the tests run one case per
// view, so a view added here without a case fails them.
#include <array>

namespace velquor {

enum class TagNameView {
    edit_tag,              // the tag dialog's Edit (its name, address and parent fields)
    edit_bit_tag,          // the same for a bit of a word tag
    edit_udt_member,       // the same for a member of a UDT instance
    bit_split,             // the tag dialog's bit split of a word
    rename_instance,       // Rename UDT Instance
    browse_tags,           // the tag browser's list
    browse_tags_tip,       // the tag browser's tips
    io_diagnosis,          // IO Diagnosis, its tag list and watch list
    cross_reference,       // the Cross Reference window
    property_tag_field,    // every Tag field of the properties panel
    routine_tag_field,     // the tag fields of the routine, sequence and ladder editors
    st_completion,         // the ST editors' completion list
    routine_bindings,      // the routine editor's variable bindings table and its menu
    alarm_list,            // the alarm banner's Alarm List
    data_transfers,        // the Data Transfers table
    reports,               // the Reports table
    data_logging,          // the Data Logging dialog's trigger fields and logged tags
    recipe_config,         // the recipe dialog's trigger fields and recipe tags
    sequence_terms,        // a sequence's condition and action term tables
    sequence_step_fields,  // a sequence step's Time and TimeOut tag fields
    sql_cell_access,       // SQL Cell Access, its tag fields and column mapping
    auto_alarms,           // Auto Alarms, its target and condition tags
    analog_scaling,        // Auto Analog Scaling, its raw and scaled tags
    ladder_elements,       // the ladder element dialogs, their tag and instance fields
    auto_output_rows,      // Auto Output, its output rows, interlocks and system tags
    data_exchange_bytes,   // the Data Exchange byte table's names
    auto_assign_tags,      // Auto-Assign Tags, its Mapped Tag cells and their completion list
    opcua_server_tags,     // the OPC UA server's tag list
    property_grid_cell,    // the properties panel's grid cell editor
    property_twin,         // the properties panel's twin sections
    dialog_auto_open,      // the dialog manager's Auto-open Tag cells
};

inline constexpr std::array TAG_NAME_VIEWS = {
    TagNameView::edit_tag,           TagNameView::edit_bit_tag,    TagNameView::edit_udt_member,
    TagNameView::bit_split,          TagNameView::rename_instance, TagNameView::browse_tags,
    TagNameView::browse_tags_tip,    TagNameView::io_diagnosis,    TagNameView::cross_reference,
    TagNameView::property_tag_field, TagNameView::routine_tag_field, TagNameView::st_completion,
    TagNameView::routine_bindings,
    TagNameView::alarm_list,         TagNameView::data_transfers,  TagNameView::reports,
    TagNameView::data_logging,       TagNameView::recipe_config,   TagNameView::sequence_terms,
    TagNameView::sequence_step_fields, TagNameView::sql_cell_access, TagNameView::auto_alarms,
    TagNameView::analog_scaling,     TagNameView::ladder_elements, TagNameView::auto_output_rows,
    TagNameView::data_exchange_bytes, TagNameView::auto_assign_tags, TagNameView::opcua_server_tags,
    TagNameView::property_grid_cell,
    TagNameView::property_twin,      TagNameView::dialog_auto_open,
};

// Every box and status line that quotes a stored name of any kind (a tag, routine, sequence,
// panel model, master, SQL connection, device, data type, taught program): each quotes it as
// shown_name gives it, so an override or a line break in the name cannot reverse or split the
// rest of the message. The tests run one case per entry, so an entry added here without a case
// fails them.
enum class StoredNameMessage {
    delete_tag,              // the tag panel's Delete Tag boxes
    default_routine,         // the Logic Editor: a default routine can't be deleted
    routine_transfer,        // the Logic Editor's routine export summary and import name prompt
    sequence_import,         // the Sequence Manager's import: name prompt and "already exists"
    model_manager,           // the panel-model manager: a taken name, delete
    ladder_designer_status,  // the Ladder Designer's status line: a name that is no tag, the sync
    master_manager,          // the master template manager's delete
    sql_connections,         // the SQL connections' delete, with the entries that use it
    device_rename,           // Data Exchange's device rename confirmation
    routine_editors_open,    // the Logic Editor: routine editors open during a data type rename
    teach_program_delete,    // a camera's Teach section: Delete Program
};

inline constexpr std::array STORED_NAME_MESSAGES = {
    StoredNameMessage::delete_tag,       StoredNameMessage::default_routine,        StoredNameMessage::routine_transfer,
    StoredNameMessage::sequence_import,  StoredNameMessage::model_manager,          StoredNameMessage::ladder_designer_status,
    StoredNameMessage::master_manager,   StoredNameMessage::sql_connections,        StoredNameMessage::device_rename,
    StoredNameMessage::routine_editors_open, StoredNameMessage::teach_program_delete,
};

// Every list, field and title that shows a stored name of another kind: each shows it as
// shown_name gives it and, where it is written back, names the stored name while unchanged. The
// tests run one case per view, so a view added here without a case fails them.
enum class StoredNameView {
    data_type_editor,       // the Data Type editor's title and Validate line
    udt_member_editor,      // the UDT member editor's title and Type Name field
    ladder_manager_list,    // the Ladder Manager's routine list
    user_management,        // User Management's group and user lists, each user's group box, Set Password
    sql_connections,        // SQL Connections' list, its form's header and the Rename prompt
    data_exchange_devices,  // Data Exchange's device list and Name field
    sequence_designer,      // the Sequence Designer's title, name field, sequence box and step cards
    logic_editor_list,      // the Logic Editor's routine list
    routine_editor,         // the routine editor's title and Name field
    recipe_list,            // the recipe manager's list
    data_type_list,         // the Data Types list
    data_logging_list,      // the Data Logging manager's list
    report_list,            // the report manager's list
    dialog_list,            // the dialog manager's list
    ladder_designer,        // the Ladder Designer's title and Name field
    screen_settings,        // Screen Settings' list
    screen_bar,             // the screen tabs and Rename Screen
    editing_dialog_button,  // the screen bar's "Editing Dialog" button and its tip
    teach_programs,         // a camera's Teach section: its Program list and Rename Program
    master_viewer,          // View Master Image: its Program list
    screen_settings_master,  // Screen Settings' Master column
    data_transfers_list,    // the Data Transfers list: its Name cells and pair status
    sequence_step_name,     // the Sequence Designer's step Name field, left as shown
    step_popup,             // a step card's Action Settings popup: its Name field, left as shown
    teach_region_list,      // the Teach dialog's region list and the names drawn on its master
    master_viewer_regions,  // View Master Image: its region summary and the names drawn on the master
    camera_run_overlay,     // a camera's Run-mode overlay: the taught program's name drawn over the picture
    logic_diagnosis,        // Logic Diagnosis: its Sequence, Routine and Ladder boxes and its variable list
    cross_reference_locations,  // the Cross Reference window's Location column
    authorization_groups,   // the properties panel's group boxes (Authorization, a recipe's Edit Button Access)
    group_picker,           // Allowed Groups, the screen's group checklist
    recipe_editor,          // a recipe's Edit Data: its title and column heads
    data_log_viewer,        // a data log's View Data: its column heads
    routine_live_view,      // Logic Routine (Live): its title and header
    sequence_watch_window,  // a sequence's Watch Window title
    step_override,          // a sequence's Step Override title
    replace_tag,            // Replace Tag's title
    dialog_popup,           // a dialog's window in Run mode, its title
    auto_assign_title,      // Auto Assign Tags' title, the device's name
    generator_sequences,    // Auto Data Logging and Auto Settings Screen: the sequence box and step list
    grid_model_box,         // Configure Grid: the panel-model box
};

inline constexpr std::array STORED_NAME_VIEWS = {
    StoredNameView::data_type_editor, StoredNameView::udt_member_editor,     StoredNameView::ladder_manager_list,
    StoredNameView::user_management,  StoredNameView::sql_connections,       StoredNameView::data_exchange_devices,
    StoredNameView::sequence_designer, StoredNameView::logic_editor_list,     StoredNameView::routine_editor,
    StoredNameView::recipe_list,      StoredNameView::data_type_list,        StoredNameView::data_logging_list,
    StoredNameView::report_list,      StoredNameView::dialog_list,           StoredNameView::ladder_designer,
    StoredNameView::screen_settings,  StoredNameView::screen_bar,            StoredNameView::editing_dialog_button,
    StoredNameView::teach_programs,   StoredNameView::master_viewer,
    StoredNameView::screen_settings_master, StoredNameView::data_transfers_list, StoredNameView::sequence_step_name,
    StoredNameView::step_popup,       StoredNameView::teach_region_list,     StoredNameView::master_viewer_regions,
    StoredNameView::camera_run_overlay, StoredNameView::logic_diagnosis,     StoredNameView::cross_reference_locations,
    StoredNameView::authorization_groups, StoredNameView::group_picker,      StoredNameView::recipe_editor,
    StoredNameView::data_log_viewer,  StoredNameView::routine_live_view,     StoredNameView::sequence_watch_window,
    StoredNameView::step_override,    StoredNameView::replace_tag,           StoredNameView::dialog_popup,
    StoredNameView::auto_assign_title, StoredNameView::generator_sequences, StoredNameView::grid_model_box,
};

}  // namespace velquor
