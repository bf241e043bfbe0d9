#pragma once
// NumericDisplay: the live value of one numeric tag as a large centred number, with an optional
// units line, a background coloured by value ranges of a colour tag (optionally blinking), and
// Run-mode operator writes through the numeric entry.
#include <optional>
#include <string>

#include <QColor>
#include <QTimer>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QLabel;

namespace velquor {

// Whether a colour range entry ({"min", "max", "color", "blink"}) holds the value: both bounds
// inclusive, a blank or missing bound open, a bound that is no number never matching.
bool color_range_matches(const Json& entry, const Json& value);

class NumericDisplay : public HMIWidget {
    Q_OBJECT

public:
    explicit NumericDisplay(QWidget* parent = nullptr);

    std::string units;
    long long decimals = 2;
    std::string notation = "fixed";
    bool write_enabled = false;
    bool background_enabled = true;
    std::string color_tag;
    std::string color_default = "#f8faff";
    Json color_map = Json::array();

    double _value = 0.0;
    // Whether `_value` is a number the tag gave; until one comes, and after a value that is none,
    // the display shows NO_VALUE_TEXT.
    bool _has_value = false;
    std::optional<Json> _color_tag_value;
    bool _blink_on = true;
    QTimer _blink_timer;
    // The background colour painted when the background is on.
    QColor _bg_fill = QColor(0xf8, 0xfa, 0xff);

    QLabel* _lbl_value = nullptr;
    QLabel* _lbl_units = nullptr;

    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the widget is then unchanged.
    void from_dict(const Json& d) override;
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& value) override;
    void set_edit_mode(bool value) override;
    void _update_fonts() override;

    void refresh_labels();
    // Whether the units line takes its place under the value (there are units to show).
    bool _units_line() const;
    void _apply_bg_color();
    void _sync_blink_timer();
    void _on_blink_tick();
    std::string _format_value() const;
    int _autofit_value_size() const;
    // The first colour range holding the colour tag's last value; nullptr when none does.
    const Json* _matched_entry() const;
    // Asks for a value and emits write_tag with it, clamped to tag_min..tag_max.
    void _start_edit(const QString& initial = QString());

    // Run-mode keyboard entry (public, so hosts and tests can drive it).
    bool _keyboard_writable() const override;
    void _open_keyboard_entry(const QString& initial = QString()) override;
    QString _keyboard_copy_text() const override;
    QString _keyboard_paste_text(const QString& text) const override;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

private:
    void _set_units_line(bool shown);
    // The last fit and what it was computed from: a load restyles a display several times with
    // the same text and box, and each fit measures the text at many sizes.
    struct FitKey {
        QString text;
        int avail_w = 0, avail_h = 0;
        QFont font;
        bool operator==(const FitKey&) const = default;
    };
    mutable std::optional<std::pair<FitKey, int>> _last_fit;

protected:
    std::string _color_tag() const override { return color_tag; }
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
