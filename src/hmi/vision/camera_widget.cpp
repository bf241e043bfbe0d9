/*
 * Runs a camera's settings and its capture. One key table drives defaults, saving and loading.
 * From those settings a source is resolved: a USB camera is polled by a timer on the GUI thread,
 * while a network address or the embedded clip's temporary file is read by a CaptureThread. Both
 * routes end in the shared _pixmap and _status, but only the USB route keeps _last_usb_frame and
 * hands frames to _run_vision. Leaving edit mode starts capture and entering it stops it, and
 * _start_capture runs _stop_capture first, so two sources do not run side by side. Tags can hold a
 * USB start back, trigger a vision run or select a taught program.
 */
#include "hmi/vision/camera_widget.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <fmt/format.h>

#include "core/error_log.h"
#include "core/py_base64.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "session/data/trigger_state.h"
#include "hmi/vision/camera_capture.h"
#include "vision_api/vision_module.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace {

// Ties a saved key to a data member through a member pointer, so the constructor, _record and
// from_dict can all loop over the same table. A setting added as a row is defaulted, saved and
// loaded without touching those three.
struct KeyRow {
    const char* key;
    Json CameraWidget::*member;
    Json fallback;
};

// The camera keys in their saved order, with the value of a new camera.
const std::vector<KeyRow>& key_rows() {
    using C = CameraWidget;
    // Built once, on the first call, and shared by every camera. The Json type of a fallback
    // matters as well as its value, because the fallback is copied into the member and later saved
    // as it is: 10.0 stays a float and 20 an integer.
    static const std::vector<KeyRow> rows{
        {"source_type", &C::source_type, "Network Camera"},
        {"network_url", &C::network_url, ""},
        {"usb_index", &C::usb_index, 0},
        {"video_data", &C::video_data, ""},
        {"video_name", &C::video_name, ""},
        {"scale_mode", &C::scale_mode, "Fit"},
        {"keep_running_tag", &C::keep_running_tag, ""},
        {"vision_color_enabled", &C::vision_color_enabled, false},
        {"color_target", &C::color_target, "#ff0000"},
        {"color_tolerance", &C::color_tolerance, 20},
        {"color_match_threshold", &C::color_match_threshold, 10.0},
        {"color_coverage_tag", &C::color_coverage_tag, ""},
        {"color_match_tag", &C::color_match_tag, ""},
        {"color_name_tag", &C::color_name_tag, ""},
        {"vision_count_enabled", &C::vision_count_enabled, false},
        {"count_source", &C::count_source, "By Target Color"},
        {"count_invert", &C::count_invert, false},
        {"count_min_area", &C::count_min_area, 200},
        {"count_tag", &C::count_tag, ""},
        {"count_shape", &C::count_shape, "Any"},
        {"count_roi_x", &C::count_roi_x, 0},
        {"count_roi_y", &C::count_roi_y, 0},
        {"count_roi_w", &C::count_roi_w, 0},
        {"count_roi_h", &C::count_roi_h, 0},
        {"count_symbol_image", &C::count_symbol_image, ""},
        {"count_symbol_threshold", &C::count_symbol_threshold, 70.0},
        {"vision_distance_enabled", &C::vision_distance_enabled, false},
        {"distance_symbol_a_image", &C::distance_symbol_a_image, ""},
        {"distance_symbol_b_image", &C::distance_symbol_b_image, ""},
        {"distance_symbol_threshold", &C::distance_symbol_threshold, 70.0},
        {"distance_mm_per_px", &C::distance_mm_per_px, 0.0},
        {"distance_tag", &C::distance_tag, ""},
        {"vision_ocr_enabled", &C::vision_ocr_enabled, false},
        {"ocr_language", &C::ocr_language, "eng"},
        {"ocr_whitelist", &C::ocr_whitelist, ""},
        {"ocr_min_confidence", &C::ocr_min_confidence, 60},
        {"ocr_text_tag", &C::ocr_text_tag, ""},
        {"ocr_match_text", &C::ocr_match_text, ""},
        {"ocr_match_tag", &C::ocr_match_tag, ""},
        {"ocr_tesseract_path", &C::ocr_tesseract_path, ""},
        {"ocr_roi_x", &C::ocr_roi_x, 0},
        {"ocr_roi_y", &C::ocr_roi_y, 0},
        {"ocr_roi_w", &C::ocr_roi_w, 0},
        {"ocr_roi_h", &C::ocr_roi_h, 0},
        {"vision_barcode_enabled", &C::vision_barcode_enabled, false},
        {"barcode_data_tag", &C::barcode_data_tag, ""},
        {"barcode_type_tag", &C::barcode_type_tag, ""},
        {"barcode_count_tag", &C::barcode_count_tag, ""},
        {"vision_interval_frames", &C::vision_interval_frames, 3},
        {"vision_trigger_mode", &C::vision_trigger_mode, "Continuous"},
        {"vision_trigger_tag", &C::vision_trigger_tag, ""},
        {"teach_enabled", &C::teach_enabled, false},
        {"teach_programs", &C::teach_programs, Json::array()},
        {"teach_active_program_index", &C::teach_active_program_index, 0},
        {"teach_program_select_tag", &C::teach_program_select_tag, ""},
        {"teach_active_program_name_tag", &C::teach_active_program_name_tag, ""},
    };
    return rows;
}

