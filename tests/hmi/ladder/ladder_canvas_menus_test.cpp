// The context menus of the rung tree while the routine changes under them: an AI reply handled
// inside the menu's loop replaces every rung (which frees every list the tree names), with or
// without the rebuild that follows it. The entry chosen afterwards changes nothing; on a routine
// left alone the same entry does its edit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "hmi/panels/panels_test_support.h"
#include "ladder_rung_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::coil;
using ladder_test::contact;
using ladder_test::parallel;
using ladder_test::series;

// One rung: a parallel group of the legs [a] and [b], then c; the outputs x and y.
Json rungs_of(const char* a, const char* b, const char* c, const char* x, const char* y) {
    return Json::array({Json{
        {"comment", ""},
        {"condition", series(Json::array({parallel(Json::array({series(Json::array({contact(a)})),
                                                                series(Json::array({contact(b)}))})),
                                          contact(c)}))},
        {"outputs", Json::array({coil(x), coil(y)})}}});
}

enum class Change { none, replaced, replaced_and_rebuilt };

TEST(LadderMenus, EntriesChosenAfterTheRungsWereReplacedChangeNothing) {
    using Target = std::function<QWidget*(LadderCanvas&)>;
    const Target leaf_c = [](LadderCanvas& c) { return c.rung_widgets().at(0)->condition_row()->child_widgets().at(1); };
    const Target leg_b = [](LadderCanvas& c) {
        return qobject_cast<BranchGroupWidget*>(c.rung_widgets().at(0)->condition_row()->child_widgets().at(0))
            ->child_widgets()
            .at(1);
    };
    const Target leaf_b = [leg_b](LadderCanvas& c) {
        return qobject_cast<BranchGroupWidget*>(leg_b(c))->child_widgets().at(0);
    };
    const Target output_y = [](LadderCanvas& c) -> QWidget* {
        return c.rung_widgets().at(0)->outputs_column()->output_widgets().at(1);
    };
    struct Row {
        const char* entry;
        Target target;
    };
    const Row rows[] = {
        {"Delete", leaf_c},
        {"Insert Parallel Branch Before", leaf_c},
        {"Add Branch Leg Above", leaf_b},
        {"Delete Branch", leg_b},
        {"Add Branch Leg Below", leg_b},
        {"Delete", output_y},
    };
    const Json ai_rungs = rungs_of("P", "Q", "R", "U", "V");
    for (const Row& row : rows) {
        for (const Change change : {Change::none, Change::replaced, Change::replaced_and_rebuilt}) {
            const std::string what = std::string(row.entry) + " / " + std::to_string(static_cast<int>(change));
            Json routine{{"name", "R"}, {"rungs", rungs_of("A", "B", "C", "X", "Y")}};
            const Json before = routine;
            LadderCanvas canvas(routine);
            QWidget* target = row.target(canvas);
            QPointer<QWidget> alive(target);
            bool gone_under_menu = false;
            test::ModalDriver<QMenu> driver([&](QMenu* menu) {
                if (change != Change::none) {
                    // As the designer applies an AI reply: the rung list keeps its storage,
                    // every list inside it is new.
                    routine["rungs"].get_ref<Json::array_t&>().assign(ai_rungs.begin(), ai_rungs.end());
                    canvas.refresh();
                }
                if (change == Change::replaced_and_rebuilt) {
                    canvas.flush();
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    gone_under_menu = alive.isNull();
                }
                test::choose(menu, QString::fromUtf8(row.entry));
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(target, &event);
            EXPECT_EQ(driver.opened, 1) << what;
            if (change == Change::none) {
                EXPECT_NE(routine, before) << what << ": the entry edits an unchanged routine";
            } else {
                EXPECT_EQ(routine["rungs"], ai_rungs) << what;
                EXPECT_EQ(routine["name"], "R") << what;
            }
            if (change == Change::replaced_and_rebuilt) {
                EXPECT_TRUE(gone_under_menu) << what << ": the tree was rebuilt under the open menu";
            }
            canvas.flush();
        }
    }
}

// The output's base menu: Delete on an unchanged routine takes out that very output.
TEST(LadderMenus, OutputDeleteThroughItsMenu) {
    Json routine{{"name", "R"}, {"rungs", rungs_of("A", "B", "C", "X", "Y")}};
    LadderCanvas canvas(routine);
    QWidget* y = canvas.rung_widgets().at(0)->outputs_column()->output_widgets().at(1);
    test::ModalDriver<QMenu> driver([](QMenu* menu) { test::choose(menu, QStringLiteral("Delete")); });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), y->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(y, &event);
    EXPECT_EQ(driver.opened, 1);
    EXPECT_EQ(routine["rungs"][0]["outputs"], Json::array({coil("X")}));
}

}  // namespace
