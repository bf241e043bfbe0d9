/*
 * Draws the row of screen tabs and turns clicks into signals; it keeps a cut-down copy of the
 * screen list, the current index and two mode flags. refresh replaces that copy and builds one
 * button per entry, so an entry's position in the copy, its button's position and the index in the
 * signals are the same number. Marking a tab and scrolling to it are separate steps that work from
 * the stored index. A menu choice or a rename changes nothing here: the tabs show it once the
 * owner calls refresh again.
 */
#include "hmi/panels/screen_bar.h"

#include <algorithm>

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "core/py_number.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Has the same padding and 3px bottom border as TAB_ACTIVE, only transparent, so marking a tab
// does not move its text up or down.
const QString TAB_BASE = QStringLiteral(
    "QPushButton { padding: 4px 14px; border: none; border-bottom: 3px solid transparent; background: transparent; "
    "color: #5577aa; font-size: 9pt; } QPushButton:hover { color: #2563ab; background: #dce8f8; }");
const QString TAB_ACTIVE = QStringLiteral(
    "QPushButton { padding: 4px 14px; border: none; border-bottom: 3px solid #2563ab; background: #dce8f8; "
    "color: #2563ab; font-size: 9pt; font-weight: bold; }");
const QString ADD_BTN = QStringLiteral(
    "QPushButton { padding: 3px 10px; border: 1px solid #c8d0e0; border-radius: 3px; background: #eef1f8; "
    "color: #5577aa; font-size: 10pt; } QPushButton:hover { background: #dce8f8; color: #2563ab; }");
const QString MASTER_BTN = QStringLiteral(
    "QPushButton { padding: 3px 10px; border: 1px solid #8e24aa; border-radius: 3px; background: #f3e5f5; "
    "color: #8e24aa; font-size: 9pt; font-weight: bold; } QPushButton:hover { background: #e1bee7; } "
    "QPushButton:checked { background: #8e24aa; color: white; border-color: #6a1b9a; }");
const QString DIALOG_BTN = QStringLiteral(
    "QPushButton { padding: 3px 10px; border: 1px solid #00897b; border-radius: 3px; background: #00897b; "
    "color: white; font-size: 9pt; font-weight: bold; } QPushButton:hover { background: #00695c; }");
const QString MENU_STYLE = QStringLiteral(
    "QMenu { background:#ffffff; border:1px solid #c8d0e0; color:#1e2d4a; } QMenu::item { padding:5px 20px; } "
    "QMenu::item:selected { background:#dce8f8; color:#2563ab; }");

constexpr int TAB_STRIP_MIN_W = 60;
// Width in pixels left for the caption: with 10px padding and a 1px border on each side the button
// needs 236 + 22 = 258, just inside the maximum of 260 set in the constructor.
constexpr int DIALOG_CAPTION_W = 236;

// A record field as the tab shows it: text as is, numbers as Python prints them.
QString plain_text(const Json& entry, const char* key) {
    // An entry that is no object gives empty text, so its tab begins with "[] "; a missing key or
    // a null inside an object gives "None" instead.
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return QStringLiteral("None");
    // Strings are taken out directly because dump would put them in quotes and escape them.
    if (it->is_string()) return to_qstring(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (it->is_number_float()) return to_qstring(py_float_repr(it->get<double>()));
    // What is left is integers, such as 7 giving "7", and nested arrays or objects, shown as their
    // JSON text.
    return to_qstring(it->dump());
}

}  // namespace

// ---- TabStrip --------------------------------------------------------------------------------

TabStrip::TabStrip(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The hidden bar still holds the range and position that wheelEvent and ensureWidgetVisible
    // move.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumWidth(TAB_STRIP_MIN_W);
    setStyleSheet(QStringLiteral("QScrollArea { border:none; background:transparent; }"));
    viewport()->setStyleSheet(QStringLiteral("background:transparent; border:none;"));
}

QSize TabStrip::minimumSizeHint() const {
    QSize s = QScrollArea::minimumSizeHint();
    s.setWidth(TAB_STRIP_MIN_W);
    return s;
}

void TabStrip::wheelEvent(QWheelEvent* event) {
    int delta = event->angleDelta().y();
    // A tilted wheel or a sideways touchpad stroke reports only an x value.
    if (delta == 0) delta = event->angleDelta().x();
    QScrollBar* bar = horizontalScrollBar();
    // Turning the wheel away gives a positive delta and moves the view left: from 200 with a delta
    // of 120 it goes to 80. setValue clamps to the bar's range at both ends.
    bar->setValue(bar->value() - delta);
    // Never passed on: the canvas's scroll area below must not scroll as well.
    event->accept();
}

// ---- ScreenBar -------------------------------------------------------------------------------