// An older project's single taught region as one program; null when it has none.
Json legacy_program(const Json& d) {
    // value() uses its default only when the key is absent, so d has to be a Json object here.
    const Json master = d.value("teach_master_image", Json(""));
    const Json region = d.value("teach_region", Json());
    if (!is_truthy(master) || !is_truthy(region) || !region.is_object()) return Json();
    // Starts from a copy, so whatever keys the old region holds are carried over, and the settings
    // that used to sit beside it are then written into it.
    Json r = region;
    r["name"] = "Region 1";
    r["tolerance"] = d.value("teach_color_tolerance", Json(20));
    r["match_threshold"] = d.value("teach_match_threshold", Json(60.0));
    r["score_tag"] = d.value("teach_score_tag", Json(""));
    r["match_tag"] = d.value("teach_match_tag", Json(""));
    Json program = Json::object();
    program["name"] = "Program 1";
    program["master_image"] = master;
    program["regions"] = Json::array({std::move(r)});
    program["result_tag"] = "";
    program["score_tag"] = "";
    return program;
}

// The extension of a clip's base name, as os.path.splitext finds it; ".mp4" when there is none.
// Only the base name counts, so a hand-edited name cannot point the file outside the folder.
std::string clip_suffix(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // The last dot must come after the first character that is not a dot, otherwise the name has
    // no extension. "dir/clip.tar.gz" gives ".gz", ".hidden" has its only dot at 0 and its first
    // other character at 1 and so gives ".mp4", and an empty name also gives ".mp4".
    const std::size_t first = base.find_first_not_of('.');
    const std::size_t dot = base.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot < first) return ".mp4";
    return base.substr(dot);
}

}  // namespace

namespace camera {

// A setting that is not a string reads as empty, which the callers treat the same as one that was
// never filled in.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

long long int_of(const Json& v, long long fallback) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ? fallback
                                                                                     : static_cast<long long>(u);
    }
    // A float is accepted only when it is a whole number: 3.0 gives 3, while 3.5, infinity and NaN
    // give the fallback. The bound of 9.0e18 lies just under the long long limit of about 9.22e18,
    // because casting a float outside that range is undefined.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) return static_cast<long long>(d);
    }
    return fallback;
}

