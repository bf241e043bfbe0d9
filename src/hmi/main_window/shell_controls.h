#pragma once
// The shell's controls: the menu actions, the two toolbar rows and the status bar with the
// Run-mode overlays. The main window builds them (main_window_layout.cpp, main_window_toolbar.cpp)
// and owns them as Qt children; this only names them. Null until built; GUI thread only.
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QToolBar;
class QWidget;

namespace velquor {

class ShutdownMenuButton;

struct ShellControls {
    // ---- Menu actions (built by _build_menu) ----------------------------------------------------
    QAction* act_new = nullptr;
    QAction* act_new_from_brief = nullptr;
    QAction* act_brief_builder = nullptr;
    QAction* act_update_from_brief = nullptr;
    QAction* act_ai_builder = nullptr;
    QAction* act_todo = nullptr;
    QAction* act_open = nullptr;
    QMenu* m_recent = nullptr;
    QAction* act_save = nullptr;
    QAction* act_save_as = nullptr;
    QAction* act_close_project = nullptr;
    QAction* act_runtime = nullptr;
    QAction* act_export_studio5000 = nullptr;
    QAction* act_export_tia_portal = nullptr;
    QAction* act_export_manual_pictures = nullptr;
    QAction* act_exit = nullptr;
    QAction* act_undo = nullptr;
    QAction* act_copy = nullptr;
    QAction* act_paste = nullptr;
    QAction* act_dup = nullptr;
    QAction* act_select_all = nullptr;
    QAction* act_group = nullptr;
    QAction* act_ungroup = nullptr;
    QAction* act_del = nullptr;
    QAction* act_grid_toggle = nullptr;
    QAction* act_ai_panel = nullptr;
    QAction* act_fullscreen = nullptr;
    QAction* act_grid_cfg = nullptr;
    QAction* act_screens = nullptr;
    QAction* act_users = nullptr;
    QAction* act_data_logging = nullptr;
    QAction* act_view_io_diag = nullptr;
    QAction* act_device_io = nullptr;
    QAction* act_sim_devices = nullptr;
    QAction* act_opcua_server = nullptr;
    QAction* act_gen_io_mapping_excel = nullptr;
    QAction* act_export_tags_excel = nullptr;
    QAction* act_import_tags_excel = nullptr;
    QAction* act_tags_excel_template = nullptr;
    QAction* act_recipe = nullptr;
    QAction* act_auto_alarms = nullptr;
    QAction* act_auto_settings_screen = nullptr;
    QAction* act_auto_data_logging = nullptr;
    QAction* act_auto_output_program = nullptr;
    QAction* act_auto_analog_scale = nullptr;
    QAction* act_master_manager = nullptr;
    QAction* act_dialogs = nullptr;
    QAction* act_reports = nullptr;
    QAction* act_data_transfers = nullptr;
    QAction* act_sql_connections = nullptr;
    QAction* act_sql_cell_access = nullptr;
    QAction* act_label_print_setup = nullptr;
    QAction* act_label_print_clear = nullptr;
    QAction* act_connect = nullptr;
    QAction* act_disconnect = nullptr;
    QAction* act_logic_editor = nullptr;
    QAction* act_sequence_designer = nullptr;
    QAction* act_ladder_designer = nullptr;
    QAction* act_view_logic_diag = nullptr;
    QAction* act_launch_vornel = nullptr;
    // Developer build only; null in a distributed build.
    QAction* act_build_runtime = nullptr;
    QAction* act_build_devtool = nullptr;
    QAction* act_deploy_device = nullptr;
    QAction* act_help = nullptr;
    QAction* act_user_manual = nullptr;
    QAction* act_open_demo = nullptr;
    QAction* act_about = nullptr;

    // ---- Toolbar rows (built by _build_toolbar) -------------------------------------------------
    QToolBar* toolbar = nullptr;
    QToolBar* toolbar2 = nullptr;
    QAction* act_edit = nullptr;
    QAction* act_run_sep = nullptr;
    QSpinBox* spin_cols = nullptr;
    QSpinBox* spin_rows = nullptr;
    QAction* act_align_l = nullptr;
    QAction* act_align_r = nullptr;
    QAction* act_align_t = nullptr;
    QAction* act_align_b = nullptr;
    QAction* act_align_ch = nullptr;
    QAction* act_align_cv = nullptr;
    QAction* act_space_h = nullptr;
    QAction* act_space_v = nullptr;
    QAction* act_connect_pipe = nullptr;
    QPushButton* btn_sim_toggle = nullptr;
    QPushButton* btn_comms = nullptr;

    // ---- Status bar and the Run-mode overlays (built by _build_statusbar) -----------------------
    QLabel* lbl_zone = nullptr;
    QLabel* lbl_grid = nullptr;
    QLabel* lbl_zoom = nullptr;
    QPushButton* btn_ai_cost = nullptr;
    QLabel* lbl_sim_io = nullptr;
    QLabel* lbl_mode = nullptr;
    QLabel* lbl_comms = nullptr;
    QPushButton* btn_user = nullptr;
    QWidget* comms_overlay = nullptr;
    QPushButton* btn_io_diag = nullptr;
    QPushButton* btn_logic_diag = nullptr;
    QLabel* lbl_comms_overlay = nullptr;
    // A failure Run mode must show (a tag server whose port is taken); hidden while there is none.
    QLabel* lbl_run_notice = nullptr;
    // The last write that did not take, for a while; hidden while there is none.
    QLabel* lbl_run_passing_notice = nullptr;
    QPushButton* btn_sim_toggle_overlay = nullptr;
    QPushButton* btn_comms_overlay = nullptr;
    ShutdownMenuButton* shutdown_menu_btn = nullptr;
};

}  // namespace velquor
