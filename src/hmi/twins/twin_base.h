#pragma once
// TwinWidgetBase: what every digital-twin display widget shares. The twin engine of the window
// computes each twin's result; the widget only pulls its own entry (at once on entering Run mode,
// then every REFRESH_MS) and takes it over when the entry's signature changed. In Run mode a
// small "↺" disc in the top-right corner resets the twin's baseline, guarded by its own list of
// groups and the operator's Yes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QRectF>

#include "core/json.h"
#include "hmi/widgets/base.h"

class QTimer;

namespace velquor {

class TwinHost;

// The modal boxes of the reset sequence; tests install their own.
class TwinPrompts {
public:
    virtual ~TwinPrompts() = default;
    virtual void warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // Yes and No, No the default; true for Yes.
    virtual bool question(QWidget* parent, const std::string& title, const std::string& text) = 0;
};
// The installed prompts, message boxes by default; nullptr restores the default.
TwinPrompts& twin_prompts();
void set_twin_prompts(TwinPrompts* prompts);

class TwinWidgetBase : public HMIWidget {
    Q_OBJECT

public:
    static constexpr int REFRESH_MS = 300;
    static constexpr double RESET_ICON_D = 16.0;
    static constexpr double RESET_ICON_MARGIN = 4.0;

    explicit TwinWidgetBase(QWidget* parent = nullptr);

    // Kept as found in the record, whatever its kind.
    Json db_path = "";
    std::vector<std::string> reset_baseline_groups;
    // Unreadable entries of a stored group list, kept so that a save writes the list as read.
    Json _reset_groups_record = Json::array();

    void set_edit_mode(bool value) override;
    Json to_dict() const override;
    void from_dict(const Json& d) override;
    std::set<std::string> all_tags() const override;
    // An input value only means a result may be waiting.
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json&) override {}

    virtual void _pull_latest() = 0;
    virtual std::string _reset_confirm_text() const;
    virtual void _on_baseline_reset() {}
    void _confirm_reset_baseline();

    QRectF _reset_icon_rect() const { return _icon_rect; }
    QTimer* _refresh_timer() const { return _timer; }

    // Record fields of a twin class, in record order, kept as found.
    struct Field {
        const char* key;
        Json fallback;
    };

protected:
    // The entry to take over, or nullptr when there is no host, no entry, or its signature is the
    // one taken last. The signature is the engine's merge sequence with the cycle count, so a
    // hold result published with the pump-down's count still counts as new.
    const Json* _entry_to_take();
    void _forget_pulled_entry() { _last_pulled_sig.reset(); }
    void _paint_reset_icon(QPainter& painter, double w);
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The display defaults both twin types share: label, font size 8, 200 x 140, the frame, and
    // the class's record fields at their defaults.
    void _init_display(const char* label, const std::vector<Field>* fields);
    // The framed light box behind the display, painted first: a style sheet of the widget's own
    // would paint the same at several KB of rule caches per widget.
    void _paint_box(QPainter& p) const;
    // The title line and the status disc below it, with `text` in bold at `text_factor` of the
    // disc's diameter; returns the disc's square.
    QRectF _paint_title_and_badge(QPainter& p, const QColor& status, double text_factor, const QString& text);
    // The field's numeric view, its default when it is no number.
    double number_field(const char* key) const;
    bool flag_field(const char* key) const;
    // The non-empty texts among these fields, each once.
    std::set<std::string> _tags_of(const std::vector<const char*>& keys) const;

public:
    // The record fields as found; field() of a key the class does not have is null.
    Json _config = Json::object();
    Json& field(const char* key) { return _config[key]; }
    const Json& field(const char* key) const;

private:
    const std::vector<Field>* _fields = nullptr;
    std::optional<std::pair<std::int64_t, std::int64_t>> _last_pulled_sig;
    QRectF _icon_rect;
    QTimer* _timer = nullptr;
};

}  // namespace velquor