// Booleans and numeric strings are not numbers to Json, so they give the fallback too.
double real_of(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

// More lenient than int_of, since a tag may carry its value in several forms: true counts as 1,
// and floats and strings go through py_int. Null, lists and objects give no index, and so does a
// conversion that throws.
std::optional<long long> select_index(const Json& v) {
    try {
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_integer()) return v.get<long long>();
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
            return static_cast<long long>(u);
        }
        if (v.is_number_float()) return py_int(v.get<double>());
        if (v.is_string()) return py_int(v.get<std::string>());
    } catch (const std::exception&) {
        // Not a number Python's int() reads, or beyond 64 bits: the previous index stays.
    }
    return std::nullopt;
}

// Returns a reference to one function-local opener, so assigning to it changes how USB devices are
// opened for every camera. The default simply opens the device index on the given source.
UsbCaptureOpener& usb_capture_opener() {
    static UsbCaptureOpener opener = [](vision::FrameSource& cap, int index) { return cap.open_device(index); };
    return opener;
}

std::string usb_backend_text() { return "[" + std::to_string(vision::vision_module().usb_backend()) + "]"; }

// Empty unless something is assigned to it, and browse_video shows the ordinary Qt file dialog
// while it is empty.
OpenVideoDialog& open_video_dialog() {
    static OpenVideoDialog dialog;
    return dialog;
}

}  // namespace camera

// ---- Construction and record -------------------------------------------------------------------

CameraWidget::CameraWidget(QWidget* parent) : HMIWidget(parent) {
    // Json members start out as null, so each listed setting gets its fallback here, before
    // anything can read it.
    for (const KeyRow& row : key_rows()) this->*row.member = row.fallback;
    widget_label = "Camera";
    resize(240, 180);
    setAttribute(Qt::WA_TranslucentBackground, true);
    _show_through_container_sheets();
}

CameraWidget::~CameraWidget() {
    // Capture never outlives its widget, and the clip file goes with its last user.
    _stop_capture();
    // Comes after the stop because the capture thread of a video file is started with this path.
    _cleanup_tmp_file();
}

// The two create functions pass ownership to the caller in a unique_ptr, whereas reattach returns
// the plain pointer that CameraWidget::reattach yields for the id.
WidgetType CameraWidget::widget_type() {
    WidgetType type;
    type.name = "CameraWidget";
    type.create = [] { return std::unique_ptr<HMIWidget>(new CameraWidget()); };
    type.create_in = [](QWidget* parent) { return std::unique_ptr<HMIWidget>(new CameraWidget(parent)); };
    type.reattach = [](const std::string& widget_id) -> HMIWidget* { return CameraWidget::reattach(widget_id); };
    return type;
}

Json CameraWidget::to_dict() const { return _record(video_data); }

// Writes the same record as to_dict, except that the clip's long base64 text is replaced by its
// digest. The text itself travels in clips, paired with the key it belongs to.
Json CameraWidget::to_snapshot_dict(RecordClips& clips) const {
    // get_ptr gives null for a value that is not a string and otherwise points at the stored text,
    // so a large clip is not copied just to be examined.
    const auto* text = video_data.get_ptr<const std::string*>();
    if (!text || text->empty()) {
        _shared_clip.reset();  // a cleared clip is let go with the first state without it
        return to_dict();
    }
    const SharedClip& clip = clip_store::hold(*text, _shared_clip);
    clips.push_back({"video_data", clip});
    return _record(Json(clip->digest));
}

// The caller decides what stands under "video_data": the full text for to_dict, the digest for a
// snapshot. Every other row is copied from its member.
Json CameraWidget::_record(const Json& clip) const {
    Json d = HMIWidget::to_dict();
    for (const KeyRow& row : key_rows()) d[row.key] = row.member == &CameraWidget::video_data ? clip : this->*row.member;
    return d;
}

void CameraWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    // A key missing from d resets its member to the fallback instead of leaving the old value, so
    // loading into a camera already in use does not mix two records.
    for (const KeyRow& row : key_rows()) {
        Json& member = this->*row.member;
        const auto it = d.find(row.key);
        // teach_programs is the one row with a second source. A present key wins even when it
        // holds an empty list, and only when the key is absent is the older single region looked
        // for. Checking the region first would bring it back after the programs had been emptied
        // on purpose.
        if (&member == &teach_programs) {
            if (it != d.end()) member = is_truthy(*it) ? *it : Json::array();
            else if (Json program = legacy_program(d); !program.is_null()) member = Json::array({std::move(program)});
            else member = Json::array();
            continue;
        }
        member = it != d.end() ? *it : row.fallback;
    }
    update();
}

