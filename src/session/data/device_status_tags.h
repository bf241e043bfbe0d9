#pragma once
// The computed tags of the Data Exchange devices: "<prefix>.Connected" and "<prefix>.Reconnect" for
// every device, "<prefix>.Status" and "<prefix>.Faulted" for EtherNet/IP devices. They are derived
// from the device list whenever asked for and never saved, so renaming, adding or removing a
// device needs no bookkeeping. Qt-free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace velquor {

inline constexpr std::string_view DEVICE_CONNECTED_SUFFIX = ".Connected";
inline constexpr std::string_view DEVICE_RECONNECT_SUFFIX = ".Reconnect";
inline constexpr std::string_view DEVICE_STATUS_SUFFIX = ".Status";
inline constexpr std::string_view DEVICE_FAULTED_SUFFIX = ".Faulted";

// The record's device_id as text ("" when missing).
std::string device_id_of(const Json& module);
// The record's name when it has that key (even an empty one), else its device_id.
std::string device_display_name(const Json& module);
// The tag prefix of the display name is device_tag_prefix (comms/device_io_manager.h).
// The record's protocol is "ethernet_ip".
bool is_ethernet_ip_device(const Json& module);

// An EtherNet/IP Identity status word reports a fault: any of the bits 256, 512, 1024 or 2048, or
// an extended device status (bits 4 to 7) of 2 (faulted I/O connection) or 5 (major fault).
// The same rule as the driver's status_faulted.
bool eip_status_faulted(std::int64_t status);

// The tag records of every device, in list order: Connected and Reconnect, then Status and
// Faulted for an EtherNet/IP device. Each holds name, data_type, plc_address "", array_dim 1 and
// description. Records that are not objects are skipped.
Json device_connection_tags(const Json& modules);

struct DeviceStatusTagNames {
    std::string device_id;
    std::string status;
    std::string faulted;
};
// The Status and Faulted names of each EtherNet/IP device, in list order.
std::vector<DeviceStatusTagNames> device_status_tag_names(const Json& modules);

// Reconnect tag name to device_id, for devices of every protocol. Devices whose names give the
// same prefix share the name; the later device in the list wins.
std::unordered_map<std::string, std::string> device_reconnect_tag_map(const Json& modules);

// The name is a device's Connected, Status or Faulted tag (the protocol is not checked): such
// writes are dropped, since there is no device address behind them.
bool is_read_only_device_tag(const Json& modules, std::string_view tag);
// The names of every device's computed tags, Reconnect included: values the window makes, never
// a device's.
std::unordered_set<std::string> device_computed_tag_names(const Json& modules);

// From a dump of every thread's stack (capture_all_thread_stacks), the frames of the thread with
// this id, outermost frame first; absent when the dump holds no such thread.
std::optional<std::string> thread_stack_outermost_first(const std::string& all_stacks, std::int64_t tid);

}  // namespace velquor
