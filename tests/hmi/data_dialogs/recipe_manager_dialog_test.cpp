/*
 * Drives the recipe dialog through its own methods and table cells and checks the JSON list it
 * edits. Each test wraps a list in the fixture, calls make() to open a dialog on it with scripted
 * prompts, then acts on the table or calls a method. The dialog works on the fixture's list
 * itself, so results are read back from recipes, while changed tells whether an edit counted.
 * make() must run before dlg is used, and yes_no must hold an answer before a deletion that asks.
 */
#include "hmi/data_dialogs/recipe_manager_dialog.h"

#include <gtest/gtest.h>

#include <QTableWidget>

#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/qt_text.h"

namespace velquor {
namespace {

Json profiles(std::initializer_list<std::pair<long long, const char*>> entries) {
    Json list = Json::array();
    for (const auto& [id, name] : entries) list.push_back({{"recipe_id", id}, {"name", name}, {"tags", {"A"}}});
    return list;
}

// Members are destroyed in reverse order, so the dialog goes before the script and the list it
// edits. Keep dlg declared last.
struct RecipeManager {
    explicit RecipeManager(Json initial) : recipes(std::move(initial)) {}
    // A second call replaces the dialog but keeps the list. The new table starts without a
    // selection, so rows must be selected again.
    void make(RecipeManagerDialog::ProfileFactory config = {}, RecipeManagerDialog::ProfileFactory editor = {}) {
        dlg = std::make_unique<RecipeManagerDialog>(recipes, [] { return Json::array(); }, std::move(config),
                                                    std::move(editor));
        // Set after construction, so a question lands in script.seen and takes its answer from
        // yes_no instead of opening a box.
        dlg->prompts = script.prompts();
    }
    Json recipes;
    test::ScriptedPrompts script;
    std::unique_ptr<RecipeManagerDialog> dlg;
};

TEST(RecipeManagerDialog, AddTakesTheSmallestFreeIdWithTheDefaults) {
    struct Case {
        Json before;
        long long id;
        const char* name;
    };
    // With ids 1 and 3 the gap at 2 is filled; with 2 and 3 the new id is 1. The entry is still
    // appended, so list order need not be id order.
    const std::vector<Case> cases = {
        {Json::array(), 1, "Recipe 1"},
        {profiles({{1, "a"}, {3, "c"}}), 2, "Recipe 2"},
        {profiles({{2, "b"}, {3, "c"}}), 1, "Recipe 1"},
        {profiles({{1, "a"}, {2, "b"}}), 3, "Recipe 3"},
    };
    for (const Case& c : cases) {
        RecipeManager m(c.before);
        m.make();
        EXPECT_FALSE(m.dlg->changed);
        m.dlg->_add();
        ASSERT_EQ(m.recipes.size(), c.before.size() + 1);
        const Json& p = m.recipes.back();
        EXPECT_EQ(p["recipe_id"], c.id);
        EXPECT_EQ(p["name"], c.name);
        EXPECT_EQ(p["enabled"], false);
        EXPECT_EQ(p["tags"], Json::array());
        EXPECT_EQ(p["tag_descriptions"], Json::object());
        EXPECT_EQ(p["db_path"], "");
        EXPECT_TRUE(m.dlg->changed);
        EXPECT_EQ(m.dlg->_table->rowCount(), static_cast<int>(m.recipes.size()));
        EXPECT_EQ(m.dlg->_table->item(m.dlg->_table->rowCount() - 1, 1)->text(), QString::fromUtf8(c.name));
    }
}

TEST(RecipeManagerDialog, FillShowsIdsReadOnlyAndRenameStoresTrimmedText) {
    RecipeManager m(profiles({{4, "Mix"}, {2, "Bake"}}));
    // Removed before make(), so the fill meets a profile without the key and has to show an empty
    // cell.
    m.recipes[1].erase("name");
    m.make();
    auto* t = m.dlg->_table;
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("4"));
    EXPECT_EQ(t->item(1, 1)->text(), QString());
    EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(t->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(m.dlg->changed);  // the fill is no rename

    t->item(0, 1)->setText(QStringLiteral("  Dough  "));
    EXPECT_EQ(m.recipes[0]["name"], "Dough");
    EXPECT_TRUE(m.dlg->changed);
    // Blanks trim to nothing, and the empty name is stored rather than refused.
    t->item(1, 1)->setText(QStringLiteral("   "));
    EXPECT_EQ(m.recipes[1]["name"], "");
    EXPECT_EQ(t->item(1, 1)->text(), QStringLiteral("   "));  // shown as typed until the next fill
}

TEST(RecipeManagerDialog, DeleteAsksOnceForAllSelectedRows) {
    RecipeManager m(profiles({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}));
    m.make();
    m.dlg->_delete();  // nothing selected: no question
    EXPECT_TRUE(m.script.seen.empty());

    // Four cells, but only rows 0, 2 and 3, which leaves "b". Removing row 0 first would shift the
    // others: row 2 would then be "d", and row 3 would no longer exist.
    test::select_cells(m.dlg->_table, {{0, 0}, {0, 1}, {2, 1}, {3, 0}});
    m.script.yes_no = {false};
    m.dlg->_delete();
    ASSERT_EQ(m.script.seen.size(), 1u);
    EXPECT_EQ(m.script.seen[0].title, "Delete Recipe(s)");
    EXPECT_EQ(m.script.seen[0].text, "Delete the selected recipe profile(s)?");
    EXPECT_EQ(m.recipes.size(), 4u);
    EXPECT_FALSE(m.dlg->changed);

    // The refused deletion kept the selection, so the same three rows are asked about again.
    m.script.yes_no = {true};
    m.dlg->_delete();
    EXPECT_EQ(m.script.seen.size(), 2u);
    ASSERT_EQ(m.recipes.size(), 1u);
    EXPECT_EQ(m.recipes[0]["name"], "b");
    EXPECT_TRUE(m.dlg->changed);
    EXPECT_EQ(m.dlg->_table->rowCount(), 1);
}

TEST(RecipeManagerDialog, ConfigureSetsChangedWhenItChangedTheRecipeAndEditDataNeverDoes) {
    RecipeManager m(profiles({{1, "a"}, {2, "b"}}));
    // Addresses are kept to prove identity. They stay comparable because nothing is added to or
    // removed from the list in this test.
    std::vector<Json*> configured, edited;
    // The second Configure edits the recipe; the first closes without a change.
    m.make(
        [&](Json& p) {
            configured.push_back(&p);
            // The call is counted before the test, so the size is 1 on the first call and 2 on the
            // second, which makes the edit.
            if (configured.size() > 1) p["db_path"] = "line.db";
        },
        [&](Json& p) { edited.push_back(&p); });

    test::select_cells(m.dlg->_table, {{0, 1}, {1, 1}});
    m.dlg->_configure();
    m.dlg->_edit_data();
    ASSERT_EQ(m.script.seen.size(), 2u);
    EXPECT_EQ(m.script.seen[0].text, "Select exactly one recipe to configure.");
    EXPECT_EQ(m.script.seen[1].title, "Edit Recipe Data");
    EXPECT_EQ(m.script.seen[1].text, "Select exactly one recipe to edit.");
    EXPECT_TRUE(configured.empty() && edited.empty());

    // Two cells of one row count as one recipe.
    test::select_cells(m.dlg->_table, {{1, 0}, {1, 1}});
    m.dlg->_edit_data();
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0], &m.recipes[1]);  // the live entry, not a copy
    EXPECT_FALSE(m.dlg->changed);
    m.dlg->_configure();
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured[0], &m.recipes[1]);
    EXPECT_FALSE(m.dlg->changed);  // closed without an edit
    m.dlg->_configure();
    EXPECT_EQ(m.recipes[1]["db_path"], "line.db");
    EXPECT_TRUE(m.dlg->changed);
}

TEST(RecipeManagerDialog, MissingFactoriesDoNothingAndAFactoryErrorLeavesChangedAlone) {
    RecipeManager m(profiles({{1, "a"}}));
    // The selection below is valid, so the silence comes from the missing factories and not from a
    // refused selection.
    m.make();
    test::select_cells(m.dlg->_table, {{0, 0}});
    m.dlg->_configure();
    m.dlg->_edit_data();
    EXPECT_TRUE(m.script.seen.empty());
    EXPECT_FALSE(m.dlg->changed);

    m.make([](Json&) { throw std::runtime_error("boom"); });
    test::select_cells(m.dlg->_table, {{0, 0}});
    // The exception passes through to the caller, and changed must not be set on the way out.
    EXPECT_THROW(m.dlg->_configure(), std::runtime_error);
    EXPECT_FALSE(m.dlg->changed);
}

}  // namespace
}  // namespace velquor
