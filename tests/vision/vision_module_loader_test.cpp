// The loader of the camera's image module: a module file or folder that group or others can
// write is refused before it is opened, so no code of a planted module runs, not even its
// constructors; the log says so. One that only its owner can write is opened (and, being no
// vision module, refused afterwards by its interface).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/planted_module.h"
#include "support/temp_dir.h"
#include "support/test_log.h"
#include "vision_api/vision_module.h"

namespace fs = std::filesystem;

namespace velquor::test {
namespace {

#ifdef VELQUOR_MARKER_MODULE
TEST(VisionModuleLoader, AModuleOthersCouldHaveWrittenIsRefusedBeforeItIsOpened) {
    for (const PlantedModuleMode& c : planted_module_modes()) {
        const bool open_to_others = c.open_to_others();
        SCOPED_TRACE(c.name());
        TempDir folder, out;
        const fs::path module = folder / "velquor_vision_module.so";
        plant_module(VELQUOR_MARKER_MODULE, module, c);
        if (HasFatalFailure()) return;
        const fs::path marker = out / "marker";
        const ScopedEnv mark("VELQUOR_TEST_MODULE_MARKER", marker.c_str());
        velquor::vision::set_vision_module_paths_for_testing({module.string()});
        LogCapture log;
        std::string failure;
        try {
            velquor::vision::vision_module();
            ADD_FAILURE() << "taken as a vision module";
        } catch (const velquor::vision::VisionModuleMissing& e) {
            failure = e.what();
        }
        EXPECT_EQ(fs::exists(marker), !open_to_others) << "the planted module's constructor ran";
        EXPECT_EQ(failure.find("is refused (") != std::string::npos, open_to_others) << failure;
        EXPECT_EQ(failure.find("not a vision module") != std::string::npos, !open_to_others) << failure;
        int said = 0;
        for (const std::string& l : log.lines())
            said += l.find("The camera's image module " + module.string() + " is refused (") != std::string::npos;
        EXPECT_EQ(said, open_to_others ? 1 : 0);
    }
    // A link beside the program, in a folder only its owner writes, to a module in one that
    // others can write: what it leads to is checked as well.
    {
        TempDir folder, open_folder, out;
        const fs::path real = open_folder / "module.so";
        fs::copy_file(VELQUOR_MARKER_MODULE, real);
        ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(open_folder.path().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        fs::create_symlink(real, folder / "velquor_vision_module.so");
        const fs::path marker = out / "marker";
        const ScopedEnv mark("VELQUOR_TEST_MODULE_MARKER", marker.c_str());
        velquor::vision::set_vision_module_paths_for_testing({(folder / "velquor_vision_module.so").string()});
        EXPECT_FALSE(velquor::vision::vision_module_available());
        EXPECT_FALSE(fs::exists(marker)) << "opened through the link";
    }
    velquor::vision::set_vision_module_paths_for_testing({});
}
#endif

}  // namespace
}  // namespace velquor::test
