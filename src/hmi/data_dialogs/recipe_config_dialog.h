#pragma once
// "Recipe": the settings of one recipe profile (triggers, database file, recipe tags and their
// column headings), edited in place on the live profile map; there is no Cancel.
#include <functional>
#include <string>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QTableWidget;

namespace velquor {

class RecipeConfigDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;

    static constexpr const char* _EDIT_SS = "background:#ffffff; border:1px solid #c8d0e0; padding:4px;";

    // `recipe` is the live map; it must outlive the dialog. Missing keys are added at their defaults.
    explicit RecipeConfigDialog(Json& recipe, TagSource tag_source = {}, QWidget* parent = nullptr);

    bool changed = false;
    // The boxes, file dialog and tag picker run through here.
    LogicPrompts prompts = LogicPrompts::standard();

    // Modal over the recipe manager, which is modal too: nothing changes the recipe list meanwhile.
    Json& _r;
    TagSource _tag_source;
    QCheckBox* _cb_enabled = nullptr;
    QLineEdit* _e_db = nullptr;
    QTableWidget* _table = nullptr;

    QLineEdit* _trigger_row(QFormLayout* form, const QString& label, const std::string& key, const QString& tooltip);
    void _refresh_table();
    void _on_enabled_toggled(bool on);
    void _on_db_path_changed(const QString& text);
    void _browse_db_path();
    void _on_description_changed(const std::string& tag, const QString& text);
    void _add_tag();
    void _delete_tag();

private:
    Json _browsable_tags() const;
};

}  // namespace velquor
