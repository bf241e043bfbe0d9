/*
 * Builds a scrollable column of category headings and lists from constant tables, and turns mouse
 * gestures on the rows into drags or signals. Each row stores its class name or action marker as
 * item data, and the enabling, dragging and clicking code all work from that stored text. A widget
 * row is dragged: the event filter notes the press and starts a drag carrying the class name once
 * the pointer has moved far enough. An action row is clicked and only emits a signal, leaving the
 * work to the host. The host must call refresh() after connecting its handlers or registering
 * widget types, because the enabled state is not tracked by itself.
 */
#include "hmi/panels/palette.h"

#include <algorithm>

#include <QDrag>
#include <QEvent>
#include <QListWidget>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/widgets/widgets.h"

namespace velquor {

namespace {

const char* const C_HDR_BG = "#dce4f0";
const char* const C_HDR_FG = "#2a3f63";
const char* const PALETTE_ACCENT = "#2563ab";
// Used twice: by the style sheet for disabled rows, and by refresh() for the Dialogs row, whose
// own text colour has to be changed by hand.
const char* const C_DISABLED = "#a3adc2";

// A press must travel more than this (Manhattan) before it becomes a drag.
constexpr int DRAG_DISTANCE = 6;

// The order here is the order on screen. The second column is both the registry key and the text a
// drag carries, so a misspelt name leaves its row disabled.
constexpr PaletteEntry DISPLAY[] = {
    {"Numeric Display", "NumericDisplay", "\U0001F522"},
    {"Gauge", "Gauge", "\U0001F7E1"},
    {"Ruler", "RulerWidget", "\U0001F4CF"},
    {"Indicator", "Indicator", "\U0001F7E2"},
    {"Label", "StaticLabel", "\U0001F524"},
    {"Trend Chart", "TrendChart", "\U0001F4C8"},
    {"Dual-Axis Trend", "DualAxisTrendChart", "\U0001F4C8"},
    {"Bar Chart", "BarChartWidget", "\U0001F4CA"},
    {"X-Y Chart", "XYChartWidget", "\U0001F4C9"},
    {"Stored X-Y Chart", "StoredXYChartWidget", "\U0001F4C9"},
    {"Shape", "ShapeWidget", "\u2B1B"},
    {"Image", "ImageWidget", "\U0001F5BC\uFE0F"},
    {"Camera / Video", "CameraWidget", "\U0001F3A5"},
    {"Dialogs\u2026", ACTION_OPEN_DIALOGS, "\U0001F5D4"},
};
constexpr PaletteEntry CONTROLS[] = {
    {"Push Button", "PushButton", "\U0001F532"},
    {"Grid View", "GridView", "\u229E"},
    {"Combo Box", "ComboBoxWidget", "\U0001F53D"},
    {"Date/Time Entry", "DateTimeEntryWidget", "\U0001F4C5"},
    {"Toggle Switch", "ToggleSwitchWidget", "\U0001F39A\uFE0F"},
    {"Slider / Setpoint", "SliderWidget", "\U0001F39B\uFE0F"},
    {"Multi-State Lamp", "MultiStateLampWidget", "\U0001F6A6"},
    {"Rotary Switch", "RotarySwitchWidget", "\U0001F39A\uFE0F"},
    {"Alarm Banner", "AlarmBannerWidget", "\u26A0\uFE0F"},
    {"Recipe", "RecipeWidget", "\U0001F4CB"},
    {"Report List", "ReportListWidget", "\U0001F4C4"},
};
constexpr PaletteEntry PROCESS[] = {
    {"Tank / Level", "TankWidget", "\U0001F6E2\uFE0F"},
    {"Valve", "ValveWidget", "\u23DA"},
    {"Motor / Pump", "MotorWidget", "\u2699\uFE0F"},
    {"Pipe / Flow", "PipeWidget", "\u2796"},
    {"Conveyor Belt", "ConveyorWidget", "\U0001F7EB"},
    {"Piston", "PistonWidget", "\U0001F527"},
    {"Scale", "ScaleWidget", "\u2696\uFE0F"},
};
constexpr PaletteEntry PID_SYMBOL_ENTRIES[] = {
    {"P&ID Symbol", "PIDSymbolWidget", "\U0001F3ED"},
    {"Connect Pipe", ACTION_CONNECT_PIPE, "\U0001F517"},
};
constexpr PaletteEntry ANALYTICS[] = {
    {"Digital Twin (Pump Health)", "DigitalTwinWidget", "\U0001F9EC"},
    {"Leak Test Twin", "LeakTestTwinWidget", "\U0001F4A7"},
    {"Twin Charts", "TwinChartsWidget", "\U0001F4C8"},
};

// %1 is the accent colour and %2 the disabled one; both are filled in by a single arg() call.
const QString LIST_STYLE = QStringLiteral(
                               "QListWidget { background:#ffffff; border:none; border-bottom:1px solid #d0d8ea; "
                               "color:#1e2d4a; font-size:9pt; } "
                               "QListWidget::item { padding:5px 8px; border-bottom:1px solid #eef1f8; } "
                               "QListWidget::item:hover { background:#dce8f8; color:%1; } "
                               "QListWidget::item:selected { background:%1; color:#ffffff; } "
                               // Rows whose widget family is not in this build yet read as unavailable.
                               "QListWidget::item:disabled { color:%2; }")
                               .arg(PALETTE_ACCENT, C_DISABLED);

// The text the constructor stored under UserRole: a widget class name or one of the two action
// markers.
QString row_class(const QListWidgetItem* item) { return item->data(Qt::UserRole).toString(); }

}  // namespace

// The spans point into the tables above, which live as long as the program. The size is fixed at
// five here and in the header, so a sixth category needs both changed.
const std::array<PaletteCategory, 5> PALETTE_CATEGORIES{{
    {"Display", DISPLAY},
    {"Controls", CONTROLS},
    {"Process", PROCESS},
    {"P&ID Symbols", PID_SYMBOL_ENTRIES},
    {"Analytics", ANALYTICS},
}};

// Comparing through string_view compares the characters, not the pointers, so a marker that was
// copied through a QString still matches.
bool is_palette_action(std::string_view class_name) {
    return class_name == ACTION_OPEN_DIALOGS || class_name == ACTION_CONNECT_PIPE;
}

// A linear search in which the first match wins: "TankWidget" gives "Tank / Level". An unlisted
// name comes back unchanged, so the caller always has something to show.
std::string widget_display_name(std::string_view class_name) {
    for (const PaletteCategory& category : PALETTE_CATEGORIES)
        for (const PaletteEntry& entry : category.entries)
            if (class_name == entry.class_name) return entry.display_name;
    return std::string(class_name);
}

CategoryHeader::CategoryHeader(const QString& text, QWidget* parent) : QLabel(parent) {
    setText(QStringLiteral("  ") + text);
    setFixedHeight(22);
    setStyleSheet(QStringLiteral("background:%1; color:%2; font-size:8pt; font-weight:bold; border-top:1px solid #b0bcd4;")
                      .arg(C_HDR_BG, C_HDR_FG));
}

// The scroll area is the only thing that scrolls. Each list is fixed at the height of its rows
// with its own scroll bars off, so the categories move as one column.
Palette::Palette(QWidget* parent) : QWidget(parent) {
    // Each sheet names its own widget: a bare rule reaches the scroll bar and the lists too.
    setObjectName(QStringLiteral("palette"));
    setStyleSheet(QStringLiteral("#palette { background:#f0f2f7; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setObjectName(QStringLiteral("palette_scroll"));
    scroll->setStyleSheet(QStringLiteral("#palette_scroll { border:none; background:#f0f2f7; }"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("palette_content"));
    content->setStyleSheet(QStringLiteral("#palette_content { background:#f0f2f7; }"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);

    for (const PaletteCategory& category : PALETTE_CATEGORIES) {
        content_layout->addWidget(new CategoryHeader(QString::fromUtf8(category.name)));
        auto* list = new QListWidget;
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setStyleSheet(LIST_STYLE);
        for (const PaletteEntry& entry : category.entries) {
            auto* item = new QListWidgetItem(QStringLiteral("  ") + QString::fromUtf8(entry.icon) + QStringLiteral("  ") +
                                             QString::fromUtf8(entry.display_name));
            const QString cls = QString::fromUtf8(entry.class_name);
            item->setData(Qt::UserRole, cls);
            // Action rows are set in bold accent text to stand apart from the rows that can be
            // dragged.
            if (is_palette_action(entry.class_name)) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
                item->setForeground(QColor(PALETTE_ACCENT));
                if (cls == QLatin1String(ACTION_OPEN_DIALOGS)) {
                    // Every marker other than the Dialogs one lands in the else branch and becomes
                    // the Connect Pipe row. A third marker would need its own branch, or it would
                    // replace _connect_pipe_item.
                    item->setToolTip(QStringLiteral("Manage popup Dialog windows (click to open)"));
                } else {
                    item->setToolTip(QStringLiteral(
                        "Click to arm the pipe tool, then click one P&ID symbol then another (or drag between them) "
                        "to draw a pipe. Esc or click this again to stop."));
                    _connect_pipe_item = item;
                }
            }
            list->addItem(item);
        }
        // After the style sheet and the rows: the row size hints depend on both.
        const int n = list->count();
        int h = n == 0 ? 30 : 0;
        // All rows are given the tallest row's height, plus 2 pixels for the list. Three rows with
        // hints of 24, 26 and 24 give 26 * 3 + 2 = 80.
        for (int i = 0; i < n; ++i) h = std::max(h, list->sizeHintForRow(i));
        list->setFixedHeight(h * n + 2);

        // An item view receives its mouse events on the viewport, so a filter on the list itself
        // would not see the presses and moves.
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::itemClicked, this, &Palette::_on_item_clicked);
        content_layout->addWidget(list);
        _lists.push_back(list);
    }
    content_layout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll);
    _drag_start.reset();
    _drag_list = nullptr;
    // Nobody can have connected to open_dialogs_requested during construction, so the Dialogs row
    // starts disabled until the host connects and calls refresh().
    refresh();
}

void Palette::refresh() {
    const bool dialogs_handled = isSignalConnected(QMetaMethod::fromSignal(&Palette::open_dialogs_requested));
    for (QListWidget* list : _lists) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            const std::string cls = to_std(row_class(item));
            bool enabled = true;
            // The Dialogs row depends on a connected handler and the widget rows on the registry.
            // Connect Pipe matches neither test and stays enabled.
            if (cls == ACTION_OPEN_DIALOGS)
                enabled = dialogs_handled;
            else if (!is_palette_action(cls))
                enabled = WIDGET_REGISTRY().contains(cls);
            const Qt::ItemFlags flags = item->flags();
            // Only the enabled bit changes; the item's other flags are kept.
            item->setFlags(enabled ? flags | Qt::ItemIsEnabled : flags & ~Qt::ItemIsEnabled);
            // The action row's own accent text would hide the disabled look.
            if (cls == ACTION_OPEN_DIALOGS) item->setForeground(QColor(enabled ? PALETTE_ACCENT : C_DISABLED));
        }
    }
}

