// MainWindow: the three panes around the canvas and the menu bar.
#include <algorithm>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "hmi/ai/ai_assistant_panel.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/palette.h"
#include "hmi/panels/project_explorer.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/properties/properties_panel.h"

namespace velquor {

namespace {
// Builds the main window's fixed frame: a three-pane splitter with the canvas in the middle, and
// the menu bar with its actions. _build_ui creates the panes from left to right, because the AI
// panel on the right is given the canvas made in the centre. _build_menu turns tables of Entry
// values into actions and stores each pointer in _shell, where the code that connects and enables
// them finds it. Both take their colours from these constants through fill, so a colour changed
// here changes in each style sheet that names it.
const char* const C_PANEL_BG = "#f0f2f7";
const char* const C_BORDER = "#b0bcd4";
const char* const C_PANEL_HDR = "#2a3f63";
const char* const C_TITLE_BG = "#1e2d4a";
const char* const C_TITLE_FG = "#c8d8f0";
const char* const C_TAB_BG = "#e4e8f2";
const char* const C_ACCENT = "#2563ab";

// Replaces each $NAME token wherever it occurs in the text, so "$BORDER" becomes "#b0bcd4". A name
// missing from the chain stays in the style sheet as plain text. Matching is by substring: a new
// token such as $BORDER_DARK would come out as "#b0bcd4_DARK" unless it is replaced before
// $BORDER. The text is taken by value, so the caller's string is left alone.
QString fill(QString text) {
    return text.replace("$PANEL_BG", C_PANEL_BG)
        .replace("$BORDER", C_BORDER)
        .replace("$PANEL_HDR", C_PANEL_HDR)
        .replace("$TITLE_BG", C_TITLE_BG)
        .replace("$TITLE_FG", C_TITLE_FG)
        .replace("$TAB_BG", C_TAB_BG)
        .replace("$ACCENT", C_ACCENT)
                .replace("$DISABLED_FG", C_DISABLED_FG);
}

// The label belongs to the given parent, which deletes it. The fixed height keeps the titles of
// the left and right panes level; the callers indent their text with leading spaces, since the
// style sets no padding.
QLabel* header_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedHeight(28);
    label->setStyleSheet(fill("background:$PANEL_HDR; color:$TITLE_FG; font-weight:bold; font-size:9pt;"));
    return label;
}


// Tooltips of the menu entries.
const char* const T1 =
    "Create a new project from a Velquor Project Brief (brief.json): devices, I/O and UDT tags, standard logic, "
    "ladder Output Program, sequence skeletons, alarms, recipes, users and screens.";
// The tooltips are plain char strings, and _build_menu decodes them with fromUtf8 because some
// hold characters outside ASCII, such as the ellipsis in T11. Several quote the labels of other
// menu entries, as this one does, so renaming an entry means searching these texts as well.
const char* const T2 =
    "Open the Project Brief Builder (write or change a project's brief) in its own window. Save the brief there, "
    "then use New Project from Brief / Update Project from Brief here.";
const char* const T3 =
    "Apply a new revision of the project's brief to the open project: only what changed in the brief is applied; "
    "everything you or the AI changed in the Dev Tool is kept. Shows a preview first.";
const char* const T4 =
    "Let the AI build the open project's logic and screens from its brief (the parts New Project from Brief lists "
    "as 'still to do'). It works on a copy; you decide whether to save.";
const char* const T5 =
    "What is still to do in this project: the items New Project from Brief could not build, ticked off by the AI "
    "Project Builder or by you.";
const char* const T6 =
    "Saves a PNG of every screen, with its Master Template, and of every Sequence Designer diagram to a \"Manual "
    "Pictures\" folder. The manual builder matches each picture to its screen or sequence by its file name.";
const char* const T7 =
    "Show the AI Assistant below Properties: describe a screen in plain English and it places and binds the "
    "widgets (Edit mode).";
const char* const T8 =
    "Test the logic without the field devices: Data Exchange devices are not opened and count as connected (no "
    "comm-fail alarms), and every input (INPUTS.*, INPUTS_ANALOG.*) keeps the value you set -- from a screen "
    "widget, IO Diagnosis or the tag list -- like a PLC force. Outputs are not sent anywhere. Dev Tool only; a "
    "deployed Runtime always uses the real devices.";
const char* const T9 =
    "Exposes selected project tags (mainly Soft-PLC/calculated ones) so another device's Runtime can read/write "
    "them over the network.";
const char* const T10 =
    "Reads a \"TAGS_List\" Excel sheet (UDT_Name | Element | Data Type | DIM | ADDRESS -- one row per UDT member, "
    "ADDRESS filled in for hardware-bound INPUTS/OUTPUTS rows, e.g. \"Local:1:I.Data.0\") and (re)generates the "
    "project-wide \"IO_Mapping\" ST routine straight from it -- each hardware-bound row's ADDRESS is bridged to "
    "its own \"<UDT_Name>.<Element>\" tag (Read for INPUTS, Write for OUTPUTS), creating whichever side (raw "
    "hardware tag and/or the project tag) doesn't already exist.";
// The word "above" relies on the order of the Project menu, where the IO_Mapping entry comes
// before the export. T12 refers to the export in the same way. Moving these entries makes the
// texts wrong.
const char* const T11 =
    "Writes every project tag to a \"TAGS_List\" Excel sheet -- the same UDT_Name | Element | Data Type | DIM | "
    "ADDRESS format (plus UDT_Type, Description and Initial Value columns) \"Generate IO_Mapping from Excel\u2026\" "
    "above reads. Each tag's dotted name splits into UDT_Name (everything before the last \".\") and Element (the "
    "last segment); a tag with no \".\" at all has nothing to split, so it's written with Element only. A UDT "
    "instance's members also get their type in a UDT_Type column, so importing the sheet rebuilds the same UDT.";
const char* const T12 =
    "Reads a \"TAGS_List\" Excel sheet (same format the Export above writes, or \"Generate IO_Mapping from "
    "Excel\u2026\" reads) and adds every tag it describes to THIS project -- works on a brand-new project or an "
    "existing one either way. Purely additive: a tag whose name already exists in this project is left completely "
    "alone (never overwritten), and nothing already in the project is ever removed. Rows sharing a UDT_Name "
    "become one UDT instance: its type is taken from the optional UDT_Type column (or named after UDT_Name if "
    "blank) and created in UDT Types if the project doesn't have it yet.";
const char* const T13 =
    "Saves an empty TAGS_List workbook with the right column headers (and a Data Type dropdown) to fill in and "
    "bring back with \"Import Tags from Excel\u2026\". Its Instructions sheet explains each column and shows "
    "example rows, including a UDT.";
const char* const T14 = "Named SQL Server connections, used by the SQL_READ/SQL_WRITE logic blocks and by SQL Cell Access.";
const char* const T15 =
    "Read or write one cell -- or a whole row, columns mapped to tags -- of a SQL Server table from PLC trigger "
    "tags. No logic needed.";
const char* const T16 =
    "Configure a list of Alarms, each with its own AND/OR-combined conditions (BOOL Tag ON/OFF, or a free-form Raw "
    "ST expression) -- generates one ST routine that writes each alarm's own sequential ID (starting 501) into a "
    "shared Target Tag when its condition is TRUE, and is what a newly-added Alarm Banner widget fills itself with "
    "by default.";
const char* const T17 =
    "Creates one new Screen for a chosen Sequence Designer sequence, with a Grid View widget per step -- column 1 "
    "static labels, columns 2-3 Write-enabled Settings_Min/Max and Settings_Time/Time_Max tag cells (the same "
    "per-step tags \"+ Add Step\" already auto-creates).";
const char* const T18 =
    "Creates (or updates) an independent Data Logging entry for a chosen Sequence Designer sequence -- one column "
    "per selected step's own \"<Seq>_Report_Values.<Step>\" tag, described as that step's own name, plus "
    "Log/Report/Get Data trigger tags and a database file named after the sequence in the project's own folder. "
    "Independent of Auto Settings Screen.";
const char* const T19 =
    "One rung per Output Tag row: Comm1 \u00b7 Comm2 \u00b7 Comm3 \u00b7 (Auto_Mode OR (Man_Mode \u00b7 MAN_CMD)) -> "
    "Output, with optional per-row Additional Interlocks. Same dialog as Ladder Designer's own \"Auto-Generate "
    "Output Program\u2026\" button -- reuses/updates that project's existing generated routine (identified by its "
    "own auto_output_source) instead of creating a new one each time.";
const char* const T20 =
    "Configure linear scaling (raw input range -> engineering-unit range) for any number of Analog Inputs -- add "
    "each row manually and pick its Raw Input Tag -- and generates one ST routine that computes every checked "
    "row's own Scaled output tag (auto-created) from its Raw Input tag every scan.";
const char* const T21 = "Open the Velquor User Manual in your PDF viewer.";
const char* const T22 =
    "Open the Velquor Demo Cell -- the example project the User Manual's pictures and examples come from. A copy "
    "is made in your projects folder.";

// One row of a menu table, filled by position, so the order of the fields must match the tables in
// _build_menu. Trailing fields may be left out and take their defaults: {"Save As", &member} gives
// an action without shortcut, icon or tooltip. To reach a later field, the ones before it must be
// written out, which is why many rows carry nullptr and SP_CustomBase.
struct Entry {
    // Null marks a separator, and then no other field is read.
    const char* text;
    // Address of the pointer that receives the new action. It must not be null when text is set,
    // because it is written through without a check.
    QAction** member;
    const char* shortcut = nullptr;
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;  // SP_CustomBase: no icon
    const char* tooltip = nullptr;
    bool checkable = false;
};
}  // namespace

