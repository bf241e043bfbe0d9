#pragma once
// A menu action the shell built, enabled and run on trigger; an action not built stays as it is.
#include <utility>

#include <QAction>
#include <QObject>

namespace velquor {

template <class Command> void enable_action(QAction* action, QObject* context, Command command) {
    if (!action) return;
    action->setEnabled(true);
    QObject::connect(action, &QAction::triggered, context, std::move(command));
}

}  // namespace velquor
