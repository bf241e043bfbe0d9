/*
 * Drives an engine through startup, scans and shutdown, handing it the same tag reader and writer
 * throughout and moving the virtual clock before a tick.
 */
#include "logic/st/logic_simulation.h"

#include <stdexcept>
#include <utility>

namespace velquor::logic {

LogicSimulation::LogicSimulation(LogicEngine& engine, TagReader read_tag, TagWriter write_tag)
    : _engine(engine), _read(std::move(read_tag)), _write(std::move(write_tag)) {}

std::vector<std::string> LogicSimulation::start() {
    if (!_engine.has_startup()) return {};
    return _engine.run_startup(_read, _write);
}

void LogicSimulation::scan(std::int64_t scan_ms) {
    std::int64_t us = 0;
    if (scan_ms > 0) {
        // The clock takes microseconds, so 50 ms become 50000; a product past 64 bits throws
        // before the clock moves.
        if (__builtin_mul_overflow(scan_ms, std::int64_t{1000}, &us)) throw std::overflow_error("virtual time out of range");
        _clock.advance_us(us);
    }
    _engine.tick(_read, _write);
}

std::vector<std::string> LogicSimulation::finish() {
    if (!_engine.has_shutdown()) return {};
    return _engine.run_shutdown(_read, _write);
}

}  // namespace velquor::logic
