#pragma once
// Small lookups the sequence editor tests share.
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace velquor::test {

// The first push button below `w` with exactly this text, or null.
inline QPushButton* button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace velquor::test
