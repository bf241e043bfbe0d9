#pragma once
// Fixtures of the tag panel tests: a driver for the panel's modal dialogs and message boxes, and
// small helpers to find rows and fill the tag dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <deque>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/qt_text.h"
#include "hmi/panels/tag_browser_panel.h"

namespace velquor::test {

// Named apart from the other test helpers' message records: types of one program share one namespace.
struct PanelMessage {
    QString title, text;
    QMessageBox::Icon icon;
};

// Answers whatever modal window the code under test opens: a message box gets Yes when
// `answer_yes` and it has one (No otherwise, OK for a warning), and is remembered; a dialog is
// handed to the next queued handler, which fills it in and closes it (no handler: Cancel).
class TagPanelModalDriver {
public:
    TagPanelModalDriver() {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { poll(); });
        _timer.start();
    }
    void on_dialog(std::function<void(QDialog&)> handler) { _handlers.push_back(std::move(handler)); }

    bool answer_yes = true;
    std::vector<PanelMessage> messages;
    std::vector<QString> dialog_titles;
    // Texts and enabled states of the entries of every popup menu seen, which is then closed.
    std::vector<std::vector<std::pair<QString, bool>>> menus;

private:
    void poll() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            std::vector<std::pair<QString, bool>> entries;
            for (QAction* a : menu->actions()) entries.emplace_back(a->text(), a->isEnabled());
            menus.push_back(std::move(entries));
            menu->close();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* button = nullptr;
            if (answer_yes) button = box->button(QMessageBox::Yes);
            if (!button) button = box->button(QMessageBox::No);
            if (!button) button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->reject();
            return;
        }
        if (auto* dlg = qobject_cast<QDialog*>(modal)) {
            dialog_titles.push_back(dlg->windowTitle());
            if (_handlers.empty()) {
                dlg->reject();
                return;
            }
            auto handler = std::move(_handlers.front());
            _handlers.pop_front();
            handler(*dlg);
        }
    }
    QTimer _timer;
    std::deque<std::function<void(QDialog&)>> _handlers;
};

template <typename W>
W* field(QDialog& dlg, const char* name) {
    auto* w = dlg.findChild<W*>(QString::fromLatin1(name));
    if (!w) ADD_FAILURE() << "dialog has no " << name;
    return w;
}

inline void set_text(QDialog& dlg, const char* name, const QString& text) { field<QLineEdit>(dlg, name)->setText(text); }

inline void choose_type(QDialog& dlg, const QString& type) {
    auto* cb = field<QComboBox>(dlg, "cb_type");
    cb->setCurrentIndex(cb->findText(type));
}

// Ticks the bit rows and optionally renames them ({bit, new name or empty to keep}).
inline void tick_bits(QDialog& dlg, const std::vector<std::pair<int, QString>>& bits) {
    auto* table = field<QTableWidget>(dlg, "bit_table");
    for (const auto& [bit, name] : bits) {
        table->cellWidget(bit, 0)->findChild<QCheckBox*>()->setChecked(true);
        if (!name.isNull()) table->item(bit, 2)->setText(name);
    }
}

// A row of the panel's tree as the user sees it: its texts, its children, its open and selected
// state. `->` reads as it would on a widget item.
class PanelRow {
public:
    PanelRow(QTreeView* tree, QModelIndex index) : _tree(tree), _index(index.siblingAtColumn(0)) {}
    operator QModelIndex() const { return _index; }
    const PanelRow* operator->() const { return this; }
    bool valid() const { return _index.isValid(); }
    QString text(int column) const { return _index.siblingAtColumn(column).data().toString(); }
    QString toolTip(int column) const { return _index.siblingAtColumn(column).data(Qt::ToolTipRole).toString(); }
    QFont font(int column) const { return _index.siblingAtColumn(column).data(Qt::FontRole).value<QFont>(); }
    int childCount() const { return _tree->model()->rowCount(_index); }
    PanelRow child(int i) const { return {_tree, _tree->model()->index(i, 0, _index)}; }
    PanelRow parent() const { return {_tree, _index.parent()}; }
    bool isExpanded() const { return _tree->isExpanded(_index); }
    void setExpanded(bool open) const { _tree->setExpanded(_index, open); }
    void setSelected(bool on) const {
        _tree->selectionModel()->select(_index, (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                    QItemSelectionModel::Rows);
    }
    QRect rect() const { return _tree->visualRect(_index); }

private:
    QTreeView* _tree;
    QModelIndex _index;
};

inline PanelRow top_row(TagBrowserPanel& p, int i) { return {p._tree, p._tree->model()->index(i, 0)}; }
inline int top_count(TagBrowserPanel& p) { return p._tree->model()->rowCount(); }
inline PanelRow row_of(TagBrowserPanel& p, const std::string& name) { return {p._tree, p._item_for(name)}; }

inline std::vector<std::string> names_of(const Json& tags) {
    std::vector<std::string> names;
    for (const Json& t : tags) names.push_back(t.value("name", std::string()));
    return names;
}

inline std::vector<std::string> tag_keys_of(const Json& rec) {
    std::vector<std::string> keys;
    for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace velquor::test
