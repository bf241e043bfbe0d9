// MainWindow: the two toolbar rows and the status bar with its Run-mode floating controls.
#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QPen>
#include <cmath>
#include <QToolButton>

#include "hmi/canvas/canvas.h"
#include "hmi/app/dialog_look.h"
#include "hmi/main_window/main_window.h"

namespace velquor {

namespace {
// The widest a Run-mode overlay notice grows before it wraps.
constexpr int NOTICE_MAX_WIDTH = 360;

// The one %1 is filled by _build_toolbar with the colour of disabled menu items. Another %1 to %99
// added to this text would be taken as a placeholder by the same arg() call, so it would need a
// value of its own.
const char* const TOOLBAR_QSS =
    "QToolBar { background:#1e2d4a; border-bottom:2px solid #0d1829; padding:3px 6px; spacing:2px; }"
    "QToolButton { color:#c8d8f0; background:transparent; padding:4px 10px; border-radius:4px; font-size:9pt; }"
    "QToolButton:hover { background:#2a4a7a; color:#ffffff; }"
    "QToolButton:checked { background:#2563ab; color:#ffffff; }"
    "QToolButton:pressed { background:#1a3060; }"
    "QToolButton:disabled { color:#5a6d8c; }"
    // The group buttons' texts end in their own arrow; the style's would be a second one.
    "QToolButton::menu-indicator { image:none; width:0px; }"
    "QLabel { color:#8ab0d8; padding:0 4px; font-size:9pt; }"
    "QSpinBox { background:#2a3f63; color:#c8d8f0; border:1px solid #3a5a8a; padding:2px 4px; border-radius:3px; "
    "font-size:9pt; }"
    "QSpinBox::up-button, QSpinBox::down-button { background:#3a5a8a; border:none; width:14px; }"
    "QMenu { background:#ffffff; color:#1e2d4a; border:1px solid #b0bcd4; font-size:9pt; }"
    "QMenu::item { padding:5px 24px 5px 20px; }"
    "QMenu::item:selected { background:#2563ab; color:#ffffff; }"
    "QMenu::item:disabled { color:%1; }"
    "QMenu::separator { height:1px; background:#b0bcd4; margin:3px 6px; }";

// Shared by the two PLC/Simulation buttons, the one in the toolbar's pill and the one in the
// Run-mode overlay, so both explain the switch in the same words.
const char* const SIM_TOGGLE_TIP =
    "Switch between the project's programmed PLC connection and Simulation mode. Simulation loads every known tag "
    "at 0/False \u2014 values only change when a widget writes to one, same as a real PLC would.";

// The order of the rules matters: :hover and :checked weigh the same, so on a checked button under
// the mouse the later one wins and the blue hover never shows over the orange. The combined
// :checked:hover rule outweighs both and gives the checked button its own hover colour.
const char* const SIM_TOGGLE_QSS =
    "QPushButton { background:#2563ab; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
    "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#1d4f8f; }"
    "QPushButton:checked { background:#d97706; }QPushButton:checked:hover { background:#b45f04; }";
const char* const COMMS_QSS =
    "QPushButton { background:#c0392b; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
    "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#a93226; }";

QString u8(const char* s) { return QString::fromUtf8(s); }
// A message shown before the status bar is (a screen that fails to load at start-up) hides the
// bar's left-hand labels, as every message does; the bar's first showing would show them again
// under the message. They are hidden again then, the way the bar hides them, so they come back
// once the message goes.
class MessageOverLabels : public QObject {
public:
    using QObject::QObject;

protected:
    // Qt shows a widget's children before it sends the widget its own Show event, so at this point
    // the labels have already reappeared and isVisible() tells which of them to hide. With no
    // message showing, nothing is touched. Only direct children carrying the status_left property
    // count, so the permanent widgets on the right stay as they are.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* bar = qobject_cast<QStatusBar*>(watched);
        if (event->type() == QEvent::Show && bar && !bar->currentMessage().isEmpty())
            for (QLabel* label : bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
                if (label->property("status_left").toBool() && label->isVisible()) {
                    // hide() marks the label as hidden on purpose, and the status bar does not
                    // bring such a widget back when a message ends. Clearing the mark must
                    // therefore follow hide(); without it the label would stay hidden after the
                    // message has gone.
                    label->hide();
                    label->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
                }
        // The event is only watched, never consumed: returning true would keep the Show event from
        // the bar itself.
        return false;
    }
};

// Two chevrons drawn in `color` with strokes a button narrower than the style's own arrow shows
// at every screen scale.
QIcon overflow_arrows(const QColor& color) {
    // The icon holds one pixmap for each common screen scale, so Qt can pick a sharp one instead
    // of stretching a single image. Each is 10 logical pixels square, with the device size rounded
    // up: at ratio 1.25 that is 12.5, so 13 device pixels.
    QIcon icon;
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        QPixmap pixmap(QSize(int(std::ceil(10 * ratio)), int(std::ceil(10 * ratio))));
        // Set before the painter starts, so the coordinates below are logical ones and the same
        // numbers serve each ratio. Set later, the chevrons would cover only a quarter of the area
        // at ratio 2.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, 1.6);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        // Each chevron is 3.5 wide and 7 high, with its tip at mid-height: the first runs from x 1
        // to 4.5, the second from 5.5 to 9. That leaves room inside the 10 by 10 square for half
        // of the 1.6 wide stroke.
        for (const qreal x : {1.0, 5.5}) {
            const QPointF chevron[] = {{x, 1.5}, {x + 3.5, 5.0}, {x, 8.5}};
            p.drawPolyline(chevron, 3);
        }
        // Painting has to end before the icon takes the pixmap; left to the destructor, the
        // painter would still be active on it during addPixmap.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// Gives a standard icon of the style one flat colour: the icon is drawn for its shape, then the
// colour is laid over the drawn pixels alone. The result takes over the source's device pixel size
// and ratio, so it stays as sharp as the source on a scaled screen.
QIcon _tinted_icon(QStyle* style, QStyle::StandardPixmap pixmap, const QString& color, int size) {
    const QPixmap source = style->standardIcon(pixmap).pixmap(size, size);
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    // A new pixmap's content is undefined, and the tint depends on its alpha, so it has to start
    // fully transparent.
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.drawPixmap(0, 0, source);
    // SourceIn keeps the fill only as far as the pixels beneath are opaque: a clear pixel stays
    // clear, a half-transparent edge pixel gets the colour at half strength. The default mode
    // would paint a solid square. It must be set after the icon is drawn, since that drawing needs
    // the default mode.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(result.rect(), QColor(color));
    p.end();
    return QIcon(result);
}

// Builds both rows from left to right in the order of the calls. _canvas and most of the actions
// must exist already, since they are used here without a check; the Run, alignment, spacing and
// Connect Pipe actions are created here. The overflow buttons are dressed last, when both bars are
// filled.
void MainWindow::_build_toolbar() {
    // The placeholder is filled before the spin box arrows are appended, so a percent sign in the
    // appended text cannot be mistaken for one.
    const QString qss = u8(TOOLBAR_QSS).arg(QString::fromUtf8(C_DISABLED_FG)) + look::spin_arrows(look::SpinArrows::light);
    std::vector<QToolBar*> rows;
    // The break goes in before each row but the first, which puts the next bar on a line of its
    // own. The title also becomes the object name, by which QMainWindow tells toolbars apart when
    // it saves or restores its state, so titles must differ.
    auto new_row = [&](const QString& title) {
        if (!rows.empty()) addToolBarBreak(Qt::TopToolBarArea);
        auto* bar = new QToolBar(title, this);
        bar->setObjectName(title);
        bar->setMovable(false);
        bar->setIconSize(QSize(16, 16));
        bar->setStyleSheet(qss);
        addToolBar(Qt::TopToolBarArea, bar);
        rows.push_back(bar);
        return bar;
    };
    // Creates an action owned by the window, not by the bar, and puts it at the bar's current end.
    // The bar only refers to it, so the same action can also be held elsewhere, as the Run action
    // is.
    auto tbact = [this](QToolBar* bar, const QString& label, const QString& shortcut = {}, bool checkable = false,
                        bool checked = false, const QString& tip = {}) {
        auto* a = new QAction(label, this);
        if (!shortcut.isEmpty()) a->setShortcut(QKeySequence(shortcut));
        a->setCheckable(checkable);
        a->setChecked(checked);
        a->setToolTip(tip);
        bar->addAction(a);
        return a;
    };
    // Returns the action that the toolbar wraps round the line, not the line itself. A widget in a
    // toolbar is shown or hidden through that action; calling hide() on the frame would not do it
    // reliably.
    auto sep = [](QToolBar* bar) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::VLine);
        line->setStyleSheet(QStringLiteral("color:#3a5070; max-height:20px; margin:0 4px;"));
        return bar->addWidget(line);
    };
    // Tool buttons show an action's icon text, while menus show its text. Setting the first gives
    // the toolbar a short caption and leaves the wording in a menu that holds the same action
    // unchanged.
    auto icon_only = [](QAction* action, const QString& icon_text) {
        action->setIconText(icon_text);
        return action;
    };
    // The menu holds the existing actions themselves, so enabling, checking or triggering one
    // works the same here as wherever else it appears. InstantPopup opens the menu on a plain
    // click, as the button has no action of its own. setMenu does not take ownership, which is why
    // the menu is made a child of the button.
    auto group_btn = [](QToolBar* bar, const QString& icon_text, const QString& tooltip,
                        const std::vector<QAction*>& actions) {
        auto* btn = new QToolButton;
        btn->setText(icon_text);
        btn->setToolTip(tooltip);
        btn->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(btn);
        for (QAction* a : actions) menu->addAction(a);
        btn->setMenu(menu);
        bar->addWidget(btn);
        return btn;
    };

