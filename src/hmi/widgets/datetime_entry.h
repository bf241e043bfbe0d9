#pragma once
// DateTimeEntryWidget: shows a DATE_TIME tag as date and time, date or time in the chosen formats;
// in Run mode a press or a key opens the touch date/time picker and the confirmed value is written.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/controls_on_demand.h"

class QLabel;

namespace velquor {

class DateTimeEntryWidget : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    explicit DateTimeEntryWidget(QWidget* parent = nullptr);
    bool _controls_pending() const override { return !_label_made; }

    std::string mode = "Date & Time";
    std::string date_format = "DD/MM/YYYY";
    std::string time_format = "HH:MM:SS";
    bool write_enabled = true;
    std::string min_text;
    std::string max_text;
    bool background_enabled = true;
    std::string bg_color = "#f8faff";
    std::optional<std::int64_t> _value;
    // The value's label; until it is reached the widget draws the text itself, as the label would.
    OnDemand<QLabel> _lbl_value;

    void _update_fonts() override;
    void set_edit_mode(bool value) override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    void set_value(const Json& value) override;

    void refresh_labels();
    void _apply_bg_color();
    std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> limits() const;
    void _start_edit(const QString& initial = QString());
    QString _placeholder_text() const;
    QString _format_value() const;
    int _autofit_value_size() const;
    // The text as it is laid out: on one line, or the date over the time when one line is too
    // wide for the box even at the smallest size.
    QString _laid_out_text() const;
    // That text and its size with `room` pixels kept clear at the right.
    std::pair<QString, int> _layout_beside(int room) const;
    // The width kept clear for the calendar badge (Edit mode, writable entries).
    int _badge_room() const;

    bool _keyboard_writable() const override;
    void _open_keyboard_entry(const QString& initial = QString()) override;
    QString _keyboard_copy_text() const override;
    QString _keyboard_paste_text(const QString& text) const override;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void _make_controls() override;
    // The text only shows; a press belongs to the widget itself.
    bool _pointer_makes_controls() const override { return false; }

private:
    QString _label_style() const;
    // The widget's own sheet: set once the label exists, painted from a shared picture until then.
    QString _box_style() const;
    // The text shown and the point size it fits at: the label's own once it is made.
    QString _text;
    int _fit_size = 8;
    bool _label_made = false;
};

}  // namespace velquor
