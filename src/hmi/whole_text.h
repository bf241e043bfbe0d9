#pragma once
// Line editors that take a tag's or a recipe cell's text. A QLineEdit keeps 32,767 characters by default and
// cuts a longer paste or text silently, so a cut value would be stored as if typed. These take the text whole,
// past the longest text a tag takes, so the check behind them refuses a longer one with its own box.
#include <limits>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace velquor {

inline void take_whole_texts(QLineEdit* edit) {
    if (edit) edit->setMaxLength(std::numeric_limits<int>::max());
}

// The item delegate of a table whose cells hold tag values: its cell editors take a text whole.
class WholeTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        take_whole_texts(qobject_cast<QLineEdit*>(editor));
        return editor;
    }
};

inline void take_whole_texts(QAbstractItemView* view) { view->setItemDelegate(new WholeTextDelegate(view)); }

}  // namespace velquor
