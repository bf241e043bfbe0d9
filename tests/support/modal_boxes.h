#pragma once
// Answers the modal message boxes a test provokes and remembers what they said.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <string>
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

}  // namespace velquor::test
