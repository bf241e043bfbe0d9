#pragma once
// The documentation shipped in "docs" beside the program (the user manual and the demo project),
// and the user's private copy of the demo in a projects folder. The shipped copy is never opened
// directly: it may lie in a folder the user cannot write, and edits must not change it.
#include <filesystem>
#include <stdexcept>

namespace velquor {

inline constexpr const char* MANUAL_FILE = "Velquor_User_Manual.pdf";
inline constexpr const char* DEMO_DIR = "Velquor_Demo";
inline constexpr const char* DEMO_FILE = "Velquor_Demo.hmi";

class DemoNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// None of these tests whether the path exists.
std::filesystem::path docs_dir();
std::filesystem::path manual_path();
std::filesystem::path demo_source_dir();
std::filesystem::path installed_demo_path(const std::filesystem::path& projects_root);

// Copies the shipped demo folder into projects_root and returns its project file. An existing
// copy is kept unless `replace`; a replacement is copied beside it first and swapped in, so a
// failed copy leaves the user's old copy as it was. Throws DemoNotFoundError ("Demo project not
// found:\n<path>") when the shipped project file is missing, std::filesystem::filesystem_error
// for other failures.
std::filesystem::path install_demo(const std::filesystem::path& projects_root, bool replace = false);
// The same with the shipped folder named explicitly.
std::filesystem::path install_demo_from(const std::filesystem::path& source_dir,
                                        const std::filesystem::path& projects_root, bool replace = false);

}  // namespace velquor
