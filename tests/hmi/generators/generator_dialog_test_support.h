#pragma once
// What the generator dialogs' tests share: the message boxes they answer, the texts of a step
// list and the dialogs' buttons by text.
#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include "hmi/logic_ui/logic_editor_common.h"

namespace velquor::test {

// Records the text of every box the dialog shows, checking the title it must carry.
struct Boxes {
    QString title;
    QStringList texts;
    explicit Boxes(QString expected_title) : title(std::move(expected_title)) {}
    void attach(LogicPrompts& prompts) {
        prompts.message = [this](QWidget*, QMessageBox::Icon icon, const QString& t, const QString& text) {
            EXPECT_EQ(icon, QMessageBox::Information);
            EXPECT_EQ(t, title);
            texts << text;
        };
    }
};

inline QStringList list_texts(const QListWidget* l, bool only_checked = false) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        if (!only_checked || l->item(i)->checkState() == Qt::Checked) out << l->item(i)->text();
    return out;
}

inline QPushButton* button(QDialog& d, const QString& text) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

}  // namespace velquor::test
