#include "core/file_trust.h"
#include "core/thread_stacks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#ifdef VELQUOR_MARKER_MODULE
// The stack printer reads every loaded object again by the name the loader has for it. A module
// loaded through its checked descriptor is named by that descriptor, so the name must go on
// leading to the module after later files are opened, or the printer reads (and maps) whatever
// file took the number: an empty one ended the process with SIGBUS.
TEST(CheckedModules, ALoadedModuleStaysNamedByItsDescriptorAndItsFramesCanBeNamed) {
    std::string refusal, error;
    void* module = velquor::load_checked_module(VELQUOR_MARKER_MODULE, refusal, error);
    ASSERT_NE(module, nullptr) << refusal << error;

    // Empty files take the lowest free numbers, as files opened by other threads would.
    const fs::path folder = fs::temp_directory_path() / ("checked-module-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<int> taken;
    for (int i = 0; i < 16; ++i) {
        const fs::path f = folder / std::to_string(i);
        taken.push_back(::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    }

    link_map* map = nullptr;
    ASSERT_EQ(::dlinfo(module, RTLD_DI_LINKMAP, &map), 0);
    const std::string name = map->l_name;
    std::error_code ec;
    const fs::path leads_to = fs::canonical(name, ec);
    ASSERT_EQ(leads_to, fs::canonical(VELQUOR_MARKER_MODULE)) << name << " leads to " << leads_to;

    // Naming a frame reads every loaded object, the module among them.
    const std::string where = velquor::describe_code_address(reinterpret_cast<std::uintptr_t>(map->l_addr) + 0x10);
    EXPECT_FALSE(where.empty());

    for (int fd : taken) ::close(fd);
    fs::remove_all(folder);
}
#endif

}  // namespace