// Changes the look only and emits nothing, so the host can call it from its connect_pipe_toggled
// handler without causing a loop. A click does not change the look by itself; the host has to
// report the tool's state here.
void Palette::set_connect_pipe_active(bool active) {
    if (!_connect_pipe_item) return;
    _connect_pipe_item->setBackground(QColor(active ? PALETTE_ACCENT : "#ffffff"));
    _connect_pipe_item->setForeground(QColor(active ? "#ffffff" : PALETTE_ACCENT));
}

// Watches the viewports without consuming their events: every path ends in the base class call, so
// the lists still select and report clicks.
bool Palette::eventFilter(QObject* source, QEvent* event) {
    const auto it = std::find_if(_lists.begin(), _lists.end(), [source](QListWidget* l) { return l->viewport() == source; });
    if (it != _lists.end()) {
        QListWidget* list = *it;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Kept in viewport coordinates, which is what itemAt() expects below.
            _drag_start = static_cast<QMouseEvent*>(event)->position().toPoint();
            _drag_list = list;
            break;
        case QEvent::MouseMove: {
            // A move counts only while a press is recorded, and only in the list where that press
            // happened.
            if (!_drag_start || _drag_list != list) break;
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            // A move of (4, 2) has length 6 and is not yet a drag; (4, 3) has length 7 and is.
            if ((pos - *_drag_start).manhattanLength() <= DRAG_DISTANCE) break;
            // The row under the press, not under the pointer now.
            QListWidgetItem* item = list->itemAt(*_drag_start);
            if (!item) break;  // the press stays recorded; a later move tests again
            const QString cls = row_class(item);
            // Action rows and types whose family is not registered yet place nothing.
            if (!is_palette_action(to_std(cls)) && item->flags().testFlag(Qt::ItemIsEnabled)) {
                auto* drag = new QDrag(list);
                auto* mime = new QMimeData;
                // The class name as plain text is all the drop target receives to tell which
                // widget to create.
                mime->setText(cls);
                drag->setMimeData(mime);
                // One press yields at most one drag, also when the drop's handlers press again.
                _drag_start.reset();
                drag->exec(Qt::CopyAction);  // Qt frees the drag object afterwards
            }
            // Also reached for a row that cannot be dragged. The press is used up, so moving on
            // over other rows does not test it again.
            _drag_start.reset();
            break;
        }
        case QEvent::MouseButtonRelease:
            _drag_start.reset();
            _drag_list = nullptr;
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(source, event);
}

// Widget rows match neither marker, so clicking one does nothing beyond selecting it; they are
// placed by dragging. A disabled Dialogs row emits nothing.
void Palette::_on_item_clicked(QListWidgetItem* item) {
    if (!item || !item->flags().testFlag(Qt::ItemIsEnabled)) return;
    const QString cls = row_class(item);
    if (cls == QLatin1String(ACTION_OPEN_DIALOGS))
        emit open_dialogs_requested();
    else if (cls == QLatin1String(ACTION_CONNECT_PIPE))
        emit connect_pipe_toggled();
}

}  // namespace velquor
