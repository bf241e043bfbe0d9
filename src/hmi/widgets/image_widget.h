#pragma once
// ImageWidget: a picture embedded in the project (the file's bytes as base64), switched by the
// value of its tag between a default picture and any number of tag-driven states.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QPixmap>
#include <QSize>
#include <QString>

#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor {

// How the picture fits the widget, in the order the properties panel offers them.
inline constexpr std::array<std::string_view, 4> SCALE_MODES{"Fit", "Fill", "Stretch", "Center"};
inline constexpr const char* IMAGE_FILTER = "Images (*.png *.jpg *.jpeg *.bmp *.gif *.ico)";

// One tag-driven picture. The properties panel edits the fields in place.
struct ImageState {
    std::string trigger;
    std::string image_data;  // the file's bytes as base64; empty = no picture
    std::string image_name;  // the file's name, shown to the user only

    Json to_dict() const;
    // Throws WidgetRecordError for a state that is not a map or holds a field that is not text.
    static ImageState from_dict(const Json& d);
};

// The value matching of the state triggers: an empty target never matches; numbers compare as
// numbers, anything else by its text form ("True", "None", the text itself).
bool image_value_matches(const Json& value, const std::string& target);

// The picture of base64 text: null for empty text, text that is not base64, or bytes that Qt's
// image readers (within their default allocation limit) do not load.
QPixmap decode_embedded_picture(const std::string& base64);

class ImageWidget : public HMIWidget {
    Q_OBJECT

public:
    // The picture dialog (parent, title, start folder, filter) -> the chosen path, empty on cancel.
    using OpenFileDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
    // The dialog the widgets ask; tests put a scripted one here. Empty = QFileDialog.
    static OpenFileDialog& open_file_dialog();

    explicit ImageWidget(QWidget* parent = nullptr);

    std::string image_data;
    std::string image_name;
    std::string scale_mode = "Fit";
    std::vector<ImageState> states;

    QPixmap _pixmap;
    std::vector<QPixmap> _state_pixmaps;
    Json _value = "";

    void load_from_file(const std::string& path);
    void clear_image();
    void browse_image();
    void _reload_pixmap();

    ImageState& add_state();
    void remove_state(long long index);
    void load_state_from_file(long long index, const std::string& path);
    void browse_state_image(long long index);
    void clear_state_image(long long index);
    void _reload_state_pixmap(long long index);

    QPixmap _active_pixmap() const;

    void set_value(const Json& value) override;
    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the widget is then unchanged.
    void from_dict(const Json& d) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool _in_range(long long index) const { return index >= 0 && index < static_cast<long long>(states.size()); }
    // Runs the picture dialog; a chosen path goes to `load`, and the canvas records an undo step.
    void _browse(const std::function<void(const std::string&)>& load);
    // The Fit or Fill copy of `pm` for the widget's size: the same picture scaled to the same size
    // the same way is made once, not on every repaint.
    const QPixmap& _scaled(const QPixmap& pm, const QSize& size, Qt::AspectRatioMode mode) const;

    struct ScaledCopy {
        std::int64_t source_key = 0;
        QSize size;
        Qt::AspectRatioMode mode = Qt::KeepAspectRatio;
        QPixmap pixmap;
    };
    mutable ScaledCopy _scaled_copy;
};

}  // namespace velquor
