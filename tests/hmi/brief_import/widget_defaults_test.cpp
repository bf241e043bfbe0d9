// The studio's side of the generated screens' widget table: the defaults are read from the
// registry on the GUI thread only, and workers copy what it read.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <thread>
#include <vector>

#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "hmi/widgets/widgets.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Builds widget records with W on the GUI thread and on worker threads and compares them. Each
// test calls load_widget_defaults on the GUI thread before it starts a worker, since the worker
// can only copy a table that is already read. Workers write into locals of the test, and the test
// reads them only after join, so no lock is needed. Exceptions are caught inside each thread's
// lambda and carried out as text, because one that left the lambda would end the whole process.
TEST(BriefRecords, WidgetsOnAWorkerThreadCopyTheGuiThreadTable) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    load_widget_defaults();
    const Json gui = W("StaticLabel", 1, 2, 3, 4);
    Json worker;
    std::string worker_error;
    std::thread t([&] {
        try {
            worker = W("StaticLabel", 1, 2, 3, 4);
            // Comes after the good record, so that worker is already filled when this call throws.
            W("NoSuchWidget", 0, 0, 1, 1);
        } catch (const BriefError& e) {
            worker_error = e.what();
        }
    });
    t.join();
    // Each record gets an id of its own, so the ids must differ and are erased before the rest is
    // compared.
    EXPECT_NE(worker["widget_id"], gui["widget_id"]);
    worker.erase("widget_id");
    Json gui_rest = gui;
    gui_rest.erase("widget_id");
    EXPECT_EQ(worker, gui_rest);
    EXPECT_NE(worker_error.find("NoSuchWidget"), std::string::npos) << worker_error;
    std::string outside;
    std::thread t2([&] {
        try {
            load_widget_defaults();
        } catch (const BriefError& e) {
            outside = e.what();
        }
    });
    t2.join();
    // The call throws off the GUI thread even though the table has been loaded by then.
    EXPECT_EQ(outside, "widget defaults can only be read on the GUI thread");
}

TEST(BriefBuildScreens, WidgetDefaultsOfEveryScreenTypeServeAWorkerThread) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    load_widget_defaults();
    load_widget_defaults();  // a second call (another dialog's) keeps the table as it is
    const std::vector<std::string> kinds{"StaticLabel", "PushButton",        "ShapeWidget",    "ImageWidget",
                                         "Indicator",   "AlarmBannerWidget", "NumericDisplay", "RecipeWidget"};
    // Sized before the thread starts, so the worker assigns to existing elements and never grows
    // the vector.
    std::vector<Json> made(kinds.size());
    std::string error;
    std::thread worker([&] {
        try {
            for (std::size_t i = 0; i < kinds.size(); ++i) made[i] = W(kinds[i], 1, 2, 3, 4);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(error, "");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(made[i]["type"], kinds[i]);
        Json gui = W(kinds[i], 1, 2, 3, 4);
        gui.erase("widget_id");
        made[i].erase("widget_id");
        EXPECT_EQ(made[i], gui) << kinds[i];
    }
}

TEST(WorkspaceCore, WidgetRecordsAreMadeOnAWorkerAfterTheGuiThreadLoadedTheDefaults) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    load_widget_defaults();
    const auto kinds = WIDGET_REGISTRY().keys();
    // An empty registry would let the loops below pass without checking a single widget.
    ASSERT_FALSE(kinds.empty());
    std::vector<Json> made;
    std::string failure;
    std::thread worker([&] {
        try {
            for (const std::string& kind : kinds) made.push_back(W(kind, 10, 20, 30, 40));
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    ASSERT_EQ(failure, "");
    // The loop below indexes made by the positions of kinds, so the sizes must match first.
    ASSERT_EQ(made.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(made[i]["type"], kinds[i]);
        EXPECT_EQ(made[i]["w"], 30.0);
        EXPECT_EQ(made[i]["widget_id"].get<std::string>().size(), 32u);
    }
}

}  // namespace