    // Row 1.
    _shell.toolbar = new_row(QStringLiteral("Main"));
    _shell.toolbar->addAction(_shell.act_new);
    _shell.toolbar->addAction(_shell.act_open);
    _shell.toolbar->addAction(_shell.act_save);
    sep(_shell.toolbar);
    // Checkable and unchecked at first, so the window starts out in Edit mode, matching the EDIT
    // MODE label that _build_statusbar sets up.
    _shell.act_edit = tbact(_shell.toolbar, u8("\u25B6  Run"), QStringLiteral("F5"), true, false,
                      QStringLiteral("Switch between Edit and Run mode (F5)"));
    _shell.act_edit->setIcon(_tinted_icon(style(), QStyle::SP_MediaPlay, QStringLiteral("#3ddc73")));
    // Run mode hides the toolbar, and a shortcut lives only while a visible widget holds its
    // action: the window holds it too, so F5 also leaves Run mode.
    addAction(_shell.act_edit);
    // The separator's action is kept, so that the line can be hidden and shown later; the other
    // separators are not kept.
    _shell.act_run_sep = sep(_shell.toolbar);
    _shell.toolbar->addAction(_shell.act_ai_panel);
    _shell.toolbar->addWidget(new QLabel(QStringLiteral("Cols:")));
    _shell.spin_cols = new QSpinBox;
    // The range comes before the value because a spin box clamps to its current range. A new one
    // spans 0 to 99, so the 100 rows allowed below would become 99 if the value were set first.
    _shell.spin_cols->setRange(1, 52);
    _shell.spin_cols->setValue(_canvas->zone_cols);
    _shell.spin_cols->setFixedWidth(54);
    _shell.spin_cols->setToolTip(QStringLiteral("Number of columns"));
    _shell.toolbar->addWidget(_shell.spin_cols);
    _shell.toolbar->addWidget(new QLabel(QStringLiteral("Rows:")));
    _shell.spin_rows = new QSpinBox;
    _shell.spin_rows->setRange(1, 100);
    _shell.spin_rows->setValue(_canvas->zone_rows);
    _shell.spin_rows->setFixedWidth(54);
    _shell.spin_rows->setToolTip(QStringLiteral("Number of rows"));
    _shell.toolbar->addWidget(_shell.spin_rows);
    _shell.toolbar->addAction(icon_only(_shell.act_grid_cfg, u8("\u2699\uFE0F Grid Setup")));
    sep(_shell.toolbar);
    _shell.act_align_l = tbact(_shell.toolbar, u8("\u2B05"), {}, false, false, QStringLiteral("Align left edges"));
    _shell.act_align_r = tbact(_shell.toolbar, u8("\u27A1"), {}, false, false, QStringLiteral("Align right edges"));
    _shell.act_align_t = tbact(_shell.toolbar, u8("\u2B06"), {}, false, false, QStringLiteral("Align top edges"));
    _shell.act_align_b = tbact(_shell.toolbar, u8("\u2B07"), {}, false, false, QStringLiteral("Align bottom edges"));
    _shell.act_align_ch = tbact(_shell.toolbar, u8("\u2503"), {}, false, false,
                          QStringLiteral("Align centres horizontally (on one vertical line)"));
    _shell.act_align_cv = tbact(_shell.toolbar, u8("\u2501"), {}, false, false,
                          QStringLiteral("Align centres vertically (on one horizontal line)"));
    _shell.act_space_h = tbact(_shell.toolbar, u8("\u2194"), {}, false, false, QStringLiteral("Equidistance horizontally (3+ widgets)"));
    _shell.act_space_v = tbact(_shell.toolbar, u8("\u2195"), {}, false, false, QStringLiteral("Equidistance vertically (3+ widgets)"));
    // A new action is enabled, so these have to be switched off by hand. Each one works on several
    // widgets at once, and the two spacing actions need at least three.
    for (QAction* a : {_shell.act_align_l, _shell.act_align_r, _shell.act_align_t, _shell.act_align_b, _shell.act_align_ch, _shell.act_align_cv,
                       _shell.act_space_h, _shell.act_space_v})
        a->setEnabled(false);
    sep(_shell.toolbar);
    _shell.toolbar->addAction(icon_only(_shell.act_fullscreen, u8("\u26F6 Full Screen")));

