// TagBrowserDialog: the modal tag picker.
#include "hmi/tags/tag_browser_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "hmi/qt_text.h"

namespace velquor {

TagBrowserDialog::TagBrowserDialog(const Json& tags, QWidget* parent, AddTags add_tags, const QString& current)
    : QDialog(parent), _add_tags(std::move(add_tags)) {
    setWindowTitle(QStringLiteral("Browse Tags"));
    setMinimumSize(380, 420);
    auto* layout = new QVBoxLayout(this);

    _filter = new QLineEdit(this);
    _filter->setPlaceholderText(QStringLiteral("Filter tags\u2026"));
    layout->addWidget(_filter);

    _list = new QListWidget(this);
    layout->addWidget(_list, 1);
    if (tags.is_array()) {
        for (const Json& tag : tags) {
            if (!tag.is_object() || !tag.contains("name") || !tag["name"].is_string()) continue;
            const QString name = to_qstring(tag["name"].get<std::string>());
            QString text = name;
            if (tag.contains("data_type") && tag["data_type"].is_string())
                text += QStringLiteral("  (") + to_qstring(tag["data_type"].get<std::string>()) + QStringLiteral(")");
            auto* item = new QListWidgetItem(text, _list);
            item->setData(Qt::UserRole, name);
        }
    }
    if (_list->count() == 0) {
        auto* empty = new QLabel(QStringLiteral("No tags defined."), this);
        empty->setStyleSheet(QStringLiteral("color:#8899bb;"));
        layout->addWidget(empty);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    _select_btn = new QPushButton(QStringLiteral("Select"), this);
    _select_btn->setDefault(true);
    _select_btn->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(_select_btn);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(_filter, &QLineEdit::textChanged, this, &TagBrowserDialog::_apply_filter);
    connect(_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item) { _select_btn->setEnabled(item != nullptr); });
    connect(_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { _accept_current(); });
    connect(_select_btn, &QPushButton::clicked, this, &TagBrowserDialog::_accept_current);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    if (!current.isEmpty()) {
        for (int i = 0; i < _list->count(); ++i) {
            QListWidgetItem* item = _list->item(i);
            if (item->data(Qt::UserRole).toString() == current) {
                _list->setCurrentItem(item);
                _list->scrollToItem(item);
                break;
            }
        }
    }
}

void TagBrowserDialog::_apply_filter(const QString& text) {
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
    }
}

void TagBrowserDialog::_accept_current() {
    QListWidgetItem* item = _list->currentItem();
    if (!item || item->isHidden()) return;
    _selected = item->data(Qt::UserRole).toString();
    accept();
}

}  // namespace velquor
