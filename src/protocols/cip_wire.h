#pragma once
// Little-endian fields and the encapsulation command codes shared by the CIP clients.
#include <cstdint>
#include <vector>

namespace velquor::protocols::cip_wire {

inline constexpr std::uint16_t ENCAP_REGISTER_SESSION = 0x0065;
inline constexpr std::uint16_t ENCAP_UNREGISTER_SESSION = 0x0066;
inline constexpr std::uint16_t ENCAP_SEND_RR_DATA = 0x006F;
inline constexpr std::uint16_t ENCAP_SEND_UNIT_DATA = 0x0070;
inline constexpr std::uint16_t CPF_NULL_ADDRESS = 0x0000;
inline constexpr std::uint16_t CPF_CONNECTED_ADDRESS = 0x00A1;
inline constexpr std::uint16_t CPF_CONNECTED_DATA = 0x00B1;
inline constexpr std::uint16_t CPF_UNCONNECTED_DATA = 0x00B2;

// The Message Router (class 2, instance 1), which takes requests sent over a connection and
// Multiple Service Packets.
inline const std::vector<std::uint8_t> MESSAGE_ROUTER_PATH = {0x20, 0x02, 0x24, 0x01};

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Whether the 8-byte sender context at `reply_context` is that of a request sent before the one
// with `current` (each request takes the next count, from 1): a reply to it came already or was
// given up on.
inline bool answers_earlier_request(const std::uint8_t* reply_context, std::uint64_t current) {
    std::uint64_t c = 0;
    for (int i = 0; i < 8; ++i) c |= static_cast<std::uint64_t>(reply_context[i]) << (8 * i);
    return c != 0 && c < current;
}

}  // namespace velquor::protocols::cip_wire
