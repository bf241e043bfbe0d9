#include "hmi/generators/generator_dialog_parts.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "hmi/app/dialog_look.h"
#include "logic/model/sequence_steps.h"
#include "hmi/qt_text.h"

namespace velquor {

std::vector<const Json*> sequences_with_steps(const Json& sequences) {
    std::vector<const Json*> out;
    if (!sequences.is_array()) return out;
    for (const Json& s : sequences)
        if (sequence_has_steps(s)) out.push_back(&s);
    return out;
}

QString sequence_item_text(const Json& sequence) {
    const Json& steps = json_member(sequence, "steps");
    const auto n = steps.is_array() ? steps.size() : 0;
    return shown_name(json_text(sequence, "name")) + QStringLiteral(" (%1 steps)").arg(n);
}

void wire_sequence_combo(QComboBox* combo, const std::vector<const Json*>& sequences, QObject* context,
                         const std::function<void(int)>& on_change) {
    for (const Json* s : sequences) combo->addItem(sequence_item_text(*s));
    QObject::connect(combo, &QComboBox::currentIndexChanged, context, on_change);
    if (!sequences.empty()) on_change(0);
}

void fill_step_list(QListWidget* list, const Json& sequence) {
    list->clear();
    const Json& steps = json_member(sequence, "steps");
    if (!steps.is_array()) return;
    for (const Json& step : steps) {
        // Shown escaped; the stored name is what a checked step stands for.
        auto* item = new QListWidgetItem(list);
        show_stored_name(*item, step_display_name(step));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
}

void set_all_checked(QListWidget* list, bool checked) {
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QStringList checked_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) out << to_qstring(name_shown_in(*list->item(i)));
    return out;
}

QHBoxLayout* step_list_header(const QString& label, QWidget* parent, const std::function<void(bool)>& set_all) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, parent));
    row->addStretch();
    auto* all = new QPushButton(QStringLiteral("Select All"), parent);
    auto* none = new QPushButton(QStringLiteral("Select None"), parent);
    row->addWidget(all);
    row->addWidget(none);
    QObject::connect(all, &QPushButton::clicked, parent, [set_all] { set_all(true); });
    QObject::connect(none, &QPushButton::clicked, parent, [set_all] { set_all(false); });
    return row;
}

QPushButton* add_cancel_and_primary(QDialog* dialog, QBoxLayout* layout, const QString& primary_text) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto* primary = new QPushButton(primary_text, dialog);
    primary->setStyleSheet(look::primary_button());
    for (QPushButton* b : {cancel, primary}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return primary;
}

}  // namespace velquor
