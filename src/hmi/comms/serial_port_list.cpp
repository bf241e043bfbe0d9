#include "hmi/comms/serial_port_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velquor {

std::vector<std::string> list_serial_ports() {
    std::vector<std::string> ports;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root("/sys/class/tty");
    if (!fs::is_directory(root, ec)) return ports;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        // Virtual consoles and ptys have no "device" link; UARTs and USB adapters do.
        std::error_code e2;
        if (!fs::exists(entry.path() / "device", e2)) continue;
        const std::string name = entry.path().filename().string();
        // Legacy 8250 slots that no hardware backs still show up; keep the real ones.
        if (name.rfind("ttyS", 0) == 0 && !fs::exists(entry.path() / "device" / "driver", e2)) continue;
        ports.push_back("/dev/" + name);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

SerialPortLister& serial_port_lister() {
    static SerialPortLister lister = list_serial_ports;
    return lister;
}

}  // namespace velquor