// ---- Mode and tags -----------------------------------------------------------------------------

void CameraWidget::set_edit_mode(bool value) {
    // Compares with the camera's own mode, which can differ from the widget's edit_mode(). Calling
    // again with the mode already in force must not restart capture.
    if (value == _camera_edit_mode()) {
        // A camera started without a screen and now shown keeps running: only the look follows.
        if (value != edit_mode()) HMIWidget::set_edit_mode(value);
        return;
    }
    HMIWidget::set_edit_mode(value);
    // Set before capture starts, because a first open that fails goes on to _schedule_usb_retry,
    // which plans nothing in edit mode.
    KeepRunningCamera::_edit_mode = value;
    if (value) _stop_capture();
    else _start_capture();
}

// Adds the tags whose values this camera reads, to those of the base class. The trigger tag counts
// only in "On Trigger Tag" mode, and a tag that serves several roles appears once because the
// result is a set.
std::set<std::string> CameraWidget::all_tags() const {
    std::set<std::string> tags = HMIWidget::all_tags();
    const std::string trigger = camera::text_of(vision_trigger_tag);
    if (camera::text_of(vision_trigger_mode) == "On Trigger Tag" && !trigger.empty()) tags.insert(trigger);
    if (const std::string t = camera::text_of(teach_program_select_tag); !t.empty()) tags.insert(t);
    if (const std::string t = camera::text_of(keep_running_tag); !t.empty()) tags.insert(t);
    return tags;
}

void CameraWidget::receive_tag(const std::string& name, const Json& value) {
    // The roles are tested one by one, not as alternatives, since one tag name may be used for
    // more than one of them. The base class sees the value only when no role took it.
    bool handled = false;
    const std::string trigger = camera::text_of(vision_trigger_tag);
    if (camera::text_of(vision_trigger_mode) == "On Trigger Tag" && !trigger.empty() && name == trigger) {
        handled = true;
        // Only a new rise counts: one that finds no USB frame is used up all the same.
        const bool now = plain_truth(value);
        // Values false, true, true, false, true give a rise at the second and the fifth. Starting
        // or stopping capture sets the previous state back to false, so a tag that was already
        // true counts as a rise at its next push.
        const bool rising = now && !_trigger_prev_state;
        _trigger_prev_state = now;
        if (rising && camera::text_of(source_type) == "USB Camera" && !_last_usb_frame.empty()) {
            _run_vision(_last_usb_frame, true);
            update();
        }
    }
    if (const std::string t = camera::text_of(teach_program_select_tag); !t.empty() && name == t) {
        handled = true;
        if (const auto index = camera::select_index(value)) _teach_selected_program_index = *index;
    }
    if (const std::string t = camera::text_of(keep_running_tag); !t.empty() && name == t) {
        handled = true;
        // Only remembered here: _start_capture and the lookup below use it, and receiving it does
        // not itself start or stop the camera.
        _keep_running_tag_value = plain_truth(value);
    }
    if (!handled) HMIWidget::receive_tag(name, value);
}

bool CameraWidget::_current_keep_running_tag_value() const {
    // The window's cache first: a camera just built, or shown after the tag turned true, has
    // not been pushed the value yet.
    const WidgetServicesHost* host = nullptr;
    // Without a parent the camera is detached from any window, so the host comes from
    // _stashed_host(). Otherwise it is looked up through the window that holds the widget.
    if (!parentWidget()) host = _stashed_host();
    else if (auto* camera_host = window_host<CameraWindowHost>(window())) host = camera_host->camera_tag_host();
    if (host) {
        const auto& values = host->tag_values();
        if (const auto it = values.find(camera::text_of(keep_running_tag)); it != values.end())
            return plain_truth(it->second);
    }
    // Reached when there is no host or its cache does not hold the tag. The last pushed value then
    // decides.
    return _keep_running_tag_value;
}

