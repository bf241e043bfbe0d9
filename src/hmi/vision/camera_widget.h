#pragma once
// CameraWidget: live video on a screen from a network camera, a USB camera or a clip embedded in
// the project, scaled to the widget. In Edit mode it opens nothing and paints a placeholder; in
// Run mode a network camera or clip is read by a capture thread of its own and a USB camera by a
// GUI-thread timer. It is also the camera that the keep-running service starts and stops.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

#include "vision_api/frame.h"
#include "vision_api/vision_module.h"

#include "core/json.h"
#include "session/data/camera_keep_running.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/widgets.h"

class QPainter;
class QTimer;

namespace velquor {

class CaptureThread;

namespace camera {

inline constexpr std::array<std::string_view, 3> SOURCE_TYPES{"Network Camera", "USB Camera", "Video File"};
inline constexpr std::array<std::string_view, 3> SCALE_MODES{"Fit", "Fill", "Stretch"};
inline constexpr std::array<std::string_view, 4> COUNT_SOURCES{"By Target Color", "By Contrast", "By Shape",
                                                               "By Symbol"};
inline constexpr std::array<std::string_view, 2> TRIGGER_MODES{"Continuous", "On Trigger Tag"};
inline constexpr std::array<std::string_view, 8> OCR_LANGUAGES{"eng", "fra", "deu", "spa",
                                                               "ita", "por", "chi_sim", "jpn"};
inline constexpr const char* VIDEO_FILTER = "Video files (*.mp4 *.avi *.mkv *.mov *.wmv);;All files (*.*)";
// A clip larger than this is embedded after a warning.
inline constexpr std::int64_t WARN_EMBED_BYTES = 26214400;
inline constexpr int USB_POLL_MS = 33;

// Readers of record values that may be of the wrong kind in a hand-edited file: they never
// throw. Text: the text, else empty. Integer: an integer or an integral real, else `fallback`.
// Real: any number, else `fallback`.
std::string text_of(const Json& v);
long long int_of(const Json& v, long long fallback);
double real_of(const Json& v, double fallback);

// The program-select conversion: a flag gives 1 or 0, an integer itself, a finite real its
// truncation, a text what Python's int() reads of it; anything else none.
std::optional<long long> select_index(const Json& v);

// A camera frame (8-bit, three channels, BGR) as an image that owns its pixels.
// Throws std::invalid_argument for a frame of another kind.
QImage frame_to_qimage(const vision::Frame& frame);

// Where the widget paints a frame of pw x ph in a w x h widget for `scale_mode`: the frame's
// top-left corner, the drawn size (the whole widget for "Stretch") and the overlay scales.
struct FramePlacement {
    int x = 0, y = 0, width = 0, height = 0;
    double scale_x = 1.0, scale_y = 1.0;
    bool clip = false;
    bool stretch = false;
};
FramePlacement place_frame(const std::string& scale_mode, int pw, int ph, int w, int h);

// The USB device seam: opens device `index` into `cap`. The default uses V4L2 on Linux and
// DirectShow on Windows; tests put an opener here that plays a local clip. Never empty.
using UsbCaptureOpener = std::function<bool(vision::FrameSource& cap, int index)>;
UsbCaptureOpener& usb_capture_opener();
// The backend argument as logged ("[200]" for V4L2).
std::string usb_backend_text();

// The Select Video dialog (parent, caption, start folder, filter) -> the chosen path, empty on
// cancel. Empty = QFileDialog.
using OpenVideoDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
OpenVideoDialog& open_video_dialog();

// The temporary clip file a digest names: "hmi_cam_" + SHA-1 + suffix in this process's own
// folder of the temporary folder ("velquor-clips-XXXXXX", made on first use, readable by this
// user alone, removed with what it holds at the end of the process). Empty when that folder
// cannot be made.
std::string tmp_clip_path(const std::string& digest, const std::string& suffix);
// The overlay's text panel for a stored vision result: one line per job with something to show.
std::vector<std::string> overlay_lines(const Json& result);

// Capture threads that did not stop in time and still run; joined at application exit.
std::size_t orphan_thread_count();
// Waits for every such thread (application exit; tests).
void join_orphan_threads();

}  // namespace camera

class CameraWidget : public HMIWidget, public KeepRunningCamera, public TeachCameraSource {
    Q_OBJECT

public:
    explicit CameraWidget(QWidget* parent = nullptr);
    ~CameraWidget() override;

