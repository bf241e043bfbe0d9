#pragma once
// The page that holds a pane's place until the panel that belongs there is built: its title and a
// line saying the panel is not available yet, nothing else.
#include <QString>
#include <QWidget>

namespace velquor {

class DockPlaceholder : public QWidget {
    Q_OBJECT
public:
    DockPlaceholder(const QString& title, const QString& note, QWidget* parent = nullptr);
    QString title() const { return _title; }

private:
    QString _title;
};

}  // namespace velquor