// ---- Source and the clip file ------------------------------------------------------------------

std::variant<std::monostate, int, std::string> CameraWidget::_resolve_source() {
    // The result's type tells _start_capture which route to take: an int is a USB device, a string
    // is a path or address for the capture thread, and monostate means there is nothing usable to
    // open.
    const std::string type = camera::text_of(source_type);
    if (type == "USB Camera") {
        // The fallback of -1 sends an unreadable setting down the same path as a negative index.
        // Index 0 is a valid device.
        const long long index = camera::int_of(usb_index, -1);
        if (index < 0 || index > std::numeric_limits<int>::max()) return std::monostate{};
        return static_cast<int>(index);
    }
    if (type == "Video File") {
        if (auto path = _ensure_tmp_file()) return *path;
        return std::monostate{};
    }
    // Any source type other than the two above is treated as a network address. Surrounding
    // whitespace is stripped, so an address of blanks alone counts as missing.
    const std::string url(py_strip(camera::text_of(network_url)));
    if (url.empty()) return std::monostate{};
    return url;
}

std::optional<std::string> CameraWidget::_ensure_tmp_file() {
    const std::string data = camera::text_of(video_data);
    if (data.empty()) return std::nullopt;
    // The digest is taken over the base64 text, not the decoded bytes, so the clip can be
    // recognised without decoding it.
    const std::string key = clip_store::digest_of(data);
    std::error_code ec;
    // The file is reused only if it was made from this same clip and still exists, as a temporary
    // folder may be emptied while the program runs. The error_code form keeps the check from
    // throwing.
    if (_tmp_path && _tmp_hash == key && std::filesystem::exists(*_tmp_path, ec)) return _tmp_path;
    _cleanup_tmp_file();
    bool undecodable = false;
    // The lambda decodes the clip when clip_files asks for the bytes. undecodable records whether
    // decoding was what failed, which selects the message logged below.
    auto path = clip_files::acquire(key, clip_suffix(camera::text_of(video_name)), [&]() {
        auto bytes = py_b64decode(data);
        undecodable = !bytes;
        return bytes;
    });
    if (!path) {
        // The same broken clip would otherwise be logged at every start. Loading or clearing a
        // video resets the flag, so a new clip can report its own failure.
        if (!_clip_error_logged)
            root_logger().error("CameraWidget: {}", undecodable ? "the embedded video is not valid base64"
                                                                : "the embedded video could not be written to the "
                                                                  "temporary folder");
        _clip_error_logged = true;
        return std::nullopt;
    }
    _tmp_path = *path;
    _tmp_hash = key;
    return path;
}

// Gives back what clip_files::acquire returned. The path is forgotten afterwards, so calling this
// twice releases the file once.
void CameraWidget::_cleanup_tmp_file() {
    if (_tmp_path) clip_files::release(*_tmp_path);
    _tmp_path.reset();
    _tmp_hash.reset();
}

// ---- Capture control ---------------------------------------------------------------------------

