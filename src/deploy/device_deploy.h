#pragma once
// Puts the Linux/Pi runtime folder and a project on a Linux panel over one SSH connection:
// upload, packages, optional driver libraries, Tailscale and autostart, then the runtime started
// on the panel's display. Also the check for serial devices that still name Windows COM ports.
// Blocking and Qt-free; the deploy dialog runs it on a worker thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/device_deploy_ssh.h"

namespace velquor::device_deploy {

// Installed with apt-get in this order: the installer of the runtime's libraries (apt itself)
// and the cursor library Qt's xcb platform needs.
extern const std::vector<std::string> APT_PACKAGES;
// The official install script; the address is a setting, and only https:// is accepted.
inline constexpr const char* TAILSCALE_INSTALL_URL = "https://tailscale.com/install.sh";
// The runtime's entry program on the panel, which the stop step matches.
inline constexpr const char* RUNTIME_PROGRAM = "run_runtime";
// How long after the launch line has returned (about a second after the start) the launched
// runtime must still run for the launch to count, and how much of its log a failure shows.
inline constexpr std::chrono::seconds RUNTIME_CHECK_DELAY{2};
inline constexpr int RUNTIME_LOG_TAIL_LINES = 20;

// `value` as one POSIX shell word: unchanged when made only of ASCII letters, digits and
// _@%+=:,./- ; '' when empty; otherwise single-quoted, each ' written as '"'"'.
std::string shell_quote(std::string_view value);

// The package names of a dependency list: one Debian package per line, blank lines and "#"
// comments skipped. DeviceDeployError when the file cannot be read or a name is unusable.
std::vector<std::string> read_dependency_list(const std::filesystem::path& path);

// What the deploy needs beyond the developer's own choices.
struct DeploySettings {
    // The runtime's Debian library packages (the list the runtime build writes); read when
    // install_deps is set.
    std::filesystem::path dependency_list;
    std::string tailscale_install_url = TAILSCALE_INSTALL_URL;
    // A stop request aborts the remote command that runs and ends the deploy.
    std::stop_token stop;
};

// The whole deploy, in its fixed order of steps. Refuses bad input (empty host, a port outside
// 1..65535, a missing runtime folder, project-only without a project file) before any connection
// or log line. DeviceDeployError (HostKeyChangedError for a changed host key) carries a message
// for the developer; SSH, SFTP and file errors reach the caller unchanged. The connection is
// closed on every way out.
void deploy_to_device(const std::string& host, int port, const std::string& username, const std::string& password,
                      const std::filesystem::path& local_dist_dir, const std::optional<std::string>& project_file,
                      const std::string& remote_dir_name, bool install_deps, bool project_only,
                      bool enable_autostart, const std::vector<std::string>& extra_packages,
                      const std::optional<std::string>& tailscale_authkey,
                      const std::optional<std::string>& tailscale_hostname, const OnLog& on_log,
                      const DeploySettings& settings = {});

// One serial device of a project that still names a Windows "COMn" port.
struct WindowsSerialPort {
    std::string name;
    std::string protocol;
    std::string port;       // as found, trimmed
    std::string suggested;  // "/dev/comN" for COM1..COM4, else "/dev/com1../dev/com4"
};

// The main PLC connection first (when it qualifies), then the Data Exchange devices in list
// order. Empty, with no error, for a file that cannot be read or is not JSON. Never changes it.
std::vector<WindowsSerialPort> find_windows_serial_ports(const std::filesystem::path& project_file);

}  // namespace velquor::device_deploy