ScreenBar::ScreenBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(34);
    setStyleSheet(QStringLiteral("background:#eef1f8; border-bottom:1px solid #c8d0e0;"));
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(6, 2, 6, 0);
    _layout->setSpacing(2);

    _master_btn = new QPushButton(QString::fromUtf8("\u229F Master"));
    _master_btn->setStyleSheet(MASTER_BTN);
    _master_btn->setCheckable(true);
    _master_btn->setToolTip(QStringLiteral("Edit master template (shown on every screen)"));
    // The button is checkable, so a click has already flipped its check mark when this signal goes
    // out; set_master_active is how the owner puts the mark to the real state.
    connect(_master_btn, &QPushButton::clicked, this, [this] { emit master_requested(); });

    _add_btn = new QPushButton(QStringLiteral("+"));
    _add_btn->setStyleSheet(ADD_BTN);
    _add_btn->setFixedWidth(std::max(28, _add_btn->sizeHint().width()));  // its padding must not cut the "+"
    _add_btn->setToolTip(QStringLiteral("Add new screen"));
    connect(_add_btn, &QPushButton::clicked, this, [this] { emit screen_add_requested(); });

    _dialog_btn = new QPushButton;
    _dialog_btn->setStyleSheet(DIALOG_BTN);
    _dialog_btn->setToolTip(QStringLiteral("Finish editing this Dialog and return to the screen"));
    connect(_dialog_btn, &QPushButton::clicked, this, [this] { emit dialog_exit_requested(); });
    // Hidden explicitly, so that showing the bar does not show this button along with its other
    // children.
    _dialog_btn->hide();
    _dialog_btn->setMaximumWidth(260);

    _tabs_host = new QWidget;
    _tabs_host->setStyleSheet(QStringLiteral("border:none;"));
    _tabs_layout = new QHBoxLayout(_tabs_host);
    _tabs_layout->setContentsMargins(0, 0, 0, 0);
    _tabs_layout->setSpacing(2);
    // The stretch stays the last item, since refresh inserts tabs in front of it; it keeps a few
    // tabs packed to the left.
    _tabs_layout->addStretch();

    _tabs_scroll = new TabStrip;
    _tabs_scroll->setWidget(_tabs_host);

    // Only the strip has a stretch factor, so it takes the spare width and the buttons beside it
    // stay in place however many tabs there are.
    _layout->addWidget(_tabs_scroll, 1);
    _layout->addWidget(_dialog_btn);
    _layout->addWidget(_master_btn);
    _layout->addWidget(_add_btn);
}

// While a dialog is edited no tab is marked, but _current is kept, so leaving the dialog marks the
// same tab again. An index such as -1 matches no button.
void ScreenBar::_restyle_tabs(int current, bool dialog_active) {
    for (std::size_t i = 0; i < _tab_buttons.size(); ++i)
        _tab_buttons[i]->setStyleSheet(static_cast<int>(i) == current && !dialog_active ? TAB_ACTIVE : TAB_BASE);
}

void ScreenBar::refresh(const Json& screens, int current_idx) {
    // Only what the tabs show is kept: whole screens would be a second copy of the project's
    // largest section.
    Json shown = Json::array();
    // Anything but an array, null included, leaves the bar without tabs.
    if (screens.is_array()) {
        shown.get_ref<Json::array_t&>().reserve(screens.size());
        for (const Json& entry : screens) {
            Json slim;  // an entry that is no object stays one
            if (entry.is_object()) {
                slim = Json::object();
                for (const char* key : {"screen_id", "name"})
                    if (const auto it = entry.find(key); it != entry.end()) slim[key] = *it;
            }
            // Pushed for unusable entries too: skipping one would shift the index of every later
            // tab against the owner's list.
            shown.push_back(std::move(slim));
        }
    }
    // Assigned only after the loop has read the whole input, so passing the bar's own _screens
    // works as well.
    _screens = std::move(shown);
    _current = current_idx;
    for (QPushButton* b : _tab_buttons) {
        _tabs_layout->removeWidget(b);
        // Later, not now: refresh may run inside this very tab's click or menu handler.
        b->hide();
        b->deleteLater();
    }
    // Emptied at once, so that nothing reaches the old buttons through this list while they wait
    // for deletion.
    _tab_buttons.clear();

    for (std::size_t n = 0; n < _screens.size(); ++n) {
        const int i = static_cast<int>(n);
        const Json& entry = _screens[n];
        auto* tab = new QPushButton(QStringLiteral("[") + plain_text(entry, "screen_id") + QStringLiteral("] ") +
                                    shown_name(to_std(plain_text(entry, "name"))));
        tab->setCheckable(false);
        tab->setContextMenuPolicy(Qt::CustomContextMenu);
        // The index is captured by value; it stays right because each refresh replaces the buttons
        // together with their connections.
        connect(tab, &QWidget::customContextMenuRequested, this, [this, i] { _tab_context(i); });
        connect(tab, &QPushButton::clicked, this, [this, i] { emit screen_selected(i); });
        _tabs_layout->insertWidget(i, tab);
        _tab_buttons.push_back(tab);
    }
    _restyle_tabs(_current, _dialog_active);
    _scroll_to_current();
}

void ScreenBar::set_current(int idx) {
    _current = idx;
    _restyle_tabs(_current, _dialog_active);
    _scroll_to_current();
}