    // Created and wired here but placed on neither row. The window owns it, so it lives on without
    // a bar to hold it.
    _shell.act_connect_pipe = new QAction(u8("\U0001F517  Connect Pipe"), this);
    _shell.act_connect_pipe->setCheckable(true);
    _shell.act_connect_pipe->setToolTip(QStringLiteral(
        "Click one P&ID symbol then another (or drag between them) to draw a pipe. Esc or click again to stop."));
    // toggled also fires when code changes the check state, so ending the pipe tool with
    // setChecked(false) runs the same handler as a click. triggered would report only the user's
    // own action.
    connect(_shell.act_connect_pipe, &QAction::toggled, this, &MainWindow::_on_connect_pipe_toggled);

    // An empty widget that takes up the spare width of the row and so pushes the pill to the
    // right-hand edge. Whatever is added to this bar after it also lands on the right.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setStyleSheet(QStringLiteral("background:transparent;"));
    _shell.toolbar->addWidget(spacer);

    auto* pill = new QWidget;
    // The style sheet below selects by this name; if only one of the two is changed, the pill
    // loses its background and border.
    pill->setObjectName(QStringLiteral("connection_pill"));
    // Makes a plain QWidget paint the background and border that its style sheet gives it.
    pill->setAttribute(Qt::WA_StyledBackground, true);
    // Scoped to the pill itself: unscoped, the dark background also reached the tooltips of its
    // buttons (which inherit their widget's sheets), dark text on dark.
    pill->setStyleSheet(
        QStringLiteral("#connection_pill { background:#0d1829; border:1px solid #2a4a7a; border-radius:5px; }"));
    auto* pill_layout = new QHBoxLayout(pill);
    pill_layout->setContentsMargins(3, 2, 3, 2);
    pill_layout->setSpacing(3);
    _shell.btn_sim_toggle = new QPushButton(u8("\U0001F50C  PLC"), pill);
    _shell.btn_sim_toggle->setCheckable(true);
    _shell.btn_sim_toggle->setToolTip(u8(SIM_TOGGLE_TIP));
    _shell.btn_sim_toggle->setStyleSheet(u8(SIM_TOGGLE_QSS));
    _shell.btn_comms = new QPushButton(u8("\u26A1  Connect"), pill);
    _shell.btn_comms->setStyleSheet(u8(COMMS_QSS));
    // Connecting and simulation arrive with Run mode and communications.
    _shell.btn_sim_toggle->setEnabled(false);
    _shell.btn_comms->setEnabled(false);
    pill_layout->addWidget(_shell.btn_sim_toggle);
    pill_layout->addWidget(_shell.btn_comms);
    _shell.toolbar->addWidget(pill);

