#pragma once
// A project built from a brief, in the studio's Run mode: its values as the soft PLC keeps them.
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {

struct BriefRunWindow : RunWindow {
    Json value(const std::string& tag) const {
        const auto v = w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address(tag));
        return v ? *v : Json();
    }
    // A BOOL tag's value as the soft PLC keeps it (TRUE or 1).
    bool on(const std::string& tag) const {
        const Json v = value(tag);
        return v == Json(true) || v == Json(1);
    }
    // The built project, with one screen and no recipe store (Run mode would open one beside the
    // test), saved as `file_name`, loaded and in Run mode once its devices' connect pass has ended.
    void run_project(Json project, const std::string& file_name) {
        project["screens"] = Json::array({screen(1)});
        project["recipes"] = Json::array();
        const auto file = dir / file_name;
        std::ofstream(file) << project.dump(2);
        w->_files.load_project(file.string());
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));
        ASSERT_TRUE(w->_conn.driver) << ::testing::PrintToString(prompter->calls);
    }
};

}  // namespace velquor::test
