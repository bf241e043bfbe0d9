#pragma once
// The open modes a module planted beside a program is tried with: each file mode in a folder only
// its owner writes, then each folder mode that lets others in around a file only its owner writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velquor::test {

struct PlantedModuleMode {
    unsigned folder_mode, file_mode;
    bool open_to_others() const { return ((folder_mode | file_mode) & 022) != 0; }
    std::string name() const {
        char text[40];
        std::snprintf(text, sizeof text, "folder %04o, file %04o", folder_mode, file_mode);
        return text;
    }
};

inline std::vector<PlantedModuleMode> planted_module_modes() {
    std::vector<PlantedModuleMode> modes;
    for (const unsigned file : {0755u, 0775u, 0777u, 0644u, 0664u, 0666u}) modes.push_back({0755, file});
    for (const unsigned folder : {0775u, 0777u, 01777u}) modes.push_back({folder, 0755});
    return modes;
}

// Copies `source` to `module` and gives it and its folder the modes.
inline void plant_module(const std::filesystem::path& source, const std::filesystem::path& module,
                         const PlantedModuleMode& mode) {
    std::filesystem::copy_file(source, module);
    ASSERT_EQ(::chmod(module.c_str(), mode.file_mode), 0);
    ASSERT_EQ(::chmod(module.parent_path().c_str(), mode.folder_mode), 0);
}

}  // namespace velquor::test