// Builds the window's contents once, before anything uses _canvas, _props, _screen_bar or the side
// panels. Widgets created without a parent are handed to a tab widget, layout, splitter or scroll
// area further down, and Qt then deletes them together with the window.
void MainWindow::_build_ui() {
    // Both rules name a widget type, so they also reach splitters deeper in the window.
    // _right_splitter overrides the handle rule with a sheet of its own.
    setStyleSheet(fill("QMainWindow { background:$PANEL_BG; } QSplitter::handle { background:$BORDER; }"));

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* central_layout = new QHBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    _main_splitter = new QSplitter(Qt::Horizontal, central);
    // Without this, a pane could be dragged down to nothing. With it, dragging stops at the
    // minimum widths, 140 for the left pane and 220 for the right.
    _main_splitter->setChildrenCollapsible(false);
    central_layout->addWidget(_main_splitter);

    // Left pane: palette, tags, project tree.
    _left_dock = new QWidget;
    // This name is what the #left_dock selector in the style sheet matches; if the two differ, the
    // pane loses its background and edge. The same holds for right_dock.
    _left_dock->setObjectName(QStringLiteral("left_dock"));
    _left_dock->setMinimumWidth(140);
    // The pane's own ground and edge: without a selector the rules would reach every control of
    // the pane, and the style sheet's drawing would replace the style's (flat scroll bars).
    _left_dock->setStyleSheet(fill("#left_dock { background:$PANEL_BG; border-right:1px solid $BORDER; }"));
    auto* left_layout = new QVBoxLayout(_left_dock);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    left_layout->addWidget(header_label(QStringLiteral("  Project"), _left_dock));

    _left_tabs = new QTabWidget(_left_dock);
    // The hover rule comes last on purpose or not, but order counts: for rules of equal weight the
    // later one wins, so a selected tab under the pointer takes the hover background while keeping
    // its bold text and underline.
    _left_tabs->setStyleSheet(fill(
        "QTabWidget::pane { border:none; background:$PANEL_BG; } "
        "QTabBar::tab { background:$TAB_BG; color:#5577aa; padding:5px 10px; border:none; "
        "border-bottom:2px solid transparent; font-size:8pt; } "
        "QTabBar::tab:selected { color:$ACCENT; font-weight:bold; border-bottom:2px solid $ACCENT; "
        "background:#ffffff; } "
        "QTabBar::tab:hover { color:$ACCENT; background:#dce8f8; }"));
    _palette = new Palette;
    _palette->setStyleSheet(fill("#palette { background:$PANEL_BG; border:none; }"));
    _left_tabs->addTab(_palette, QStringLiteral("Components"));
    _tag_browser_panel = new TagBrowserPanel;
    _left_tabs->addTab(_tag_browser_panel, QStringLiteral("Tags"));
    // Runs after the tag browser has been created and before the Project tab is added, so the tab
    // order stays Components, Tags, Project.
    _install_tag_panel();
    _project_explorer = new ProjectExplorerPanel;
    _left_tabs->addTab(_project_explorer, QStringLiteral("Project"));
    left_layout->addWidget(_left_tabs);
    _main_splitter->addWidget(_left_dock);

    // Centre: screen tab bar above the canvas.
    auto* centre = new QWidget;
    auto* centre_layout = new QVBoxLayout(centre);
    centre_layout->setContentsMargins(0, 0, 0, 0);
    centre_layout->setSpacing(0);
    _screen_bar = new ScreenBar;
    _screen_bar->setObjectName(QStringLiteral("screen_bar"));
    centre_layout->addWidget(_screen_bar);

    _scroll = new QScrollArea(centre);
    // The canvas keeps its own size and the area scrolls over it. If this were true, the scroll
    // area would resize the canvas to fit the view.
    _scroll->setWidgetResizable(false);
    _scroll->setStyleSheet(canvas_view_style());
    _canvas = new Canvas;
    _canvas->setAcceptDrops(true);
    // The canvas calls back with the number of widgets and bytes, and the window's answer is
    // returned to it. The lambda holds the bare window pointer, which works because the canvas is
    // a descendant of the window.
    _canvas->confirm_large_load = [this](std::size_t widgets, std::size_t bytes) {
        return _confirm_large_screen(widgets, bytes);
    };
    _scroll->setWidget(_canvas);
    // The stretch of 1 gives the scroll area all the spare height, so the screen bar above it
    // stays at its natural height.
    centre_layout->addWidget(_scroll, 1);
    _main_splitter->addWidget(centre);

    // Right pane: property editor above the (hidden) AI assistant.
    _right_dock = new QWidget;
    _right_dock->setObjectName(QStringLiteral("right_dock"));
    _right_dock->setMinimumWidth(220);
    // The edge is the pane's own: without a selector the rule would reach every control of the
    // Property Editor, and a check box with a border of its own draws no box.
    _right_dock->setStyleSheet(fill("#right_dock { border-left:1px solid $BORDER; }"));
    auto* right_layout = new QVBoxLayout(_right_dock);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);
    right_layout->addWidget(header_label(QStringLiteral("  Property Editor"), _right_dock));
    _right_splitter = new QSplitter(Qt::Vertical, _right_dock);
    _right_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background:#c8d0e0; height:4px; }"));
    _props = _build_properties_panel();
    _right_splitter->addWidget(_props);
    // The panel receives a function rather than a list, so each call asks for the tags as they are
    // then, not as they were when the window was built. It also takes the canvas, which must
    // therefore exist already.
    _ai_panel = new AIAssistantPanel(_canvas, [this] { return _hooks.all_browsable_tags(); });
    _right_splitter->addWidget(_ai_panel);
    // Hidden after being added to the splitter, so the property editor has the full height at
    // first while the panel keeps its place below it.
    _ai_panel->hide();
    right_layout->addWidget(_right_splitter, 1);
    _main_splitter->addWidget(_right_dock);

    // The indexes follow the order of the addWidget calls: 0 left, 1 centre, 2 right. Only the
    // centre has a stretch factor above zero, so extra width from enlarging the window goes to the
    // canvas and the side panes keep theirs.
    _main_splitter->setStretchFactor(0, 0);
    _main_splitter->setStretchFactor(1, 1);
    _main_splitter->setStretchFactor(2, 0);
    // The left pane opens wide enough for all its tab titles, so none is cut or scrolled away.
    const int left_tabs_width = _left_tabs->tabBar()->sizeHint().width() + 2;
    // The left pane gets at least 200: a hint of 150 gives 152 and is raised to 200, while a hint
    // of 260 gives 262 and is used. QSplitter treats the three numbers as proportions when they do
    // not add up to the real width.
    _main_splitter->setSizes({std::max(200, left_tabs_width), 800, 290});
}