void CameraWidget::_start_capture() {
    _stop_capture();
    // Only a USB camera with a keep-running tag is held back, and it waits as "idle", not as an
    // error. With no tag name set, the camera starts regardless.
    if (camera::text_of(source_type) == "USB Camera" && !camera::text_of(keep_running_tag).empty() &&
        !_current_keep_running_tag_value()) {
        _status = "idle";
        update();
        return;
    }
    const auto source = _resolve_source();
    if (std::holds_alternative<std::monostate>(source)) {
        _status = "error";
        update();
        return;
    }
    _pixmap = QPixmap();
    if (const int* index = std::get_if<int>(&source)) {
        _usb_retry_delay = 1.0;
        _vision_frame_no = 0;
        _vision_result.reset();
        _last_usb_frame = vision::Frame();
        _trigger_prev_state = false;
        _open_usb_camera(*index);
        return;
    }
    // Checked here for the thread route only. The USB route finds out inside _open_usb_camera, by
    // catching VisionModuleMissing.
    if (!vision::vision_module_available()) {
        // Logged once by the loader; the widget says what is missing.
        _status = "missing_dependency";
        update();
        return;
    }
    _status = "connecting";
    // Each thread gets its own number, which the lambdas below keep. Signals from another thread
    // are queued, and one already queued can still arrive after a disconnect. If this run is
    // number 5, stopping it makes the counter 6, and a late frame marked 5 is dropped.
    const std::uint64_t generation = ++_capture_generation;
    _thread = new CaptureThread(std::get<std::string>(source));
    connect(_thread, &CaptureThread::frame_ready, this, [this, generation](const QImage& image) {
        if (generation != _capture_generation || !_thread) return;
        // A newer frame may have been parked behind this notification.
        const QImage newest = _thread->take_parked();
        _on_frame(newest.isNull() ? image : newest);
    });
    connect(_thread, &CaptureThread::status_changed, this, [this, generation](const QString& status) {
        if (generation == _capture_generation) _on_status(status);
    });
    // Started only after both connections are made, so no early frame or status is lost.
    _thread->start();
    update();
}

// Can be called at any time and repeatedly, since each part is checked before it is taken down.
// _start_capture, the destructor and the switch to edit mode all rely on that.
void CameraWidget::_stop_capture() {
    if (_thread) {
        // First cut the signals, so that nothing more of this thread reaches the widget.
        ++_capture_generation;
        disconnect(_thread, nullptr, this, nullptr);
        retire_capture_thread(std::exchange(_thread, nullptr), 2000);
    }
    if (_usb_retry_timer) {
        _usb_retry_timer->stop();
        delete std::exchange(_usb_retry_timer, nullptr);
    }
    _release_usb_camera();
    // A caller that wants another status, such as "error" or "connecting", has to set it after
    // this function returns.
    _status = "idle";
    _pixmap = QPixmap();
    _vision_result.reset();
    _last_usb_frame = vision::Frame();
    _trigger_prev_state = false;
    for (auto* rect : {&_teach_btn_rect, &_view_btn_rect, &_ocr_region_btn_rect, &_count_region_btn_rect,
                       &_symbol_teach_btn_rect, &_distance_symbol_a_btn_rect, &_distance_symbol_b_btn_rect,
                       &_distance_calibrate_btn_rect})
        rect->reset();
}

// Taking the instance out of the registry first means the registry no longer finds it while it
// shuts down. If the registry did not hold it, capture stops but the widget is not deleted.
void CameraWidget::_release_detached_session() {
    root_logger().info("CameraWidget: {} keep_running_tag went false -- releasing", widget_id);
    std::unique_ptr<KeepRunningCamera> self = DETACHED_SESSIONS().take(widget_id);
    _stop_capture();
    if (self) {
        // The registry owned this instance; it goes once the caller's stack has unwound.
        (void)self.release();
        deleteLater();
    }
}

// The widget is both sender and context, so the connection ends with it. Each call adds one more
// receiver and does not replace an earlier one.
void CameraWidget::connect_write_tag(std::function<void(const std::string&, const Json&)> write) {
    connect(this, &CameraWidget::write_tag, this,
            [write = std::move(write)](const QString& tag, const Json& value) { write(to_std(tag), value); });
}

void CameraWidget::_on_frame(const QImage& image) {
    // A QPixmap belongs to the GUI thread, which is why the capture thread sends a QImage and the
    // conversion happens here.
    _pixmap = QPixmap::fromImage(image);
    if (_status != "live") _status = "live";
    update();
}

void CameraWidget::_on_status(const QString& status) {
    _status = to_std(status);
    update();
}

// ---- USB camera --------------------------------------------------------------------------------