    // Row 2.
    _shell.toolbar2 = new_row(QStringLiteral("Project / Tools"));
    group_btn(_shell.toolbar2, u8("\U0001F9F0 Setup \u25BE"),
              QStringLiteral("Project setup: Screen Settings, User Management, Data Logging, Recipes, Reports, Dialogs"),
              {_shell.act_screens, _shell.act_users, _shell.act_data_logging, _shell.act_recipe, _shell.act_reports, _shell.act_dialogs});
    group_btn(_shell.toolbar2, u8("\U0001F4CA Tags (Excel) \u25BE"),
              QStringLiteral("Generate IO_Mapping from Excel, Export/Import Tags to/from Excel, Blank Tags Template"),
              {_shell.act_gen_io_mapping_excel, _shell.act_export_tags_excel, _shell.act_import_tags_excel, _shell.act_tags_excel_template});
    group_btn(_shell.toolbar2, u8("\U0001F916 Auto Gen \u25BE"),
              QStringLiteral("Auto Generation: Alarms, Settings Screen, Data Logging, Output Program, Analog Program"),
              {_shell.act_auto_alarms, _shell.act_auto_settings_screen, _shell.act_auto_data_logging, _shell.act_auto_output_program,
               _shell.act_auto_analog_scale});
    _shell.toolbar2->addAction(icon_only(_shell.act_master_manager, u8("\U0001F5C2\uFE0F Templates")));
    _shell.toolbar2->addAction(icon_only(_shell.act_data_transfers, u8("\U0001F4E4 Transfers")));
    group_btn(_shell.toolbar2, u8("\U0001F5C4\uFE0F SQL \u25BE"), QStringLiteral("SQL Connections / SQL Cell / Row Access"),
              {_shell.act_sql_connections, _shell.act_sql_cell_access});
    group_btn(_shell.toolbar2, u8("\U0001F3F7\uFE0F Label \u25BE"),
              QStringLiteral("Label Print Setup / Clear Label Print Setup / Vornel"),
              {_shell.act_label_print_setup, _shell.act_label_print_clear, _shell.act_launch_vornel});
    sep(_shell.toolbar2);
    group_btn(_shell.toolbar2, u8("\U0001F50C Connect \u25BE"), QStringLiteral("Connect\u2026 / Disconnect / Data Exchange / OPC-UA Server"),
              {_shell.act_connect, _shell.act_disconnect, _shell.act_device_io, _shell.act_opcua_server});
    group_btn(_shell.toolbar2, u8("\U0001F9E9 Logic Build \u25BE"),
              QStringLiteral("Logic Editor / Sequence Designer / Ladder Designer"),
              {_shell.act_logic_editor, _shell.act_sequence_designer, _shell.act_ladder_designer});
    // Deploy is offered in each case; the two build actions go in front of it when they exist. The
    // test of act_build_runtime stands for both, so the two have to be created together. The menu
    // then reads Build Runtime, Build Development Tool, Deploy.
    std::vector<QAction*> build_actions{_shell.act_deploy_device};
    if (_shell.act_build_runtime) build_actions.insert(build_actions.begin(), {_shell.act_build_runtime, _shell.act_build_devtool});
    // The doubled ampersand shows as a single one; alone it would be swallowed as a keyboard
    // shortcut mark.
    group_btn(_shell.toolbar2, u8("\U0001F3D7\uFE0F Build && Deploy \u25BE"),
              QStringLiteral("Build Runtime / Build Development Tool / Deploy to Device"), build_actions);
    // The button a row overflows into in a narrow window: the style draws its arrow in dark ink,
    // which on the dark bar does not show; it takes the bar's text colour, as the other buttons.
    for (QToolBar* bar : rows)
        if (auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
            // The button is Qt's own and is found by the object name Qt gives it. If the lookup
            // finds none, the bar keeps the style's arrow and nothing else changes.
            more->setIcon(overflow_arrows(QColor(QStringLiteral("#c8d8f0"))));
            // The same 10 logical pixels that overflow_arrows draws, so the chevrons are not
            // scaled from the bar's 16.
            more->setIconSize(QSize(10, 10));
            // The bar's sheet gives tool buttons 10 pixels of padding left and right, which would
            // leave this narrow button no room for its icon.
            more->setStyleSheet(QStringLiteral("QToolButton { padding:0px; }"));
        }
}

// Builds the status bar and also the controls that float over the window in Run mode. The floating
// ones are children of the window outside any layout: they start hidden, and other code has to
// place and show them, as PowerActions::reposition_button does for the power button.
void MainWindow::_build_statusbar() {
    auto* bar = new QStatusBar;
    bar->setStyleSheet(QStringLiteral("QStatusBar { background:#1a2540; color:#8ab0d8; font-size:9pt; "
                                      "border-top:1px solid #0d1829; }QStatusBar::item { border:none; }"));
    setStatusBar(bar);
    // The label has no parent until the bar takes it in, and it must not be shown before that, or
    // it would open as a window of its own.
    auto lbl = [](const QString& text, const char* color = nullptr) {
        auto* l = new QLabel(text);
        l->setStyleSheet(QStringLiteral("color:%1; padding:0 8px; border-right:1px solid #2a3f63;")
                             .arg(QString::fromUtf8(color ? color : "#8ab0d8")));
        return l;
    };
    _shell.lbl_zone = lbl(u8("Zone: \u2014"));
    // Empty for now; _update_grid_label fills it further down, once the label exists.
    _shell.lbl_grid = lbl(QString());
    _shell.lbl_zoom = lbl(QStringLiteral("Zoom: 100%"));
    _shell.lbl_mode = lbl(QStringLiteral("EDIT MODE"), "#f59e0b");
    _shell.lbl_comms = lbl(u8("\u25CF Disconnected"), "#e74c3c");
    _shell.lbl_sim_io = lbl(u8("\U0001F9EA I/O SIMULATED"), "#f59e0b");
    _shell.lbl_sim_io->setToolTip(u8("Project \u203A Simulate I/O Devices is on: Data Exchange devices are not used; inputs "
                               "keep the values you set. Turn it off to use the real hardware."));
    _shell.btn_ai_cost = new QPushButton(u8("AI credits used: \u2014"));
    _shell.btn_ai_cost->setFlat(true);
    _shell.btn_ai_cost->setCursor(Qt::PointingHandCursor);
    _shell.btn_ai_cost->setStyleSheet(QStringLiteral(
        "QPushButton { color:#8ab0d8; padding:0 8px; border:none; border-right:1px solid #2a3f63; }"
        "QPushButton:hover { color:#ffffff; text-decoration:underline; }"));
    for (QLabel* left : {_shell.lbl_zone, _shell.lbl_grid, _shell.lbl_zoom}) {
        // Widgets added this way sit on the left and give way to a temporary message; those added
        // with addPermanentWidget sit on the right and stay visible beside it.
        bar->addWidget(left);
        // MessageOverLabels looks for this property. A label added on the left without it would
        // show through a message that was set before the bar first appears.
        left->setProperty("status_left", true);
    }
    // The filter is a child of the bar it watches and goes away with it.
    bar->installEventFilter(new MessageOverLabels(bar));
    bar->addPermanentWidget(_shell.btn_ai_cost);
    // _commands is the context object, so the connection ends when it is destroyed and the lambda
    // cannot reach it afterwards.
    connect(this, &MainWindow::_ai_usage_changed, &_commands, [this] { _commands.update_ai_cost_label(); });
    _commands.wire_ai_cost_display();
    bar->addPermanentWidget(_shell.lbl_sim_io);
    bar->addPermanentWidget(_shell.lbl_mode);
    bar->addPermanentWidget(_shell.lbl_comms);
    // Comes after addPermanentWidget has given the label a parent: making it visible earlier would
    // open a separate window.
    _shell.lbl_sim_io->setVisible(_sim_devices());
    _update_grid_label();

    _shell.btn_user = new QPushButton(QString(), this);
    _shell.btn_user->setCursor(Qt::PointingHandCursor);
    _shell.btn_user->setStyleSheet(QStringLiteral(
        "QPushButton { color:#ffffff; background:rgba(26,37,64,225); border:1px solid #2a3f63; border-radius:4px; "
        "padding:4px 12px; font-size:9pt; }QPushButton:hover { background:rgba(42,63,99,235); }"));
    // A child of the window appears together with it unless it was hidden explicitly, so each
    // floating control is hidden as it is built.
    _shell.btn_user->hide();
    connect(_shell.btn_user, &QPushButton::clicked, this, [this] { _users.on_switch_user_clicked(); });

    _shell.comms_overlay = new QWidget(this);
    // Has to match the selector in the sheet below, which keeps the dark background away from the
    // children.
    _shell.comms_overlay->setObjectName(QStringLiteral("comms_overlay"));
    _shell.comms_overlay->setAttribute(Qt::WA_StyledBackground, true);
    // Scoped like the pill's, so the diagnosis buttons' tooltips stay readable.
    _shell.comms_overlay->setStyleSheet(QStringLiteral(
        "#comms_overlay { background:rgba(26,37,64,225); border:1px solid #2a3f63; border-radius:4px; }"));
    auto* ov = new QHBoxLayout(_shell.comms_overlay);
    ov->setContentsMargins(8, 4, 8, 4);
    ov->setSpacing(6);
    const QString diag_qss = QStringLiteral(
        "QPushButton { background:#2a3f63; color:#ffffff; border:none; padding:4px 12px; border-radius:4px; "
        "font-size:9pt; font-weight:bold; }QPushButton:hover { background:#35507f; }"
        // Until their windows exist the two buttons are disabled, and must look it.
        "QPushButton:disabled { background:#223350; color:#6f819f; }");
    _shell.btn_io_diag = new QPushButton(u8("\U0001F50E  IO Diag"), _shell.comms_overlay);
    _shell.btn_io_diag->setToolTip(u8("IO Diagnosis \u2014 browse live tag values and watch any of them"));
    _shell.btn_io_diag->setStyleSheet(diag_qss);
    _shell.btn_logic_diag = new QPushButton(u8("\U0001F9EE  Logic Diag"), _shell.comms_overlay);
    _shell.btn_logic_diag->setToolTip(u8("Logic Diagnosis \u2014 live routine variable values, scan time, and errors"));
    _shell.btn_logic_diag->setStyleSheet(diag_qss);
    // Starts with the same words and colour as lbl_comms in the status bar, so the two agree
    // before any connection is made.
    _shell.lbl_comms_overlay = new QLabel(u8("\u25CF Disconnected"), _shell.comms_overlay);
    _shell.lbl_comms_overlay->setStyleSheet(
        QStringLiteral("color:#e74c3c; font-size:9pt; font-weight:bold; background:transparent;"));
    // A light chip, so the warning colour reads on the dark overlay.
    const QString notice_qss = QStringLiteral(
        "color:#1e2d4a; background:#fff4e5; border:1px solid #b26a00; border-radius:3px; padding:1px 6px; "
        "font-size:9pt; font-weight:bold;");
    _shell.lbl_run_notice = new QLabel(_shell.comms_overlay);
    _shell.lbl_run_passing_notice = new QLabel(_shell.comms_overlay);
    // Both notices start hidden, and the layout gives a hidden widget no room, so the overlay is
    // only as wide as what it currently shows.
    for (QLabel* notice : {_shell.lbl_run_notice, _shell.lbl_run_passing_notice}) {
        notice->setStyleSheet(notice_qss);
        // A long line wraps rather than push the overlay off the window's left edge.
        notice->setWordWrap(true);
        notice->setMaximumWidth(NOTICE_MAX_WIDTH);
        notice->hide();
    }
    _shell.btn_sim_toggle_overlay = new QPushButton(u8("\U0001F50C  PLC"), _shell.comms_overlay);
    _shell.btn_sim_toggle_overlay->setCheckable(true);
    _shell.btn_sim_toggle_overlay->setToolTip(u8(SIM_TOGGLE_TIP));
    _shell.btn_comms_overlay = new QPushButton(u8("\u26A1  Connect"), _shell.comms_overlay);
    for (QPushButton* b : {_shell.btn_io_diag, _shell.btn_logic_diag, _shell.btn_sim_toggle_overlay, _shell.btn_comms_overlay})
        b->setEnabled(false);  // no diagnosis window exists yet; the PLC wiring enables the other two
    // The order of these calls is the order from left to right; the order in which the widgets
    // were created has no effect.
    ov->addWidget(_shell.btn_io_diag);
    ov->addWidget(_shell.btn_logic_diag);
    ov->addWidget(_shell.lbl_comms_overlay);
    ov->addWidget(_shell.lbl_run_notice);
    ov->addWidget(_shell.lbl_run_passing_notice);
    ov->addWidget(_shell.btn_sim_toggle_overlay);
    ov->addWidget(_shell.btn_comms_overlay);
    // Hidden one by one, not just along with the overlay: showing the overlay later does not bring
    // back a child that was hidden explicitly, so these two need a show() of their own.
    _shell.btn_sim_toggle_overlay->hide();
    _shell.btn_comms_overlay->hide();
    _shell.comms_overlay->hide();

    // The power menu arrives with Run mode; until then the button has nothing to open.
    _shell.shutdown_menu_btn = new ShutdownMenuButton(nullptr, this);
    _shell.shutdown_menu_btn->hide();
}

// Writes columns by rows, then zone_w by zone_h in pixels: 12 columns, 8 rows and zones of 100 by
// 80 read "Grid: 12×8  (100×80px)". The label keeps no link to the canvas, so this must be called
// again after any of the four values changes.
void MainWindow::_update_grid_label() {
    // Makes a call harmless before the status bar is built or while there is no canvas.
    if (!_shell.lbl_grid || !_canvas) return;
    _shell.lbl_grid->setText(QString::fromUtf8("Grid: %1\u00D7%2  (%3\u00D7%4px)")
                           .arg(_canvas->zone_cols)
                           .arg(_canvas->zone_rows)
                           .arg(_canvas->zone_w)
                           .arg(_canvas->zone_h));
}

}  // namespace velquor
