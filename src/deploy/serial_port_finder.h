#pragma once
// Finds the USB serial adapters of this PC or of a Linux panel and, for a panel, the most stable
// path to enter for each: its by-id link (follows the adapter to any socket), else its by-path
// link (stays with the socket), else the node. Only reads what the system reports: no port is
// opened, so a running runtime or a connected device is not disturbed. Qt-free and blocking.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::device_deploy {
class SshClient;
}

namespace velquor::serial_port_finder {

// One adapter; every field is always present, empty when unknown.
struct PortInfo {
    std::string node;          // /dev/ttyUSB0 on a panel; the system's port name on this PC
    std::string vid_pid;       // "0403:6001"; empty unless both ids are known
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string usb_port;      // the USB device folder's name, the port chain such as 1-1.3
    std::string by_id;         // a /dev/serial/by-id link to the node (panel only)
    std::string by_path;       // a /dev/serial/by-path link to the node (panel only)
    std::string recommended;   // the path to enter
    std::string note;          // empty, or one of the advice texts below

    // The field of that name ("node", "vid_pid", ...); empty for an unknown name.
    const std::string& field(std::string_view name) const;
    bool operator==(const PortInfo&) const = default;
};

inline constexpr const char* NOTE_SAME_ID = "Same ID as another adapter -- keep each one in its own USB socket.";
inline constexpr const char* NOTE_NO_ID = "No adapter ID available -- keep this one in the same USB socket.";
inline constexpr const char* NOTE_NO_STABLE_PATH = "No stable path available -- this name can change after a reboot.";

// Run on the panel by its login shell: reads only /dev and /sys and prints tab-separated
// "NODE" (node, vid, pid, manufacturer, product, serial, usb port) and "LINK" (link, target) lines.
extern const char* const _SCAN_SCRIPT;

PortInfo _new_port(std::string node, std::string vid = {}, std::string pid = {}, std::string manufacturer = {},
                   std::string product = {}, std::string serial = {}, std::string usb_port = {});

// Fills "recommended" and "note": a group of adapters with the same ids and serial keeps by-id
// only when every one of them has its own by-id link.
void _choose_recommended(std::vector<PortInfo>& ports);

// The records of the scan script's output, sorted by node; lines it does not understand are skipped.
std::vector<PortInfo> parse_scan_output(std::string_view text);

// The USB serial ports of this PC, sorted by node, "recommended" = the node. The roots are seams
// for tests; the port listing is the protocols layer's.
std::vector<PortInfo> scan_local(const std::string& sys_class_tty = "/sys/class/tty",
                                 const std::string& dev_root = "/dev");

// Runs the scan script on a panel over SSH (15 s for each wait) and parses what it printed.
// DeviceDeployError / HostKeyChangedError from the connection; the connection is always closed.
std::vector<PortInfo> scan_remote(const std::string& host, int port, const std::string& username,
                                  const std::string& password);
// What `script` (the scan script, or a copy of it) printed on an open connection.
std::string _run_scan_output(device_deploy::SshClient& client, const std::string& script);

// The login of a panel scan; the password is kept for this one scan only.
struct RemoteScanArgs {
    std::string host;
    int port = 22;
    std::string username;
    std::string password;
};

// The two scans as the finder dialog runs them; tests hand in their own.
struct PortFinderServices {
    std::function<std::vector<PortInfo>()> scan_local;
    // Throws DeviceDeployError (HostKeyChangedError for a changed panel key) or anything else.
    std::function<std::vector<PortInfo>(const RemoteScanArgs&)> scan_remote;
    // scan_local() of this PC and scan_remote() over SSH.
    static PortFinderServices system();
};

}  // namespace velquor::serial_port_finder
