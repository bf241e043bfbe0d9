#pragma once
// This machine's serial ports by device name, as the port pickers list them.
#include <functional>
#include <string>
#include <vector>

namespace velquor {

// The ports in the order the platform lists them (on Linux the ttys of /sys/class/tty that sit
// on real hardware, as "/dev/<name>", sorted by name); empty when the listing is not available.
std::vector<std::string> list_serial_ports();

// The listing the pickers use; tests replace it.
using SerialPortLister = std::function<std::vector<std::string>()>;
SerialPortLister& serial_port_lister();

}  // namespace velquor
