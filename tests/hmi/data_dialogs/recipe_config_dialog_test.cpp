/*
 * Drives the recipe configuration dialog through its own widgets and slots and checks what each
 * action leaves in the recipe's JSON profile. The dialog edits the profile it was given in place,
 * so a test changes a field, a table row or a selection and then reads the result from the
 * `profile` it owns, with no save step between. The `changed` flag is checked as well, since
 * opening the dialog or cancelling a choice must leave it false. Message boxes and file choices
 * are answered from a script, and the tag browser is worked by a callback in place of a user.
 */
#include "hmi/data_dialogs/recipe_config_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {
namespace {

Json recipe_tag_list() {
    Json tags = Json::array();
    for (const char* n : {"Alpha", "Beta", "Gamma", "Delta"}) tags.push_back({{"name", n}, {"data_type", "DINT"}});
    return tags;
}

// Owns the profile, the scripted answers and the dialog that works on them. `dlg` is declared last
// because members are destroyed in reverse order: the dialog goes while the profile and the script
// it uses still exist. The callback below captures `this`, so a Config has to stay where it was
// built.
struct Config {
    explicit Config(Json initial) : profile(std::move(initial)) {
        dlg = std::make_unique<RecipeConfigDialog>(profile, [] { return recipe_tag_list(); });
        dlg->prompts = script.prompts();
        // Stands in for running the tag browser modally. It notes the entry the browser opened on,
        // then cancels when `pick` is empty, or else selects the names in `pick` and accepts. The
        // browser's own result code is returned, so the caller sees whether the accept went
        // through.
        dlg->prompts.run_modal = [this](QDialog* d) {
            auto* b = dynamic_cast<TagBrowserDialog*>(d);
            EXPECT_TRUE(b);
            if (!b) return 0;
            // Read before the selection is touched, so it shows what the dialog preselected.
            preselected = b->_list->currentItem() ? b->_list->currentItem()->data(Qt::UserRole).toString() : QString();
            multi.push_back(b->_ok_btn->text());
            if (pick.empty()) return static_cast<int>(QDialog::Rejected);
            // Unwanted items are deselected too, so the entry preselected on opening does not slip
            // into the result: with Gamma preselected and Beta picked, Beta alone is taken.
            for (int i = 0; i < b->_list->count(); ++i)
                b->_list->item(i)->setSelected(pick.count(to_std(b->_list->item(i)->data(Qt::UserRole).toString())));
            b->_accept_selection();
            return b->result();
        };
    }
    // The form row's edit by its label.
    QLineEdit* row_edit(const QString& label) const {
        auto* form = dlg->findChild<QFormLayout*>();
        for (int i = 0; i < form->rowCount(); ++i) {
            auto* l = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
            // The field of such a row is a container holding the edit next to its browse button,
            // so the edit is looked up inside it.
            if (l && l->text() == label) return form->itemAt(i, QFormLayout::FieldRole)->widget()->findChild<QLineEdit*>();
        }
        return nullptr;
    }
    // Column 1 holds a line edit as a cell widget, not a table item, so its text has to be read
    // through cellWidget.
    QLineEdit* description(int row) const { return qobject_cast<QLineEdit*>(dlg->_table->cellWidget(row, 1)); }

