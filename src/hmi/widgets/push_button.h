#pragma once
// PushButton: the operator's button. Modes "momentary" (writes write_value while held, 0 when let
// go), "toggle" (each click flips an ON/OFF state and writes it), "screen", "dialog" and
// "close_dialog" (ask the host to navigate, open a popup or close the popup that holds it).
#include <array>
#include <string>
#include <utility>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/controls_on_demand.h"
#include "hmi/widgets/momentary_release.h"

class QPushButton;
class QVBoxLayout;

namespace velquor {

// (display text, stored value) of the button's modes, as the properties panel offers them.
inline constexpr std::array<std::pair<const char*, const char*>, 5> PUSH_BUTTON_MODES{{
    {"Momentary", "momentary"},
    {"Toggle", "toggle"},
    {"Go to Screen", "screen"},
    {"Open Dialog", "dialog"},
    {"Close Dialog", "close_dialog"},
}};

class PushButton : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    explicit PushButton(QWidget* parent = nullptr);
    bool _controls_pending() const override { return !_btn; }
    ~PushButton() override;

    std::string button_mode = "momentary";
    Json write_value = 1;
    std::int64_t target_screen_id = 1;
    std::int64_t target_dialog_id = 1;
    bool _toggle_state = false;
    std::string color_tag;
    std::string color_on = "#22a855";
    std::string color_off = "#2563ab";
    bool _color_active = false;
    std::string label_on;
    std::string button_shape = "Rectangle";
    bool style_3d = false;

    Json to_dict() const override;
    std::vector<WrittenText> written_texts() const override { return {{"write_value", ""}}; }
    void from_dict(const Json& d) override;
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& value) override;
    void set_edit_mode(bool value) override;
    void _update_fonts() override;

    int _shape_side() const;
    void _apply_shape();
    void _apply_color();
    static bool _is_active(const Json& value);
    void refresh_labels();
    // The style sheet _apply_color sets on the face.
    QString _style_sheet() const;
    // The face, made on first need; until then the widget paints the shared picture of it.
    QPushButton* _face() {
        _ensure_controls();
        return _btn;
    }

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);
    void navigate_screen(int screen_id);
    void open_dialog_requested(int dialog_id);
    void close_dialog_requested();

protected:
    std::string _color_tag() const override { return color_tag; }
    bool eventFilter(QObject* source, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The face let go with the press: it must not show down once its OFF is written.
    void _interrupt_press() override;
    void paintEvent(QPaintEvent* event) override;
    void _make_controls() override;
    QString _controls_look_state() const override;
    std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const override;

private:
    void _on_pressed();
    void _on_released();
    void _on_clicked();

    QVBoxLayout* _layout = nullptr;
    QPushButton* _btn = nullptr;
    // The toggle's last tap (see LastTap) and the General Tag's latest value: once the logic or
    // the device has decided after a tap (an interlock put the command back), the flip-flop goes
    // from that value, so the next tap asks again for what the plant refused.
    LastTap _tap;
    Json _general_value;
};

}  // namespace velquor
