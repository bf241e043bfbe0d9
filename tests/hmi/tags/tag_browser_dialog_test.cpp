// The tag picker: listing, pre-selection, filtering, picking and cancelling.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {
namespace {

Json some_tags() {
    return Json::array({Json{{"name", "Pump_Run"}, {"data_type", "BOOL"}}, Json{{"name", "Tank_Level"}, {"data_type", "REAL"}},
                        Json{{"name", "Recipe"}}, Json{{"data_type", "INT"}}, Json("not a tag")});
}

TEST(TagBrowserDialog, ListsTagsAndPreselectsTheCurrentOne) {
    TagBrowserDialog dlg(some_tags(), nullptr, {}, QStringLiteral("Tank_Level"));
    EXPECT_EQ(dlg.windowTitle(), "Browse Tags");
    EXPECT_GE(dlg.minimumWidth(), 380);
    ASSERT_EQ(dlg._list->count(), 3);  // entries without a name are skipped
    EXPECT_EQ(dlg._list->item(0)->text(), "Pump_Run  (BOOL)");
    EXPECT_EQ(dlg._list->item(2)->text(), "Recipe");
    ASSERT_NE(dlg._list->currentItem(), nullptr);
    EXPECT_EQ(dlg._list->currentRow(), 1);
    EXPECT_TRUE(dlg._select_btn->isEnabled());
    EXPECT_TRUE(dlg.selected().isEmpty());

    TagBrowserDialog unknown(some_tags(), nullptr, {}, QStringLiteral("Nope"));
    EXPECT_EQ(unknown._list->currentItem(), nullptr);
    EXPECT_FALSE(unknown._select_btn->isEnabled());
}

TEST(TagBrowserDialog, PickingAcceptsWithTheNameAndCancellingLeavesItEmpty) {
    TagBrowserDialog dlg(some_tags());
    dlg._filter->setText("tank");
    EXPECT_TRUE(dlg._list->item(0)->isHidden());
    EXPECT_FALSE(dlg._list->item(1)->isHidden());
    dlg._list->setCurrentRow(1);
    dlg._select_btn->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.selected(), "Tank_Level");

    TagBrowserDialog cancelled(some_tags());
    cancelled._list->setCurrentRow(0);
    cancelled.reject();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.selected().isEmpty());
}

TEST(TagBrowserDialog, AnEmptyListSaysSo) {
    TagBrowserDialog dlg(Json::array());
    bool said = false;
    for (QLabel* l : dlg.findChildren<QLabel*>()) said |= l->text() == "No tags defined.";
    EXPECT_TRUE(said);
    EXPECT_FALSE(dlg._select_btn->isEnabled());
}

}  // namespace
}  // namespace velquor