void ScreenBar::_scroll_to_current() {
    // Deferred: the new tabs have no geometry until the layout has run.
    QTimer::singleShot(0, this, [this] {
        // Checked when the timer fires, not when it was set: a refresh in between may have
        // shortened the list. Several calls in a row all scroll to the latest _current.
        if (_current >= 0 && _current < static_cast<int>(_tab_buttons.size()))
            _tabs_scroll->ensureWidgetVisible(_tab_buttons[static_cast<std::size_t>(_current)], 20, 0);
    });
}

// The flag also decides whether _tab_context opens a menu; selecting a screen by clicking its tab
// works in both modes.
void ScreenBar::set_edit_mode(bool edit) {
    _edit_mode = edit;
    _add_btn->setVisible(edit);
    _master_btn->setVisible(edit);
}

void ScreenBar::set_master_active(bool active) {
    // setChecked emits toggled when the state changes; blocking keeps this update from looking
    // like a user's action.
    _master_btn->blockSignals(true);
    _master_btn->setChecked(active);
    _master_btn->blockSignals(false);
}

void ScreenBar::set_dialog_active(const std::optional<QString>& dialog_name, const QString& kind) {
    // Presence counts, not content: an empty name still switches to dialog editing.
    _dialog_active = dialog_name.has_value();
    if (_dialog_active) {
        const QString quoted = QStringLiteral("\"") + shown_name(to_std(*dialog_name)) + QStringLiteral("\"");
        const QString caption = QString::fromUtf8("\u2715  Editing ") + kind + QStringLiteral(" ") + quoted +
                                QString::fromUtf8(" \u2014 Done");
        // Cut in the middle, so a long name loses its centre while "Editing" and "Done" stay
        // readable; the tooltip carries the name uncut.
        _dialog_btn->setText(QFontMetrics(_dialog_btn->font()).elidedText(caption, Qt::ElideMiddle, DIALOG_CAPTION_W));
        _dialog_btn->setToolTip(QStringLiteral("Editing ") + kind + QStringLiteral(" ") + quoted +
                                QString::fromUtf8(" \u2014 click to finish and return to the screen"));
    }
    _dialog_btn->setVisible(_dialog_active);
    _restyle_tabs(_current, _dialog_active);
}

// Counts any connection to the signal. The menu asks each time it opens, so a receiver connected
// later enables its entry without a refresh.
template <typename Signal> bool ScreenBar::_has_receiver(Signal signal) const {
    return isSignalConnected(QMetaMethod::fromSignal(signal));
}

void ScreenBar::_tab_context(int idx) {
    if (!_edit_mode) return;
    if (idx < 0 || idx >= static_cast<int>(_tab_buttons.size())) return;
    QPushButton* tab = _tab_buttons[static_cast<std::size_t>(idx)];
    QMenu menu(this);
    menu.setStyleSheet(MENU_STYLE);
    QAction* rename = menu.addAction(QString::fromUtf8("Rename\u2026"));
    QAction* del = menu.addAction(QStringLiteral("Delete"));
    // The last remaining screen cannot be deleted: with one entry, 1 > 1 is false and the entry is
    // off even with a receiver.
    del->setEnabled(_screens.size() > 1 && _has_receiver(&ScreenBar::screen_delete_requested));
    menu.addSeparator();
    QAction* exp = menu.addAction(QString::fromUtf8("Export\u2026"));
    exp->setEnabled(_has_receiver(&ScreenBar::screen_export_requested));
    QAction* imp = menu.addAction(QString::fromUtf8("Import\u2026"));
    imp->setEnabled(_has_receiver(&ScreenBar::screen_import_requested));
    rename->setEnabled(_has_receiver(&ScreenBar::screen_rename_requested));

    // exec runs its own event loop, in which a refresh may replace the buttons; tab is therefore
    // not used after this call, only idx.
    QAction* chosen = menu.exec(tab->mapToGlobal(QPoint(0, tab->height())));
    if (!chosen) return;
    if (chosen == rename)
        _rename(idx);
    else if (chosen == del)
        emit screen_delete_requested(idx);
    else if (chosen == exp)
        emit screen_export_requested(idx);
    else if (chosen == imp)
        emit screen_import_requested();
}

void ScreenBar::_rename(int idx) {
    std::string current;
    // With an index outside the list, current stays empty and the dialog starts from an empty
    // name.
    if (idx >= 0 && static_cast<std::size_t>(idx) < _screens.size()) current = to_std(plain_text(_screens[static_cast<std::size_t>(idx)], "name"));
    // Left as shown, the entry names the stored name and not its escapes.
    const std::optional<QString> text =
        ask_name(prompts, this, QStringLiteral("Rename Screen"), QStringLiteral("Screen name:"), shown_name(current),
                 "Screen", [&](const QString& answer) {
                     // The typed text is turned back into a stored name before comparing, so an
                     // answer that comes out as the present name hands ask_name an empty string.
                     const std::string n = field_name(answer, current);
                     return n == current ? std::string() : n;
                 });
    if (!text) return;
    // Uses the same conversion as the callback, so the name sent out is in stored form, not the
    // form shown in the dialog. An empty result sends nothing.
    const QString name = to_qstring(field_name(*text, current));
    if (!name.isEmpty()) emit screen_rename_requested(idx, name);
}

}  // namespace velquor
