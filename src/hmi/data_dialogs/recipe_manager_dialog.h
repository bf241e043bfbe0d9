#pragma once
// "Recipes": the project's list of recipe profiles, edited in place. Add, delete and rename here;
// a profile's settings and its stored rows open through the factories the main window passes.
#include <functional>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QTableWidget;
class QTableWidgetItem;

namespace velquor {

class RecipeManagerDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;
    using ProfileFactory = std::function<void(Json& profile)>;

    static constexpr int _COL_NAME = 1;

    // `recipes` is the main window's live list; it must outlive the dialog.
    RecipeManagerDialog(Json& recipes, TagSource tag_source = {}, ProfileFactory recipe_config_factory = {},
                        ProfileFactory editor_factory = {}, QWidget* parent = nullptr);

    bool changed = false;
    LogicPrompts prompts = LogicPrompts::standard();

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _recipes;
    TagSource _tag_source;
    ProfileFactory _config_factory;
    ProfileFactory _editor_factory;
    QTableWidget* _table = nullptr;

    void _add();
    void _delete();
    void _configure();
    void _edit_data();
    void _on_item_changed(QTableWidgetItem* item);
    void _refresh_table();
    std::vector<int> _selected_rows() const;
};

}  // namespace velquor