    // The registry row: construction, and reattach of a camera kept running off-screen.
    static WidgetType widget_type();

    // Settings: the record's camera keys, kept exactly as stored (a hand-edited value of the
    // wrong kind included) and read through the camera::*_of readers. The constructor sets the
    // defaults.
    Json source_type;
    Json network_url;
    Json usb_index;
    Json video_data;
    Json video_name;
    Json scale_mode;
    Json keep_running_tag;
    Json vision_color_enabled;
    Json color_target;
    Json color_tolerance;
    Json color_match_threshold;
    Json color_coverage_tag;
    Json color_match_tag;
    Json color_name_tag;
    Json vision_count_enabled;
    Json count_source;
    Json count_invert;
    Json count_min_area;
    Json count_tag;
    Json count_shape;
    Json count_roi_x;
    Json count_roi_y;
    Json count_roi_w;
    Json count_roi_h;
    Json count_symbol_image;
    Json count_symbol_threshold;
    Json vision_distance_enabled;
    Json distance_symbol_a_image;
    Json distance_symbol_b_image;
    Json distance_symbol_threshold;
    Json distance_mm_per_px;
    Json distance_tag;
    Json vision_ocr_enabled;
    Json ocr_language;
    Json ocr_whitelist;
    Json ocr_min_confidence;
    Json ocr_text_tag;
    Json ocr_match_text;
    Json ocr_match_tag;
    Json ocr_tesseract_path;
    Json ocr_roi_x;
    Json ocr_roi_y;
    Json ocr_roi_w;
    Json ocr_roi_h;
    Json vision_barcode_enabled;
    Json barcode_data_tag;
    Json barcode_type_tag;
    Json barcode_count_tag;
    Json vision_interval_frames;
    Json vision_trigger_mode;
    Json vision_trigger_tag;
    Json teach_enabled;
    Json teach_programs;
    Json teach_active_program_index;
    Json teach_program_select_tag;
    Json teach_active_program_name_tag;

    // Run-time state (never saved). _status, _keep_running_tag_value, _stashed_main_window and
    // the keep-running copy of the mode come from KeepRunningCamera.
    QPixmap _pixmap;
    CaptureThread* _thread = nullptr;
    std::optional<std::string> _tmp_path;
    std::optional<std::string> _tmp_hash;
    std::unique_ptr<vision::FrameSource> _usb_cap;
    QTimer* _usb_timer = nullptr;
    double _usb_retry_delay = 1.0;
    QTimer* _usb_retry_timer = nullptr;
    int _vision_frame_no = 0;
    std::optional<Json> _vision_result;
    // A fresh frame each tick: a reader holding the previous one keeps it unchanged.
    vision::Frame _last_usb_frame;
    bool _trigger_prev_state = false;
    std::optional<long long> _teach_selected_program_index;
    std::optional<QRect> _teach_btn_rect, _view_btn_rect, _ocr_region_btn_rect, _count_region_btn_rect,
        _symbol_teach_btn_rect, _distance_symbol_a_btn_rect, _distance_symbol_b_btn_rect,
        _distance_calibrate_btn_rect;

    // The Edit/Run switch: Run starts capture, Edit stops it; writing the current mode does nothing.
    void set_edit_mode(bool value) override;
    bool stays_in_edit_mode_for_pictures() const override { return true; }

    Json to_dict() const override;
    // The record with the clip by its digest, the clip itself added to `clips` (none is copied).
    Json to_snapshot_dict(RecordClips& clips) const override;
    // Base keys as HMIWidget reads them; the camera keys taken unchanged, absent ones at their
    // defaults; an older record's single taught region becomes "Program 1".
    void from_dict(const Json& d) override;

    std::set<std::string> all_tags() const override;
    void receive_tag(const std::string& name, const Json& value) override;

    // What to open: the USB device index, the clip's temporary file, the trimmed URL, or none.
    std::variant<std::monostate, int, std::string> _resolve_source();
    std::optional<std::string> _ensure_tmp_file();
    void _cleanup_tmp_file();

    void _start_capture() override;
    void _stop_capture() override;
    void _release_detached_session() override;
    void connect_write_tag(std::function<void(const std::string&, const Json&)> write) override;
    void _open_usb_camera(int index);
    void _usb_poll_tick(int index);
    void _release_usb_camera();
    void _schedule_usb_retry(int index);
    void _on_frame(const QImage& image);
    void _on_status(const QString& status);

    void browse_video();
    void load_video_from_file(const std::string& path);
    void clear_video();

