#pragma once
// A /dev and /sys tree in a temporary folder for the USB serial port scans, and the scan script
// with its roots moved into it.
#include <filesystem>
#include <string>

#include "deploy/serial_port_finder.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {

// A /dev and /sys tree as the kernel and udev lay them out: ttyUSB0 and ttyUSB1 behind one
// two-channel adapter, ttyACM0 with no ids above it, ttyS0 on board.
struct PortTree {
    PortTree() {
        root = std::filesystem::canonical(tmp.path());
        const std::filesystem::path usb = root / "sys/devices/pci0000:00/usb1/1-1/1-1.3";
        std::filesystem::create_directories(usb);
        write_file(usb / "idVendor", "0403\n");
        write_file(usb / "idProduct", "6010\n");
        write_file(usb / "manufacturer", "FTDI\n");
        write_file(usb / "product", "Dual RS232-HS\n");
        write_file(usb / "serial", "FT1234\n");
        add_tty("ttyUSB0", usb / "1-1.3:1.0/ttyUSB0");
        add_tty("ttyUSB1", usb / "1-1.3:1.1/ttyUSB1");
        add_tty("ttyACM0", root / "sys/devices/platform/acm/ttyACM0");
        add_tty("ttyS0", root / "sys/devices/platform/serial8250/ttyS0");
        std::filesystem::create_directories(root / "dev/serial/by-id");
        std::filesystem::create_directories(root / "dev/serial/by-path");
        std::filesystem::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if00-port0");
        std::filesystem::create_symlink("../../ttyUSB1", root / "dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if01-port0");
        std::filesystem::create_symlink("../../ttyUSB0", root / "dev/serial/by-path/platform-1-1.3:1.0-port0");
        std::filesystem::create_symlink("../../ttyGONE", root / "dev/serial/by-path/platform-stale-port0");
    }
    void add_tty(const std::string& name, const std::filesystem::path& device) {
        std::filesystem::create_directories(device);
        std::filesystem::create_directories(root / "sys/class/tty" / name);
        std::filesystem::create_symlink(device, root / "sys/class/tty" / name / "device");
        write_file(root / "dev" / name, "");
    }
    // The script with its roots moved into the fixture (its /dev/null redirections stay).
    std::string script() const {
        std::string s = serial_port_finder::_SCAN_SCRIPT;
        for (const std::string from : {"/dev/tty", "/dev/serial", "/sys/class"}) {
            const std::string to = root.string() + from;
            for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
                s.replace(at, from.size(), to);
        }
        return s;
    }
    std::string r(const std::string& rel) const { return (root / rel).string(); }
    // What the scan printed with the fixture's root taken out again: the paths the panel itself
    // has, which decide the by-id and by-path slots.
    std::string panel_view(std::string out) const {
        const std::string prefix = root.string();
        for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at))
            out.erase(at, prefix.size());
        return out;
    }

    TempDir tmp;
    std::filesystem::path root;
};

}  // namespace velquor::test
