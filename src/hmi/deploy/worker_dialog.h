#pragma once
// A dialog that runs its long operations on worker threads of its own. A worker is never
// destroyed while it runs: closing and Escape are refused until the workers have ended, and a
// worker being released, or one left when a parent tears the dialog down regardless, is waited
// for first.
#include <QDialog>
#include <QThread>

#include <memory>
#include <utility>

class QCloseEvent;

namespace velquor {

// One worker thread, created without a Qt parent and held by its dialog while it runs.
template <class Thread>
class OwnedWorker {
public:
    OwnedWorker() = default;
    OwnedWorker(const OwnedWorker&) = delete;
    OwnedWorker& operator=(const OwnedWorker&) = delete;
    ~OwnedWorker() { release(); }

    // A new worker in place of the previous one; connect its signals, then start it.
    template <class... Args>
    Thread& make(Args&&... args) {
        release();
        _thread = std::make_unique<Thread>(std::forward<Args>(args)...);
        return *_thread;
    }
    // A worker's last signal comes from inside run(): wait for run() to return, then drop it.
    void release() {
        if (!_thread) return;
        _thread->wait();
        _thread.reset();
    }
    bool held() const { return _thread != nullptr; }
    bool running() const { return _thread && _thread->isRunning(); }
    Thread* get() const { return _thread.get(); }

private:
    std::unique_ptr<Thread> _thread;
};

class WorkerDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

    // Escape comes here, not through closeEvent; it gets the same guard.
    void reject() override;

protected:
    // True while a worker of the dialog has not ended.
    virtual bool _workers_running() const = 0;
    // A close or Escape was just refused; a dialog may tell the user why.
    virtual void _close_refused() {}
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace velquor
