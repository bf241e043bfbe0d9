// The Windows build environment: CMake with the Visual Studio toolchain, the libraries of a
// vcpkg installation and Qt's windeployqt, driven by cmake/windows_dist.cmake. It exists only in
// a studio built for Windows; elsewhere windows_build_environment() has nothing to offer.
#ifdef _WIN32
#include <cstdlib>
#include <filesystem>

#include "deploy/runtime_builder.h"

namespace fs = std::filesystem;

namespace velquor::deploy {

namespace {

constexpr const char* TRIPLET = "x64-windows";

class WindowsCmakeEnvironment : public BuildEnvironment {
public:
    WindowsCmakeEnvironment(fs::path vcpkg_root, fs::path source_root)
        : _vcpkg_root(std::move(vcpkg_root)), _source_root(std::move(source_root)) {}

    std::string name() const override { return windows_compiler_name(); }
    // The installation the libraries come from.
    std::string executable() const override { return (_vcpkg_root / "vcpkg.exe").string(); }

    bool has_library(const std::string& id) const override {
        // The CIP, Logix and MC protocol stacks are this tree's own code; snap7 is built from
        // the sources that scripts/setup unpacked; FreeTDS comes from vcpkg.
        if (id == "logix" || id == "cip") return fs::is_regular_file(_source_root / "src" / "protocols" / "cip_client.cpp");
        if (id == "mc_protocol") return fs::is_regular_file(_source_root / "src" / "protocols" / "mc_client.cpp");
        if (id == "snap7") return fs::is_directory(_source_root / ".deps" / "snap7");
        if (id == "freetds") return fs::is_regular_file(_vcpkg_root / "installed" / TRIPLET / "lib" / "sybdb.lib");
        return false;
    }
    std::string install_command() const override {
        return std::string("install --triplet ") + TRIPLET + " @windows_build_packages.txt";
    }
    std::string search_path_variable() const override { return "CMAKE_PREFIX_PATH"; }

    std::vector<std::string> compiler_command(const CompileRequest& r) const override {
        return {"cmake",
                "-DVELQUOR_ENTRY=" + r.entry_script.string(),
                "-DVELQUOR_COMPANY=" + r.company_name,
                "-DVELQUOR_PRODUCT=" + r.product_name,
                "-DVELQUOR_VERSION=" + r.version,
                "-DVELQUOR_ICON=" + r.icon.string(),
                "-DVELQUOR_OUT_DIR=" + r.out_dir.string(),
                "-DVCPKG_ROOT=" + _vcpkg_root.string(),
                "-P",
                (r.root_dir / "cmake" / "windows_dist.cmake").string()};
    }

private:
    fs::path _vcpkg_root;
    fs::path _source_root;
};

}  // namespace

std::shared_ptr<const BuildEnvironment> windows_build_environment() {
    const char* vcpkg = std::getenv("VCPKG_ROOT");
    return std::make_shared<WindowsCmakeEnvironment>(vcpkg && *vcpkg ? vcpkg : "C:\\vcpkg", VELQUOR_SOURCE_ROOT);
}

}  // namespace velquor::deploy
#endif
