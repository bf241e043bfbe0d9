#include "hmi/deploy/worker_dialog.h"

#include <QCloseEvent>

namespace velquor {

void WorkerDialog::reject() {
    if (_workers_running()) {
        _close_refused();
        return;
    }
    QDialog::reject();
}

void WorkerDialog::closeEvent(QCloseEvent* event) {
    if (_workers_running()) {
        event->ignore();
        _close_refused();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace velquor
