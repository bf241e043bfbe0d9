#pragma once
// RecipeWidget: the operator's recipe panel. A Database combo lists the host window's recipe
// profiles, an editable Recipe combo the ids saved in the selected profile's open database; Load,
// Save and Edit ask the host to act, and the Recipe combo stays in step with the profile's
// Recipe ID Tag both ways. The host is the first window outward from the panel that holds the
// profiles (a Run-mode popup looks on to the window that owns it).
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/controls_on_demand.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace velquor {

class RecipeHost;

class RecipeWidget : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    // At most this many of the newest rows are read to list the ids.
    static constexpr int ID_ROW_LIMIT = 1000;

    explicit RecipeWidget(QWidget* parent = nullptr);
    bool _controls_pending() const override { return !_controls; }

    std::vector<std::string> edit_allowed_groups;

    void _update_fonts() override;
    void set_edit_mode(bool value) override;
    RecipeHost* _host() const;
    // The host's profile list itself, or nullptr without a host.
    const Json* _profiles() const;
    const Json* _current_profile() const;
    bool showing_profile(const QString& profile_name) const;
    void show_status(const QString& text);
    void refresh_recipe_ids() { _refresh_recipe_ids(); }
    std::string _resolved_db_path(const Json* profile) const;
    void _refresh_databases();
    void _refresh_recipe_ids();
    void _on_db_changed(const QString& text);
    void _sync_id_to_tag(const Json* profile, const QString& uid);
    void _on_id_activated(const QString& text);
    void _on_load_clicked();
    void _on_save_clicked();
    void _on_edit_clicked();
    std::set<std::string> all_tags() const override;
    void receive_tag(const std::string& name, const Json& value) override;
    void refresh_labels();
    Json to_dict() const override;
    void from_dict(const Json& d) override;

    // The caption, the two lists, the buttons and the status line, made on first need: until the
    // panel lists a profile or shows a status, they hold nothing but their captions.
    OnDemand<QLabel> _lbl_title;
    OnDemand<QComboBox> _cb_db;
    OnDemand<QComboBox> _cb_id;
    OnDemand<QPushButton> _btn_load;
    OnDemand<QPushButton> _btn_save;
    OnDemand<QPushButton> _btn_edit;
    OnDemand<QLabel> _lbl_status;

signals:
    void recipe_save_requested(const QString& profile_name, const QString& uid);
    void recipe_load_requested(const QString& profile_name, const QString& uid);
    void recipe_edit_requested(const QString& profile_name, bool read_only);
    void write_tag(const QString& tag_name, const velquor::Json& value);

protected:
    bool eventFilter(QObject* source, QEvent* event) override;
    void _make_controls() override;
    void paintEvent(QPaintEvent* event) override;
    QString _controls_look_state() const override { return QString(); }
    std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const override;

private:
    struct Controls {
        QLabel* title;
        QComboBox* db;
        QComboBox* id;
        QPushButton* load;
        QPushButton* save;
        QPushButton* edit;
        QLabel* status;
    };
    std::optional<Controls> _controls;
    const Controls& _made();
};

}  // namespace velquor
