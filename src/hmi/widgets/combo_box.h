#pragma once
// ComboBoxWidget: a drop-down of items (label shown, value written). A Run-mode choice writes the
// item's value to tag_name and its label to text_tag_name; values of both tags select the item
// back. With runtime_add_enabled the operator adds and removes items kept in the project's combo
// item store.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QStyledItemDelegate>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/controls_on_demand.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace velquor {

// Paints the rows of the opened list (style-sheet borders do not reach delegate-drawn rows).
class ComboItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ComboBoxWidget : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    static std::vector<Json> default_items();

    bool _controls_pending() const override { return !_controls; }

    explicit ComboBoxWidget(QWidget* parent = nullptr);

    std::vector<Json> items;
    std::string text_tag_name;
    bool runtime_add_enabled = false;
    std::vector<Json> _runtime_items;
    std::optional<std::string> _text_tag_value;
    std::optional<std::string> _last_value_key;
    // The main tag's last value matched no entry: none is shown, also after a rebuild in Run mode.
    bool _unmatched = false;

    void _update_fonts() override;
    void set_edit_mode(bool value) override;
    Json to_dict() const override;
    std::vector<WrittenText> written_texts() const override { return {{"items", "value"}, {"items", "label"}}; }
    void from_dict(const Json& d) override;
    std::set<std::string> all_tags() const override;
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& value) override;
    // Invokable: the properties panel re-applies captions and items after an edit through it.
    Q_INVOKABLE void refresh_labels();

    void _rebuild_items();
    // Makes the entry of this value current; false when no entry has it.
    bool _select_value(const Json& value);
    void _select_text(const std::string& text);
    void _sync_text_tag();
    void _on_activated(int index);
    void _on_list_open(bool open);
    void _on_clear_clicked();
    void _show_popup();
    void _update_clear_visibility();
    bool _is_runtime_index(int index) const;
    void _on_add_clicked();
    void _on_remove_clicked();
    std::string _next_default_value() const;
    void _status_message(const QString& text);

    // The entry shown, -1 for none, and the entries the list holds (label, value): the list's
    // own when its controls are made, else the widget's.
    int _current_index() const;
    void _set_current_index(int index);
    int _entry_count() const { return static_cast<int>(_entries.size()); }

    // The caption, the framed box and, in it, the list and its buttons; made on first need.
    OnDemand<QLabel> _lbl_name;
    OnDemand<QFrame> _box;
    OnDemand<QComboBox> _combo;
    OnDemand<QToolButton> _btn_clear;
    OnDemand<QToolButton> _btn_add;
    OnDemand<QToolButton> _btn_remove;
    OnDemand<QToolButton> _btn_arrow;

signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    bool eventFilter(QObject* source, QEvent* event) override;
    void _make_controls() override;
    QString _controls_look_state() const override;
    std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const override;

private:
    struct Entry {
        QString label;
        QString value;
    };
    std::vector<Entry> _entries;
    int _current = -1;
    // Whether the list is open, and the polls that came while it was, in order.
    bool _list_open = false;
    std::vector<std::pair<std::string, Json>> _polled_while_open;
    // The made controls, all at once; nullptr until then.
    struct Controls {
        QLabel* name;
        QFrame* box;
        QComboBox* combo;
        QToolButton* clear;
        QToolButton* add;
        QToolButton* remove;
        QToolButton* arrow;
    };
    std::optional<Controls> _controls;
    const Controls& _made();
};

}  // namespace velquor