// Creates the actions and stores them in _shell, so it must run before code that connects or
// enables them, such as _wire_signals. Menus fill from top to bottom in call order, which is why
// some are built with several add calls: a submenu inserted between two calls lands between their
// entries.
void MainWindow::_build_menu() {
    QMenuBar* bar = menuBar();
    bar->setStyleSheet(fill(
        "QMenuBar { background:$TITLE_BG; color:$TITLE_FG; border-bottom:1px solid #0d1829; font-size:9pt; "
        "padding:2px 4px; } "
        "QMenuBar::item { padding:4px 10px; background:transparent; } "
        "QMenuBar::item:selected { background:$ACCENT; color:#ffffff; border-radius:3px; } "
        "QMenu { background:#ffffff; color:#1e2d4a; border:1px solid $BORDER; font-size:9pt; } "
        "QMenu::item { padding:5px 24px 5px 20px; } "
        "QMenu::item:selected { background:$ACCENT; color:#ffffff; } "
        "QMenu::item:disabled { color:$DISABLED_FG; } "
        "QMenu::separator { height:1px; background:$BORDER; margin:3px 6px; }"));
    QStyle* st = style();

    // Adds the entries; a null text is a separator. Every entry starts disabled: the ones whose
    // handler exists are enabled below when they are connected.
    auto add = [this, st](QMenu* menu, std::initializer_list<Entry> entries) {
        for (const Entry& e : entries) {
            if (!e.text) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString::fromUtf8(e.text));
            *e.member = a;
            // The icon comes from the current style, so it follows the platform's look.
            // SP_CustomBase is tested first because it marks the start of the custom range and
            // stands for no picture.
            if (e.icon != QStyle::SP_CustomBase) a->setIcon(st->standardIcon(e.icon));
            if (e.shortcut) a->setShortcut(QKeySequence(QString::fromUtf8(e.shortcut)));
            if (e.checkable) a->setCheckable(true);
            if (e.tooltip) a->setToolTip(QString::fromUtf8(e.tooltip));
            a->setEnabled(false);
        }
    };
    // Shared by all the tables below. Its null member is harmless, because add tests the text and
    // moves on before it reaches the pointer.
    const Entry sep{nullptr, nullptr};

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    add(file, {{"New", &_shell.act_new, "Ctrl+N", QStyle::SP_FileIcon},
               {"New Project from Brief\u2026", &_shell.act_new_from_brief, nullptr, QStyle::SP_CustomBase, T1},
               {"\U0001F4DD  Project Brief Builder\u2026", &_shell.act_brief_builder, nullptr, QStyle::SP_CustomBase, T2},
               {"Update Project from Brief\u2026", &_shell.act_update_from_brief, nullptr, QStyle::SP_CustomBase, T3},
               {"\U0001F916  AI Project Builder\u2026", &_shell.act_ai_builder, nullptr, QStyle::SP_CustomBase, T4},
               {"\u2611  Project To-Do List\u2026", &_shell.act_todo, nullptr, QStyle::SP_CustomBase, T5},
               {"Open\u2026", &_shell.act_open, "Ctrl+O", QStyle::SP_DialogOpenButton}});
    // Added between the two tables so that it appears straight after Open and before Save.
    _shell.m_recent = file->addMenu(QStringLiteral("Open Recent"));
    _shell.m_recent->setEnabled(false);  // filled by the project lifecycle's recent list
    add(file, {{"Save", &_shell.act_save, "Ctrl+S", QStyle::SP_DialogSaveButton},
               {"Save As\u2026", &_shell.act_save_as},
               sep,
               {"Close Project", &_shell.act_close_project},
               sep,
               {"Create Runtime File\u2026", &_shell.act_runtime},
               {"Export to Studio 5000 (.L5X)\u2026", &_shell.act_export_studio5000},
               {"Export to TIA Portal (.scl)\u2026", &_shell.act_export_tia_portal},
               {"Export Pictures for Manual\u2026", &_shell.act_export_manual_pictures, nullptr, QStyle::SP_CustomBase, T6},
               sep,
               {"Exit", &_shell.act_exit}});
    _shell.act_exit->setEnabled(true);
    // close() sends a close event instead of quitting outright, so leaving by the menu takes the
    // same path as the window's own close button.
    connect(_shell.act_exit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    add(edit, {{"Undo", &_shell.act_undo, "Ctrl+Z", QStyle::SP_ArrowBack},
               sep,
               {"Copy", &_shell.act_copy, "Ctrl+C"},
               {"Paste", &_shell.act_paste, "Ctrl+V"},
               {"Duplicate", &_shell.act_dup, "Ctrl+D"},
               sep,
               {"Select All", &_shell.act_select_all, "Ctrl+A"},
               sep,
               {"Group", &_shell.act_group, "Ctrl+G"},
               {"Ungroup", &_shell.act_ungroup, "Ctrl+Shift+G"},
               sep,
               {"Delete", &_shell.act_del, "Del", QStyle::SP_TrashIcon}});
    connect(_shell.act_undo, &QAction::triggered, this, &MainWindow::_undo);
    connect(_shell.act_copy, &QAction::triggered, this, &MainWindow::_copy_selected);
    connect(_shell.act_paste, &QAction::triggered, this, &MainWindow::_paste_widget);
    // Duplicate is a copy followed by a paste, in step with the Ctrl+D case of keyPressEvent. A
    // change to one needs the same change in the other.
    connect(_shell.act_dup, &QAction::triggered, this, [this] {
        _copy_selected();
        _paste_widget();
    });
    // The canvas is looked up when the action is triggered, not when it is connected, because the
    // lambda captures the window and reads _canvas from it.
    connect(_shell.act_select_all, &QAction::triggered, this, [this] { _canvas->select_all(); });
    connect(_shell.act_group, &QAction::triggered, this, [this] { _canvas->group_widgets(); });
    connect(_shell.act_ungroup, &QAction::triggered, this, [this] { _canvas->ungroup_widgets(); });
    connect(_shell.act_del, &QAction::triggered, this, &MainWindow::_on_delete);
    // Must follow the table above, since add leaves each new action disabled and would undo an
    // earlier call.
    _set_editing_actions_enabled(true);

    QMenu* view = bar->addMenu(QStringLiteral("View"));
    // The last value in these rows makes an action checkable. Such actions report their state
    // through toggled, which is how _wire_signals listens to the edit action.
    add(view, {{"Show Grid Zones", &_shell.act_grid_toggle, nullptr, QStyle::SP_CustomBase, nullptr, true},
               {"\U0001F916  AI Assistant", &_shell.act_ai_panel, "Ctrl+Shift+A", QStyle::SP_CustomBase, T7, true},
               {"Full Screen", &_shell.act_fullscreen, "F11", QStyle::SP_CustomBase, nullptr, true},
               sep,
               {"Configure Grid\u2026", &_shell.act_grid_cfg}});

    QMenu* project = bar->addMenu(QStringLiteral("Project"));
    add(project, {{"Screen Settings\u2026", &_shell.act_screens},
                  {"User Management\u2026", &_shell.act_users},
                  {"Data Logging\u2026", &_shell.act_data_logging},
                  {"View IO Diagnosis\u2026", &_shell.act_view_io_diag},
                  {"Data Exchange\u2026", &_shell.act_device_io},
                  {"\U0001F9EA  Simulate I/O Devices (no hardware)", &_shell.act_sim_devices, nullptr, QStyle::SP_CustomBase,
                   T8, true},
                  {"OPC-UA Server\u2026", &_shell.act_opcua_server, nullptr, QStyle::SP_CustomBase, T9},
                  {"Generate IO_Mapping from Excel\u2026", &_shell.act_gen_io_mapping_excel, nullptr, QStyle::SP_CustomBase,
                   T10},
                  {"Export Tags to Excel\u2026", &_shell.act_export_tags_excel, nullptr, QStyle::SP_CustomBase, T11},
                  {"Import Tags from Excel\u2026", &_shell.act_import_tags_excel, nullptr, QStyle::SP_CustomBase, T12},
                  {"Download Blank Tags Excel Template\u2026", &_shell.act_tags_excel_template, nullptr,
                   QStyle::SP_CustomBase, T13},
                  {"Recipes\u2026", &_shell.act_recipe}});
    // The action has only just been created and nothing is connected to it yet, so restoring the
    // preference sets the tick without running a handler. _sim_devices_pref must hold its value
    // before the menu is built.
    _shell.act_sim_devices->setChecked(_sim_devices_pref);
    // The submenu sits between Recipes and Master Templates, because the rest of the Project menu
    // is added by a later call.
    QMenu* autogen = project->addMenu(QStringLiteral("Auto Generation"));
    add(autogen, {{"Auto Alarms\u2026", &_shell.act_auto_alarms, nullptr, QStyle::SP_CustomBase, T16},
                  {"Auto Settings Screen\u2026", &_shell.act_auto_settings_screen, nullptr, QStyle::SP_CustomBase, T17},
                  {"Auto Data Logging Generation\u2026", &_shell.act_auto_data_logging, nullptr, QStyle::SP_CustomBase, T18},
                  {"Auto-Generate Output Program\u2026", &_shell.act_auto_output_program, nullptr, QStyle::SP_CustomBase,
                   T19},
                  {"Auto-Generation Analog Program\u2026", &_shell.act_auto_analog_scale, nullptr, QStyle::SP_CustomBase,
                   T20}});
    add(project, {{"Master Templates\u2026", &_shell.act_master_manager},
                  sep,
                  {"Dialogs\u2026", &_shell.act_dialogs},
                  sep,
                  {"Reports\u2026", &_shell.act_reports},
                  sep,
                  {"Data Transfers\u2026", &_shell.act_data_transfers},
                  sep,
                  {"SQL Connections\u2026", &_shell.act_sql_connections, nullptr, QStyle::SP_CustomBase, T14},
                  {"SQL Cell / Row Access\u2026", &_shell.act_sql_cell_access, nullptr, QStyle::SP_CustomBase, T15},
                  sep,
                  {"Label Print Setup\u2026", &_shell.act_label_print_setup},
                  {"Clear Label Print Setup", &_shell.act_label_print_clear}});

    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    add(tools, {{"Connect\u2026", &_shell.act_connect},
                {"Disconnect", &_shell.act_disconnect},
                sep,
                {"Logic Editor\u2026", &_shell.act_logic_editor},
                {"Sequence Designer\u2026", &_shell.act_sequence_designer},
                {"Ladder Designer\u2026", &_shell.act_ladder_designer},
                {"View Logic Diagnosis\u2026", &_shell.act_view_logic_diag},
                sep,
                {"Vornel\u2026", &_shell.act_launch_vornel}});
    // A distributed build leaves out the two build entries, and act_build_runtime and
    // act_build_devtool are then not assigned here. Code that uses them must allow for that. The
    // test is an ordinary if, so the block is compiled in both kinds of build.
    if (!VELQUOR_DISTRIBUTED_BUILD) {
        add(tools, {sep,
                    {"Build Runtime\u2026", &_shell.act_build_runtime},
                    {"Build Development Tool\u2026", &_shell.act_build_devtool}});
    }
    // The row begins with its own separator, so Deploy to Device is set apart whether or not the
    // build entries come before it.
    add(tools, {sep, {"Deploy to Device\u2026", &_shell.act_deploy_device}});

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    // F1 and Shift+F1 are separate shortcuts, so the two help entries do not clash. Like the
    // others, these actions stay disabled until other code enables them.
    add(help, {{"Help\u2026", &_shell.act_help, "F1"},
               {"User Manual (PDF)", &_shell.act_user_manual, "Shift+F1", QStyle::SP_CustomBase, T21},
               {"Open Demo Project\u2026", &_shell.act_open_demo, nullptr, QStyle::SP_CustomBase, T22},
               sep,
               {"About\u2026", &_shell.act_about}});
}

}  // namespace velquor
