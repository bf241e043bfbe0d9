#pragma once
// Answers the modal message boxes and question boxes a test provokes and remembers what they said.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velquor::test {

struct SeenBox {
    QString title, text, details;
    QMessageBox::Icon icon;
    int buttons;
    QMessageBox::StandardButtons standard;
    bool parented;
};

class ModalBoxes {
public:
    explicit ModalBoxes(int delay_ms = 20) {
        _timer.setInterval(delay_ms);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            int open = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++open;
            max_open = std::max(max_open, open);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen.push_back({box->windowTitle(), box->text(), box->detailedText(), box->icon(),
                            static_cast<int>(box->buttons().size()), box->standardButtons(),
                            box->parentWidget() != nullptr});
            box->accept();
        });
        _timer.start();
    }
    std::vector<SeenBox> seen;
    int max_open = 0;  // message boxes seen open at the same time

private:
    QTimer _timer;
};

// What one question box looked like when it came up.
struct SeenInput {
    QString title, label;
    Qt::TextFormat label_format = Qt::AutoText;
    QStringList items;
    QString selected;
    bool editable = true;
    bool multi_line = false;
};

// Answers each question box (QInputDialog) that comes up with the next action, and records it;
// boxes beyond the actions are cancelled.
class InputAnswerer {
public:
    using Action = std::function<void(QInputDialog&)>;
    explicit InputAnswerer(std::vector<Action> actions) : _actions(std::move(actions)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            // A new box may take a deleted one's address, so boxes are marked, not remembered.
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            SeenInput s;
            s.title = box->windowTitle();
            s.label = box->labelText();
            for (QLabel* l : box->findChildren<QLabel*>())
                if (l->text() == box->labelText()) s.label_format = l->textFormat();
            s.items = box->comboBoxItems();
            s.selected = box->textValue();
            s.editable = box->isComboBoxEditable();
            s.multi_line = box->testOption(QInputDialog::UsePlainTextEditForTextInput);
            seen.push_back(s);
            if (seen.size() <= _actions.size()) _actions[seen.size() - 1](*box);
            else box->reject();
        });
        _timer.start();
    }
    std::vector<SeenInput> seen;

    static void accept(QInputDialog& box) { box.accept(); }
    static void cancel(QInputDialog& box) { box.reject(); }
    static Action answer(const QString& text) {
        return [text](QInputDialog& box) {
            box.setTextValue(text);
            box.accept();
        };
    }

private:
    std::vector<Action> _actions;
    QTimer _timer;
};

}  // namespace velquor::test