    Json profile;
    test::ScriptedPrompts script;
    std::set<std::string> pick;
    QString preselected;
    // The OK button's text for each browser run, oldest first: "Select" when one tag fills a
    // field, "Add Selected" when several can go into the table.
    std::vector<QString> multi;
    std::unique_ptr<RecipeConfigDialog> dlg;
};

// Opening fills in the keys the profile lacks and keeps the ones it has, `custom` included. If
// that counted as an edit, merely looking at a recipe would mark it as changed.
TEST(RecipeConfigDialog, MissingKeysGetDefaultsWithoutCountingAsAnEdit) {
    Config c(Json{{"recipe_id", 3}, {"name", "Mix"}, {"save_trigger_tag", "Go"}, {"custom", 7}});
    EXPECT_FALSE(c.dlg->changed);
    EXPECT_EQ(c.profile["save_trigger_tag"], "Go");
    EXPECT_EQ(c.profile["custom"], 7);
    EXPECT_EQ(c.profile["tags"], Json::array());
    EXPECT_EQ(c.profile["tag_descriptions"], Json::object());
    for (const char* k : {"load_trigger_tag", "edit_trigger_tag", "db_path", "unique_tag", "db_file_tag",
                          "write_ack_tag", "read_ack_tag"})
        EXPECT_EQ(c.profile[k], "") << k;
    EXPECT_EQ(c.profile["name"], "Mix");
    EXPECT_EQ(c.dlg->windowTitle(), QStringLiteral("Recipe"));
    EXPECT_EQ(c.row_edit(QStringLiteral("Save Trigger Tag:"))->text(), QStringLiteral("Go"));
}

TEST(RecipeConfigDialog, FieldsStoreTrimmedTextAndTheEnableBox) {
    Config c(Json{{"recipe_id", 1}});
    struct Row {
        const char* label;
        const char* key;
    };
    for (const Row& r : {Row{"Load Trigger Tag:", "load_trigger_tag"}, Row{"Recipe ID Tag:", "unique_tag"},
                         Row{"Database File Tag (STRING):", "db_file_tag"}, Row{"Read ACK Tag (BOOL):", "read_ack_tag"}}) {
        QLineEdit* e = c.row_edit(QString::fromUtf8(r.label));
        ASSERT_TRUE(e) << r.label;
        // setText emits textChanged but not textEdited, so storing has to follow the former for
        // this to reach the profile.
        e->setText(QStringLiteral("  Tag_1 "));
        EXPECT_EQ(c.profile[r.key], "Tag_1") << r.key;
        // Spaces trim to the empty string, the same value a missing key is given; the key itself
        // stays in the profile.
        e->setText(QStringLiteral("   "));
        EXPECT_EQ(c.profile[r.key], "") << r.key;
    }
    EXPECT_TRUE(c.dlg->changed);
    c.dlg->_e_db->setText(QStringLiteral(" data/mix.db "));
    EXPECT_EQ(c.profile["db_path"], "data/mix.db");
    c.dlg->_cb_enabled->setChecked(true);
    EXPECT_EQ(c.profile["enabled"], true);
}

TEST(RecipeConfigDialog, TagRowBrowserPreselectsTheFieldAndStoresThePick) {
    Config c(Json{{"recipe_id", 1}, {"edit_trigger_tag", "Gamma"}});
    QLineEdit* e = c.row_edit(QStringLiteral("Edit Trigger Tag:"));
    auto* browse = e->parentWidget()->findChild<QPushButton*>();
    browse->click();  // cancelled
    EXPECT_EQ(c.preselected, QStringLiteral("Gamma"));
    EXPECT_EQ(c.multi.back(), QStringLiteral("Select"));
    EXPECT_FALSE(c.dlg->changed);

    c.pick = {"Beta"};
    browse->click();
    EXPECT_EQ(e->text(), QStringLiteral("Beta"));
    EXPECT_EQ(c.profile["edit_trigger_tag"], "Beta");
    EXPECT_TRUE(c.dlg->changed);

    // A text that names no tag must leave the browser without a current item, not on some other
    // entry that could be accepted by mistake.
    e->setText(QStringLiteral("NoSuchTag"));
    c.pick.clear();
    browse->click();
    EXPECT_EQ(c.preselected, QString());
}

// The table starts with Gamma. Of the three picks Gamma is skipped and named in the box; the
// others go after the existing entry in the order of the tag list, Alpha before Delta.
TEST(RecipeConfigDialog, AddTagAppendsNewNamesInListOrderAndReportsTheListedOnes) {
    Config c(Json{{"recipe_id", 1}, {"tags", {"Gamma"}}});
    c.pick = {"Delta", "Gamma", "Alpha"};
    c.dlg->_add_tag();
    EXPECT_EQ(c.multi.back(), QStringLiteral("Add Selected"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(c.profile["tags"], (Json{"Gamma", "Alpha", "Delta"}));
    EXPECT_EQ(c.dlg->_table->rowCount(), 3);
    EXPECT_EQ(c.dlg->_table->item(2, 0)->text(), QStringLiteral("Delta"));
    ASSERT_EQ(c.script.seen.size(), 1u);
    EXPECT_EQ(c.script.seen[0].title, "Already Added");
    EXPECT_EQ(c.script.seen[0].text, "Already recipe tags (skipped):\nGamma");
    EXPECT_EQ(c.profile["tag_descriptions"], Json::object());

    // When every pick is already listed, the box still appears, one name per line, but nothing is
    // added and `changed` stays false.
    Config only_listed(Json{{"recipe_id", 1}, {"tags", {"Alpha", "Beta"}}});
    only_listed.pick = {"Alpha", "Beta"};
    only_listed.dlg->_add_tag();
    EXPECT_FALSE(only_listed.dlg->changed);
    EXPECT_EQ(only_listed.profile["tags"].size(), 2u);
    EXPECT_EQ(only_listed.script.seen.at(0).text, "Already recipe tags (skipped):\nAlpha\nBeta");
}

TEST(RecipeConfigDialog, DescriptionsAreTrimmedAndBlankRemovesTheEntry) {
    Config c(Json{{"recipe_id", 1}, {"tags", {"A", "B"}}, {"tag_descriptions", {{"B", "Speed"}}}});
    EXPECT_EQ(c.description(1)->text(), QStringLiteral("Speed"));
    // Row 0 has no description, so its edit offers the tag's name as a placeholder, which is not
    // stored.
    EXPECT_EQ(c.description(0)->placeholderText(), QStringLiteral("A"));
    c.description(0)->setText(QStringLiteral("  Flour kg "));
    EXPECT_EQ(c.profile["tag_descriptions"]["A"], "Flour kg");
    // Blank text erases the key instead of storing an empty string.
    c.description(1)->setText(QStringLiteral("  "));
    EXPECT_FALSE(c.profile["tag_descriptions"].contains("B"));
    EXPECT_TRUE(c.dlg->changed);
}

TEST(RecipeConfigDialog, DeleteRemovesSelectedRowsAndTheirDescriptions) {
    Config c(Json{{"recipe_id", 1},
                  {"tags", {"A", "B", "C", "D"}},
                  {"tag_descriptions", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}}}});
    c.dlg->_delete_tag();  // nothing selected
    EXPECT_FALSE(c.dlg->changed);
    // Row 2 is selected through two cells and must still count once: A and C go, B and D stay.
    // Removing index 2 twice, or removing row 0 first and then using index 2 unadjusted, would
    // take D as well or instead.
    test::select_cells(c.dlg->_table, {{0, 0}, {2, 0}, {2, 1}});
    c.dlg->_delete_tag();
    EXPECT_EQ(c.profile["tags"], (Json{"B", "D"}));
    EXPECT_EQ(c.profile["tag_descriptions"], (Json{{"B", "b"}, {"D", "d"}}));
    EXPECT_EQ(c.dlg->_table->rowCount(), 2);
    EXPECT_EQ(c.description(1)->text(), QStringLiteral("d"));
    EXPECT_TRUE(c.dlg->changed);
}

TEST(RecipeConfigDialog, BrowseProposesRecipeDbAndStoresTheChosenPath) {
    Config c(Json{{"recipe_id", 1}});
    c.dlg->_browse_db_path();  // cancelled
    ASSERT_EQ(c.script.seen.size(), 1u);
    // The script records the proposed path as `text` and the file filter as `informative`.
    EXPECT_EQ(c.script.seen[0].title, "Choose Database File");
    EXPECT_EQ(c.script.seen[0].text, "recipe.db");
    EXPECT_EQ(c.script.seen[0].informative, "SQLite Database (*.db)");
    EXPECT_FALSE(c.dlg->changed);

    c.script.files = {QStringLiteral("/data/plant/mix.db")};
    c.dlg->_browse_db_path();
    EXPECT_EQ(c.profile["db_path"], "/data/plant/mix.db");
    EXPECT_EQ(c.dlg->_e_db->text(), QStringLiteral("/data/plant/mix.db"));
    c.dlg->_browse_db_path();
    EXPECT_EQ(c.script.seen.back().text, "/data/plant/mix.db");  // the field's text proposed next time
}

// A database path holding a right-to-left override ("Pump<RLO>lmth.exe" draws as another name):
// the field shows it escaped, untouched it keeps naming the stored path and changes nothing, a
// browse proposes that path and a chosen one of the same kind shows escaped and is stored as chosen.
TEST(RecipeConfigDialog, ADatabasePathWithHiddenCharactersShowsEscapedAndIsStoredAsIs) {
    const std::string stored = "/data/Pump\xe2\x80\xae" "lmth.exe/mix.db";
    // The literal is split because a hex escape runs on through every hex digit after it: the f of
    // "fdp" would otherwise become part of the last escape.
    const std::string chosen = "/data/Line\xe2\x80\xae" "fdp.exe/batch.db";
    Config c(Json{{"recipe_id", 1}, {"db_path", stored}});
    // Field and profile differ from the start here. Copying the field's text back into the profile
    // would store the escaped form, which names another path.
    EXPECT_EQ(c.dlg->_e_db->text(), shown_name(stored));
    EXPECT_FALSE(c.dlg->_e_db->text().contains(QChar(0x202E)));
    EXPECT_EQ(c.profile["db_path"], stored);
    EXPECT_FALSE(c.dlg->changed);
    c.dlg->_browse_db_path();  // cancelled
    ASSERT_EQ(c.script.seen.size(), 1u);
    EXPECT_EQ(c.script.seen[0].text, stored);
    c.script.files = {to_qstring(chosen)};
    c.dlg->_browse_db_path();
    EXPECT_EQ(c.dlg->_e_db->text(), shown_name(chosen));
    EXPECT_EQ(c.profile["db_path"], chosen);
}

}  // namespace
}  // namespace velquor
