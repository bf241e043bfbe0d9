#include "protocols/opcua/ua_status.h"

#include <array>
#include <cstdio>

namespace velquor::protocols::opcua {

namespace {

struct Entry {
    std::uint32_t value;
    std::string_view name;
    std::string_view description;
};

constexpr Entry kEntries[] = {
#define VELQUOR_UA_STATUS_ENTRY(name, value, text) {value, #name, text},
    VELQUOR_UA_STATUS_CODES(VELQUOR_UA_STATUS_ENTRY)
#undef VELQUOR_UA_STATUS_ENTRY
};

const Entry* find(std::uint32_t code) {
    for (const Entry& e : kEntries)
        if (e.value == code) return &e;
    return nullptr;
}

}  // namespace

std::string_view StatusCode::name() const {
    if (const Entry* e = find(code().value)) return e->name;
    if (is_good()) return "Good";
    if (is_uncertain()) return "Uncertain";
    return "Bad";
}

std::string_view StatusCode::description() const {
    const Entry* e = find(code().value);
    return e ? e->description : std::string_view{};
}

std::string StatusCode::to_string() const {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
    std::string out(name());
    out += " (";
    out += hex;
    out += ")";
    if (const std::string_view d = description(); !d.empty()) {
        out += ": ";
        out += d;
    }
    return out;
}

UaError::UaError(StatusCode code, const std::string& detail)
    : std::runtime_error(detail.empty() ? code.to_string() : code.to_string() + " " + detail),
      _code(code),
      _detail(detail) {}

}  // namespace velquor::protocols::opcua
