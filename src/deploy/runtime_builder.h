#pragma once
// Builds what is handed out: the Windows runtime and studio folders made by an external program
// compiler, the Linux/Pi runtime folder that a deploy uploads, and the Inno Setup installers of
// the two Windows folders. Qt-free; every operation blocks its caller and raises BuildError (or
// the file system's own error) with a text meant for the developer.
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velquor::deploy {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The version metadata and layout of one compile, handed to the compiler in this order.
struct CompileRequest {
    std::filesystem::path root_dir;
    std::filesystem::path entry_script;
    std::string company_name;
    std::string product_name;
    std::string version;
    std::filesystem::path icon;     // relative to root_dir
    std::filesystem::path out_dir;  // receives <stem>.build and <stem>.dist
};

// The installation the external compiler takes the program's libraries from. The compiler
// writes a standalone folder <out_dir>/<stem>.dist holding <stem>.exe.
class BuildEnvironment {
public:
    virtual ~BuildEnvironment() = default;
    // The compiler's display name in messages ("CMake").
    virtual std::string name() const = 0;
    // The environment's executable, shown in messages and in the install command.
    virtual std::string executable() const = 0;
    // Whether the library is installed, looked up without loading it.
    virtual bool has_library(const std::string& id) const = 0;
    // What follows the quoted executable to install every library of the build dependency list.
    virtual std::string install_command() const = 0;
    // The variable through which the compiler finds packages kept beside the project root.
    virtual std::string search_path_variable() const = 0;
    // Program and arguments of one compile.
    virtual std::vector<std::string> compiler_command(const CompileRequest& request) const = 0;
};

// The Windows build environment of this machine: CMake with the Windows toolchain and Qt's
// deployment tool. Null where it cannot run (any system but Windows).
std::shared_ptr<const BuildEnvironment> windows_build_environment();
// The compiler's name for the studio's texts, also where the environment is absent.
std::string windows_compiler_name();

// What a build runs with beyond the source-tree root.
struct BuildSettings {
    std::shared_ptr<const BuildEnvironment> environment;  // the Windows compiler
    std::filesystem::path build_tree;                     // CMake tree whose run_runtime the Linux folder takes
    std::string cmake = "cmake";                          // the CMake that builds in build_tree
    std::ostream* out = nullptr;                          // skip and warning lines, compiler echo; null discards
};

// This machine's Windows environment, the studio's own CMake tree, standard output.
BuildSettings default_build_settings();

// Driver libraries that each driver loads only when used, so a compile without one silently
// yields a program without that driver: identifier, family label, in table order.
extern const std::vector<std::pair<std::string, std::string>> DRIVER_PACKAGES;
inline constexpr const char* COMPANY_NAME = "Velquor";
extern const std::vector<std::string> ISCC_CANDIDATES;
// Script base name -> installer file name written by that script.
extern const std::map<std::string, std::string> INSTALLER_OUTPUT_NAMES;
// The panel packages of run_runtime's shared libraries, one per line, in the Linux/Pi folder.
inline constexpr const char* RUNTIME_PACKAGES_FILE = "runtime_packages.txt";
inline constexpr const char* LOCK_FILE_NAME = ".external_build.lock";

// ---- The external compile ----------------------------------------------------------------------

void _check_driver_packages(const BuildEnvironment& env);

// Holds the one-compile lock of an output folder: a one-byte lock owned by the open file
// description, so a second handle is refused even within this process, and a killed holder's
// lock goes with its process.
class ExternalBuildLock {
public:
    // Throws BuildError when another holder has it, std::system_error when the file won't open.
    ExternalBuildLock(const std::filesystem::path& out_dir, const std::string& compiler_name);
    // Waits for the holder instead; `file` is the lock file itself.
    static ExternalBuildLock waiting(const std::filesystem::path& file);
    ExternalBuildLock(ExternalBuildLock&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    ~ExternalBuildLock();
    ExternalBuildLock(const ExternalBuildLock&) = delete;
    ExternalBuildLock& operator=(const ExternalBuildLock&) = delete;

private:
    explicit ExternalBuildLock(int fd) : _fd(fd) {}
    int _fd = -1;
};

void _remove_stale_generated_sources(const std::filesystem::path& build_dir);

// Runs cmd with exactly env (NAME=value), stdout and stderr into one pipe; every line goes to
// the log (flushed) and to `echo`; a non-zero exit raises with the last 25 lines and the log path.
void _run_external_compiler_logged(const std::string& compiler_name, const std::vector<std::string>& cmd,
                                   const std::filesystem::path& cwd, const std::vector<std::string>& env,
                                   const std::filesystem::path& log_path, std::ostream* echo);

// The environment of this process with the search variable led by the parent of root_dir.
std::vector<std::string> _compiler_environment(const BuildEnvironment& env, const std::filesystem::path& root_dir);

// Returns <root>/dist/<output stem>_Windows.
std::string _external_compile(const std::filesystem::path& root_dir, const std::filesystem::path& entry_script,
                              const std::string& output_filename, const std::string& product_name,
                              const std::string& version, const BuildSettings& settings);

// ---- Distributions and installers ----------------------------------------------------------

std::string build_runtime_dist_windows(const std::filesystem::path& root_dir,
                                       const BuildSettings& settings = default_build_settings());
std::string build_devtool_dist_windows(const std::filesystem::path& root_dir,
                                       const BuildSettings& settings = default_build_settings());
std::string build_runtime_dist_linux(const std::filesystem::path& root_dir,
                                     const BuildSettings& settings = default_build_settings());
std::string build_runtime_installer_windows(const std::filesystem::path& root_dir,
                                            const BuildSettings& settings = default_build_settings());
std::string build_devtool_installer_windows(const std::filesystem::path& root_dir,
                                            const BuildSettings& settings = default_build_settings());

void _build_and_bundle_vornel(const std::filesystem::path& root_dir, const std::filesystem::path& dist_dir,
                              std::ostream* out);
void _bundle_linux_runtime_dist(const std::filesystem::path& root_dir, const std::filesystem::path& dist_dir,
                                std::ostream* out);
std::string _find_iscc();
std::string _build_installer(const std::filesystem::path& root_dir, const std::string& iss_name,
                             const std::filesystem::path& source_dir, const std::string& version);

}  // namespace velquor::deploy
