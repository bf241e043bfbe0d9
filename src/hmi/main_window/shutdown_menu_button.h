#pragma once
// The Run-mode power button.
#include <functional>
#include <utility>

#include <QWidget>

namespace velquor {

// The round power button at the bottom right in Run mode. A press calls the stored callable
// (nothing while none is set).
class ShutdownMenuButton : public QWidget {
    Q_OBJECT
public:
    explicit ShutdownMenuButton(std::function<void()> on_clicked, QWidget* parent = nullptr);
    void set_on_clicked(std::function<void()> on_clicked) { _on_clicked = std::move(on_clicked); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> _on_clicked;
};

}  // namespace velquor
