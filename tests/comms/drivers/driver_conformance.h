#pragma once
// The link-fault rows of every driver protocol, gathered for the conformance table that walks the
// driver registry (driver_conformance_test.cpp): each driver's test file enters its protocol's row
// here, and a protocol of the registry without one fails the table.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "comms/drivers/link_fault_support.h"

namespace velquor::test {

// A connect that cannot succeed: the settings that point the driver at nothing (a port where
// nothing listens, a serial port that does not exist), and an address it would write.
struct RefusedConnect {
    Json settings;
    std::string write_tag;
    Json value;
};

struct ConformanceRow {
    std::function<Findings(const LinkFaultRow&)> run;
    SkippedFaults skip;  // the faults the medium cannot have, with why
    std::function<RefusedConnect(std::uint16_t closed_port)> refused;
};

inline std::map<std::string, ConformanceRow>& conformance_rows() {
    static std::map<std::string, ConformanceRow> rows;
    return rows;
}

struct ConformanceEntry {
    ConformanceEntry(const std::string& protocol, ConformanceRow row) { conformance_rows()[protocol] = std::move(row); }
};

}  // namespace velquor::test
