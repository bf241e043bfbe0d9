// Tools > Deploy to Device: the runtime folder looked for and the box when it is missing.
#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hmi/main_window/main_window.h"
#include "hmi/project/project_test_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// Triggers the deploy command in a window rooted in a temporary folder that holds no Linux runtime
// build. The command stays enabled regardless, looks under dist in that root, and explains in a
// message box what to build first.
struct DeployDialogCommand : WindowInTempRoot {};

TEST_F(DeployDialogCommand, WithoutARuntimeBuildItSaysSo) {
    EXPECT_TRUE(w->_shell.act_deploy_device->isEnabled());
    EXPECT_EQ(w->_commands.linux_runtime_dir(), dir / "root" / "dist" / "Velquor_Runtime_LinuxPi");
    SeenDialog box;
    // Has to be set up before the trigger, since the box appears while the command runs.
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_shell.act_deploy_device->trigger();
    EXPECT_EQ(box.title, "No Build Found");
    EXPECT_EQ(to_std(box.text), "No Linux/Pi Runtime build found.\n\nRun Tools -> Build Runtime\u2026 first (make sure "
                                "the Linux/Pi target is included), then try Deploy to Device again.");
}

}  // namespace
