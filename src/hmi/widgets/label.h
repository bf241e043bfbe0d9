#pragma once
// StaticLabel: a text annotation showing, by priority, a message chosen by a message tag, the live
// value of its tag, or its caption; optionally in a framed box coloured by a colour tag. Writable
// labels take a text from the operator in Run mode; in Edit mode a double-click edits the caption.
#include <optional>
#include <string>

#include "core/json.h"
#include "hmi/widgets/controls_on_demand.h"

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace velquor {

// A tag value as the label shows it: "" for no value, whole finite floats without a fraction
// ("70", "-3", "0"), other floats as Python's repr, true/false as "True"/"False", text as is.
std::string format_value_for_edit(const Json& value);

class StaticLabel : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    explicit StaticLabel(QWidget* parent = nullptr);
    bool _controls_pending() const override { return !_controls; }

    bool show_frame = false;
    std::string color_tag;
    std::string color_default = "#ffffff";
    Json color_map = Json::array();
    bool message_enabled = false;
    std::string message_tag;
    std::string message_default;
    Json message_map = Json::array();
    bool write_enabled = false;
    std::string text_align_h = "Center";
    std::string text_align_v = "Middle";

    std::optional<Json> _tag_value;
    std::optional<Json> _color_tag_value;
    std::optional<Json> _message_tag_value;

    // The page stack with the text and, made at the first caption edit, the caption editor of
    // Edit mode. Until the stack is needed the widget draws the text itself, as the text page
    // would.
    OnDemand<QStackedWidget> _label_stack;
    OnDemand<QLabel> _label;
    OnDemand<QLineEdit> _edit_label;

    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the widget is then unchanged.
    void from_dict(const Json& d) override;
    std::set<std::string> all_tags() const override;
    void receive_tag(const std::string& name, const Json& value) override;
    void set_edit_mode(bool value) override;
    void _update_fonts() override;

    Q_INVOKABLE void refresh_labels();
    void _apply_alignment();
    void _apply_frame();
    int _autofit_font_size() const;
    // What the label draws: its whole text, or, when that does not fit even at the smallest
    // readable size, as much of it as the box holds, ending in an ellipsis.
    const QString& _shown_text() const { return _shown; }
    // The whole text, before any fit.
    const QString& _full_text() const { return _text; }
    std::string _display_text() const;
    std::string _matched_frame_color() const;
    std::string _matched_message() const;

    void _start_label_edit();
    void _commit_label_edit();
    void _cancel_label_edit();
    void _open_value_keyboard(const QString& initial = QString());

    bool _keyboard_writable() const override;
    void _open_keyboard_entry(const QString& initial = QString()) override;
    QString _keyboard_copy_text() const override;
    QString _keyboard_paste_text(const QString& text) const override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    std::string _color_tag() const override { return color_tag; }
    void _make_controls() override;
    // The text only shows; the pointer needs no page of it.
    bool _pointer_makes_controls() const override { return false; }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Controls {
        QStackedWidget* stack;
        QLabel* label;
    };
    std::optional<Controls> _controls;
    const Controls& _made();
    // The text shown and the point size it fits at: the text page's own once it is made.
    void _set_text(const QString& text);
    void _paint_text(QPainter& p) const;
    QString _text;
    int _fit_size = 12;
    // The text as it is drawn at the fitted size: `_text` itself when it fits, else cut with an
    // ellipsis.
    QString _shown;
};

}  // namespace velquor