void CameraWidget::_open_usb_camera(int index) {
    Logger& log = root_logger();
    _status = "connecting";
    update();
    std::unique_ptr<vision::FrameSource> cap;
    try {
        cap = vision::vision_module().make_frame_source();
    } catch (const vision::VisionModuleMissing&) {
        // Logged once by the loader; the widget says what is missing and tries nothing more.
        _status = "missing_dependency";
        update();
        return;
    }
    log.info("CameraWidget: opening USB VideoCapture({}, backend={}) on GUI thread", index, camera::usb_backend_text());
    bool opened = false;
    try {
        // The opener can be replaced and may throw anything. Every exception is turned into a
        // failed open, since none may escape into Qt's event loop when a retry timer made the
        // call.
        opened = camera::usb_capture_opener()(*cap, index);
    } catch (...) {
        log.exception("CameraWidget: creating USB VideoCapture({}) raised (USB)", index);
        opened = false;
    }
    opened = opened && cap->is_opened();
    log.info("CameraWidget: USB VideoCapture() returned, isOpened={}", opened ? "True" : "False");
    if (!opened) {
        cap->release();
        _status = "error";
        update();
        _schedule_usb_retry(index);
        return;
    }
    // A successful open ends the run of failures, so the next one starts again from a one-second
    // wait.
    _usb_retry_delay = 1.0;
    // Stored only once it is open, so a non-null _usb_cap always stands for a source that opened.
    _usb_cap = std::move(cap);
    _status = "live";
    update();
    _usb_timer = new QTimer(this);
    // The index is fixed at opening. A later change to usb_index takes effect at the next
    // _start_capture, not in the running poll or its retries.
    connect(_usb_timer, &QTimer::timeout, this, [this, index] { _usb_poll_tick(index); });
    _usb_timer->start(camera::USB_POLL_MS);
}

void CameraWidget::_usb_poll_tick(int index) {
    if (!_usb_cap) return;
    Logger& log = root_logger();
    // Read into a new matrix: whoever still holds the previous frame keeps it unchanged.
    vision::Frame frame;
    bool ok = false;
    try {
        // A read that reports success but delivers an empty frame counts as a failure.
        ok = _usb_cap->read(frame) && !frame.empty();
    } catch (...) {
        log.exception("CameraWidget: USB cap.read() raised (GUI-thread poll)");
        ok = false;
    }
    if (!ok) {
        log.info("CameraWidget: USB cap.read() returned ok=False -- reconnecting");
        // The device is let go before the retry is planned, because the retry opens it anew with a
        // fresh source.
        _release_usb_camera();
        _status = "error";
        update();
        _schedule_usb_retry(index);
        return;
    }
    try {
        // A frame that cannot be converted is skipped: the device stays open, the last good frame
        // is kept and no vision runs for this tick.
        _pixmap = QPixmap::fromImage(camera::frame_to_qimage(frame));
    } catch (...) {
        log.exception("CameraWidget: USB frame->QImage conversion raised");
        return;
    }
    _last_usb_frame = frame;
    _status = "live";
    update();
    // Off-screen no tag is pushed: the camera reads its own, and may release itself.
    if (!parentWidget() && DETACHED_SESSIONS().find(widget_id) == this && !_poll_detached_tags()) return;
    // In trigger mode nothing runs here; receive_tag uses _last_usb_frame when the tag rises.
    if (camera::text_of(vision_trigger_mode) == "Continuous") _run_vision(frame);
}

// The timer goes first, so no tick is left to read from a closed source. Does nothing when neither
// exists.
void CameraWidget::_release_usb_camera() {
    if (_usb_timer) {
        _usb_timer->stop();
        delete std::exchange(_usb_timer, nullptr);
    }
    if (_usb_cap) {
        _usb_cap->release();
        _usb_cap.reset();
    }
}