    // Stores a taught program: over the first of the same name, else appended; it becomes the
    // active program.
    void _save_teach_program(const Json& program);

    // The on-widget status text for a status.
    static QString status_text(const std::string& status);

    // ---- Vision jobs and their reference images (camera_vision.cpp) ---------------------------
    // The enabled jobs on one USB frame: results to the tags and to _vision_result. A forced run
    // (a trigger) skips the frame interval and does not advance it.
    void _run_vision(const vision::Frame& frame, bool force = false);
    // The program the teach job runs: the select tag's value when it names one, else the
    // hand-chosen index when valid, else -1.
    long long _active_teach_program_index() const;
    // Decoded reference images, kept until their stored text changes; empty for none.
    vision::Frame _get_teach_master_frame(long long program_index) override;
    vision::Frame _get_count_symbol_frame();
    vision::Frame _get_distance_symbol_frame(const std::string& which);
    vision::Frame _teach_master_cache;
    std::optional<std::pair<long long, std::string>> _teach_master_cache_key;
    vision::Frame _count_symbol_cache;
    std::optional<std::string> _count_symbol_cache_hash;
    vision::Frame _distance_symbol_a_cache;
    std::optional<std::string> _distance_symbol_a_cache_hash;
    vision::Frame _distance_symbol_b_cache;
    std::optional<std::string> _distance_symbol_b_cache_hash;

    // ---- Overlay (camera_overlay.cpp) ---------------------------------------------------------
    // Regions and the last result over the picture; (x, y) is the frame's corner in the widget
    // and the scales are widget pixels per frame pixel.
    void _draw_vision_overlay(QPainter& painter, int x, int y, double scale_x, double scale_y);

    // ---- On-feed buttons and the teach dialogs (camera_teach.cpp) -----------------------------
    void _draw_teach_controls(QPainter& painter, const QRect& rect);
    std::pair<QRect, int> _draw_stack_button(QPainter& painter, const QRect& rect, int top, const QString& label);
    int _draw_ocr_region_button(QPainter& painter, const QRect& rect, int top);
    int _draw_count_region_button(QPainter& painter, const QRect& rect, int top);
    int _draw_symbol_teach_button(QPainter& painter, const QRect& rect, int top);
    int _draw_distance_symbol_teach_button(QPainter& painter, const QRect& rect, int top, const std::string& which);
    int _draw_distance_calibrate_button(QPainter& painter, const QRect& rect, int top);
    void _open_teach_dialog();
    void _open_view_master_dialog();
    void _open_ocr_region_dialog();
    void _open_count_region_dialog();
    void _open_symbol_teach_dialog();
    void _open_distance_symbol_teach_dialog(const std::string& which);
    void _open_distance_calibration_dialog();
    vision::Frame teach_last_frame() const override { return _last_usb_frame; }
    Json teach_program_list() const override { return teach_programs; }

    // ---- Running off-screen (camera_survival.cpp) ---------------------------------------------
    // True when the camera detached itself to keep running: the canvas must not delete it.
    bool on_screen_teardown() override;
    void _detach_for_background_survival();
    // The detached camera's tag poll on each tick; false when it has just released itself.
    bool _poll_detached_tags();
    // The detached instance of that id, taken out of the registry, or null.
    static CameraWidget* reattach(const std::string& widget_id);
    // The window a detached camera came from: its tag values are only read while it exists.
    QPointer<QWidget> _stashed_window;

signals:
    void write_tag(const QString& tag, const velquor::Json& value);
    // A dialog's result (a program, region, symbol or calibration) was stored in the record.
    void taught_setting_stored();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // A vision output: an empty tag key writes nothing.
    void _write_output(const Json& tag_key, const Json& value);
    // The tag values a camera without a screen reads; null when there are none any more.
    WidgetServicesHost* _stashed_host() const;
    bool _stash_guarded = false;
    bool _camera_edit_mode() const { return KeepRunningCamera::_edit_mode; }
    // The keep-running tag's truth: the pushed value on a screen, the window's cached value
    // while the camera runs without one.
    bool _current_keep_running_tag_value() const;
    // Bumped by every start and stop: a queued frame or status of an earlier thread is dropped.
    std::uint64_t _capture_generation = 0;
    bool _clip_error_logged = false;
    // The shared entry of `video_data` the last snapshot found; checked against it each time.
    mutable SharedClip _shared_clip;
    Json _record(const Json& clip) const;
};

}  // namespace velquor
