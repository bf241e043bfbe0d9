#include "hmi/vision/camera_capture.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QDir>

#include "core/error_log.h"
#include "core/safe_file.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"

namespace velquor {

namespace {

// Threads still blocked in an open or a read after their widget stopped waiting. GUI thread.
std::set<CaptureThread*>& orphans() {
    static std::set<CaptureThread*> set;
    return set;
}

bool exit_join_installed = false;

void join_at_exit() { camera::join_orphan_threads(); }

}  // namespace

CaptureThread::CaptureThread(std::string source, vision::StreamHooks hooks)
    : _source(std::move(source)), _hooks(std::move(hooks)) {}

CaptureThread::~CaptureThread() {
    // Reached only for a finished thread (retire_capture_thread); the guard keeps a mistake from
    // ending the process.
    _stop_event.set();
    wait();
}

void CaptureThread::stop() { _stop_event.set(); }

QImage CaptureThread::take_parked() {
    std::lock_guard lock(_slot_mutex);
    _notified = false;
    return std::exchange(_parked, QImage());
}

void CaptureThread::_deliver(const QImage& image) {
    {
        std::lock_guard lock(_slot_mutex);
        if (_notified) {
            _parked = image;
            return;
        }
        _notified = true;
    }
    emit frame_ready(image);
}

void CaptureThread::run() {
    vision::StreamHooks hooks = _hooks;
    hooks.status = [this](const std::string& s) { emit status_changed(QString::fromStdString(s)); };
    hooks.frame = [this](const vision::Frame& frame) { _deliver(camera::frame_to_qimage(frame)); };
    if (!hooks.logger) hooks.logger = &root_logger();
    try {
        vision::vision_module().run_video_stream(_source, _stop_event, hooks);
    } catch (const std::exception&) {
        // The module could not be opened (logged by the loader): nothing to read.
        emit status_changed(QStringLiteral("missing_dependency"));
    }
}

void retire_capture_thread(CaptureThread* thread, int wait_ms) {
    if (!thread) return;
    thread->stop();
    if (thread->wait(QDeadlineTimer(wait_ms))) {
        delete thread;
        return;
    }
    root_logger().info("CameraWidget: capture thread did not stop within {} ms; it ends on its own", wait_ms);
    orphans().insert(thread);
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        orphans().erase(thread);
        thread->deleteLater();
    });
    if (!exit_join_installed) {
        exit_join_installed = true;
        qAddPostRoutine(join_at_exit);
    }
}

namespace camera {

QImage frame_to_qimage(const vision::Frame& frame) {
    if (!frame.is_bgr())
        throw std::invalid_argument("a frame must be 8-bit with three channels, not " + vision::frame_shape(frame));
    // A deep copy: the image owns its pixels and may leave this thread. QImage reads rows `step`
    // apart, so a cropped view needs no packing first.
    const QImage view(frame.data, frame.cols, frame.rows, static_cast<qsizetype>(frame.step), QImage::Format_BGR888);
    return view.copy();
}

std::size_t orphan_thread_count() { return orphans().size(); }

void join_orphan_threads() {
    const std::set<CaptureThread*> pending = std::exchange(orphans(), {});
    for (CaptureThread* t : pending) {
        t->stop();
        t->wait();
        delete t;
    }
}

namespace {

// The shared temporary folder is anyone's to write: a clip's name there, which its digest makes
// known, could be taken beforehand by another user's file or link (a wrong picture shown, or a
// write through the link). So the clips live in a folder that mkdtemp makes for this process
// alone (mode 0700), which also keeps one process from removing a clip another still plays.
class ClipFolder {
public:
    ClipFolder() = default;
    ClipFolder(const ClipFolder&) = delete;
    ClipFolder& operator=(const ClipFolder&) = delete;
    ~ClipFolder() {
        // Everything in it was made by this process.
        std::error_code ec;
        if (_path) std::filesystem::remove_all(*_path, ec);
    }
    const std::optional<std::filesystem::path>& path() {
        if (!_path) {
            std::error_code ec;
            std::string pattern = (std::filesystem::temp_directory_path(ec) / "velquor-clips-XXXXXX").string();
            if (!ec && ::mkdtemp(pattern.data())) _path = pattern;
        }
        return _path;
    }

private:
    std::optional<std::filesystem::path> _path;
};

ClipFolder& clip_folder() {
    static ClipFolder folder;
    return folder;
}

}  // namespace

std::string tmp_clip_path(const std::string& digest, const std::string& suffix) {
    const auto& folder = clip_folder().path();
    return folder ? (*folder / ("hmi_cam_" + digest + suffix)).string() : std::string();
}

}  // namespace camera

namespace clip_files {

namespace {

std::map<std::string, int>& counts() {
    static std::map<std::string, int> map;
    return map;
}

bool write_atomically(const std::filesystem::path& path, const std::string& bytes) {
    // Written beside its final name and renamed, so a half-written clip never carries the name
    // that a later start would trust.
    std::filesystem::path part = path;
    part += ".part";
    try {
        // The user's own clip: readable by this user alone, and never written through a link.
        write_own_file_safely(path, bytes, part, true);
        return true;
    } catch (const FileWriteError&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> acquire(const std::string& digest, const std::string& suffix,
                                   const std::function<std::optional<std::string>()>& bytes) {
    const std::string path = camera::tmp_clip_path(digest, suffix);
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    // Only a plain file that this process wrote is played again; anything else under the name
    // is left for the write to refuse.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) {
        const std::optional<std::string> content = bytes();
        if (!content || !write_atomically(path, *content)) return std::nullopt;
    }
    ++counts()[path];
    return path;
}

void release(const std::string& path) {
    auto it = counts().find(path);
    if (it == counts().end()) return;
    if (--it->second > 0) return;
    counts().erase(it);
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

int users(const std::string& path) {
    const auto it = counts().find(path);
    return it == counts().end() ? 0 : it->second;
}

}  // namespace clip_files

}  // namespace velquor