void CameraWidget::_schedule_usb_retry(int index) {
    if (_camera_edit_mode()) return;
    // The current delay is used before the next one is computed: the first failure waits 1.0 *
    // 1000 = 1000 ms, and the one after it waits whatever next_retry_delay returned.
    const int wait_ms = static_cast<int>(_usb_retry_delay * 1000.0);
    _usb_retry_delay = vision::next_retry_delay(_usb_retry_delay);
    if (_usb_retry_timer) delete std::exchange(_usb_retry_timer, nullptr);
    _usb_retry_timer = new QTimer(this);
    // Fires once. If that attempt fails as well, _open_usb_camera plans the next one itself.
    _usb_retry_timer->setSingleShot(true);
    connect(_usb_retry_timer, &QTimer::timeout, this, [this, index] { _open_usb_camera(index); });
    _usb_retry_timer->start(wait_ms);
}

// ---- The embedded clip -------------------------------------------------------------------------

void CameraWidget::browse_video() {
    const QString caption = QStringLiteral("Select Video");
    const QString filter = QString::fromUtf8(camera::VIDEO_FILTER);
    const camera::OpenVideoDialog& dialog = camera::open_video_dialog();
    const QString path = dialog ? dialog(this, caption, QString(), filter)
                                : QFileDialog::getOpenFileName(this, caption, QString(), filter);
    // An empty path means the dialog was cancelled, so neither the clip nor the snapshot changes.
    if (path.isEmpty()) return;
    load_video_from_file(to_std(path));
    if (CanvasHost* host = canvas_host()) host->save_snapshot();
}

void CameraWidget::load_video_from_file(const std::string& path) {
    QFile file(to_qstring(path));
    if (!file.open(QIODevice::ReadOnly)) return;
    // The whole file is read before any member changes, so a file that cannot be opened or read
    // leaves the previous clip in place.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    // The message only informs: the clip is embedded whatever its size. The figure is in units of
    // 1048576 bytes, so 52428800 bytes is shown as 50.0 MB.
    if (bytes.size() > camera::WARN_EMBED_BYTES) {
        const std::string mb = fmt::format("{:.1f}", static_cast<double>(bytes.size()) / 1048576.0);
        QMessageBox::warning(this, QStringLiteral("Large Video File"),
                             to_qstring("This clip is " + mb +
                                        " MB. It will be embedded directly in the project file, which will "
                                        "noticeably increase its size and slow down project load/save. Consider a "
                                        "shorter clip or a lower resolution/bitrate."));
    }
    // Base64 turns every 3 bytes into 4 characters, so a clip of 3000000 bytes adds 4000000
    // characters to the record.
    video_data = bytes.toBase64().toStdString();
    video_name = to_std(QFileInfo(file).fileName());
    // The old file no longer matches the clip. The new one is written when _ensure_tmp_file is
    // next called, not here.
    _cleanup_tmp_file();
    _clip_error_logged = false;
    update();
}

void CameraWidget::clear_video() {
    video_data = "";
    video_name = "";
    _cleanup_tmp_file();
    _clip_error_logged = false;
    update();
}

// ---- Taught programs ---------------------------------------------------------------------------

void CameraWidget::_save_teach_program(const Json& program) {
    // The name is the identity of a program. With "A" and "B" stored, saving "B" replaces index 1
    // in place, while saving "C" appends it at index 2; either way the saved program becomes the
    // active one. A program without a name is matched as "", but a stored entry that lacks the key
    // is never matched.
    const Json name = program.is_object() ? program.value("name", Json("")) : Json("");
    if (!teach_programs.is_array()) teach_programs = Json::array();
    for (std::size_t i = 0; i < teach_programs.size(); ++i) {
        const Json& entry = teach_programs[i];
        if (entry.is_object() && entry.contains("name") && entry["name"] == name) {
            teach_programs[i] = program;
            teach_active_program_index = static_cast<long long>(i);
            return;
        }
    }
    teach_programs.push_back(program);
    // The list holds at least the entry just added, so the index cannot fall below 0.
    teach_active_program_index = static_cast<long long>(teach_programs.size()) - 1;
}

}  // namespace velquor
