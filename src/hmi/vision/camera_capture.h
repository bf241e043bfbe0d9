#pragma once
// The capture thread of a network camera or an embedded clip, and the temporary clip files the
// capture library opens. The thread never touches its widget: frames and statuses leave through
// queued signals. Frames go through a one-frame slot, so a stalled GUI thread holds at most one
// waiting frame instead of a growing queue.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>
#include <QString>
#include <QThread>

#include "vision_api/vision_module.h"

namespace velquor {

class CaptureThread : public QThread {
    Q_OBJECT

public:
    explicit CaptureThread(std::string source, vision::StreamHooks hooks = {});
    ~CaptureThread() override;

    const std::string& source() const { return _source; }
    // Sets the stop flag and returns at once.
    void stop();
    // The newest frame parked while a notification was on its way, and the end of that
    // notification; null when none was parked. GUI thread.
    QImage take_parked();

signals:
    void frame_ready(const QImage& image);
    void status_changed(const QString& status);

protected:
    void run() override;

private:
    void _deliver(const QImage& image);

    const std::string _source;
    vision::StreamHooks _hooks;
    vision::StopFlag _stop_event;
    std::mutex _slot_mutex;
    bool _notified = false;
    QImage _parked;
};

// Stops a capture thread whose signals the caller has disconnected: waits at most `wait_ms`, then
// deletes it, or, when it is still blocked in an open or a read, lets it delete itself when it
// ends and joins it at application exit. Never destroys a running thread.
void retire_capture_thread(CaptureThread* thread, int wait_ms);

// Temporary clip files shared by every camera of the process, counted by their users: a file is
// removed when its last user lets it go.
namespace clip_files {
// The file of this digest, written from `bytes()` when it does not exist yet, with one more
// user; nullopt when bytes() gives none or the file cannot be written.
std::optional<std::string> acquire(const std::string& digest, const std::string& suffix,
                                   const std::function<std::optional<std::string>()>& bytes);
void release(const std::string& path);
// Users of the file at `path` (0 when it is not held).
int users(const std::string& path);
}  // namespace clip_files

}  // namespace velquor
