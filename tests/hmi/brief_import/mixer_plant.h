#pragma once
// The batch mixer of its brief as a simulated plant on two Modbus TCP remote I/O units on
// 127.0.0.1: Mixer IO (four inputs, the inlets, the drain and the agitator) and Heater RIO (the
// temperature switch and the heater). The coils of both units are watched at the units: every
// change as it is applied, and a sample every 2 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "peers/modbus_io_unit.h"
#include "support/free_port.h"

namespace velquor::test {

using Clock = std::chrono::steady_clock;

// Where the brief's points sit on the units: inputs and outputs from address 0 in I/O-list order.
constexpr int ESTOP_OK = 0, LEVEL_OK = 1, LEVEL_HIGH = 2, LID_CLOSED = 3, TEMP_OK = 0;
constexpr int INLET_A = 0, INLET_B = 1, DRAIN = 2, AGITATOR = 3, HEATER = 0;

// The mixer: each inlet fills 25 % a second, the drain empties 20 %; the probe above the heating
// element reads from 30 %, the full probe from 80 %; a heated batch warms 20 degrees a second.
class Mixer {
public:
    // On ports of their own: a test takes a unit away and brings it back on its port.
    Mixer()
        : mixer_io(image, static_cast<std::uint16_t>(free_loopback_port())),
          heater_rio(image, static_cast<std::uint16_t>(free_loopback_port())) {
        image.on_coil_change = [this] { _watch(); };
        _thread = std::thread([this] { _run(); });
    }
    ~Mixer() {
        _stop = true;
        _thread.join();
        std::lock_guard lock(image.mutex);
        image.on_coil_change = nullptr;
    }
    bool drain() { return _locked([&] { return mixer_io.coil(DRAIN); }); }
    bool heater() { return _locked([&] { return heater_rio.coil(HEATER); }); }
    // Any output's coil on at its unit now.
    bool any_on() {
        return _locked([&] {
            return mixer_io.coil(INLET_A) || mixer_io.coil(INLET_B) || mixer_io.coil(DRAIN) || mixer_io.coil(AGITATOR) ||
                   heater_rio.coil(HEATER);
        });
    }
    void set_level(double l) {
        std::lock_guard lock(image.mutex);
        level = l;
    }
    double current_level() {
        std::lock_guard lock(image.mutex);
        return level;
    }
    // What was seen since the last call: times the drain and the heater were both on at their
    // units (each change as applied), samples taken, samples with both on and with any output on.
    struct Seen {
        int overlaps = 0, samples = 0, both_sampled = 0, any_on = 0;
        double longest_ms = 0.0;
    };
    Seen take() {
        std::lock_guard lock(image.mutex);
        return std::exchange(_seen, Seen{});
    }

    IoImage image;
    ModbusIoUnit mixer_io, heater_rio;
    double level = 0.0, temp = 20.0;  // under image.mutex

private:
    template <class F>
    bool _locked(F f) {
        std::lock_guard lock(image.mutex);
        return f();
    }
    // Under image.mutex, at each coil change.
    void _watch() {
        const bool both = mixer_io.coil(DRAIN) && heater_rio.coil(HEATER);
        if (both && !_both_since) {
            _both_since = Clock::now();
            ++_seen.overlaps;
        } else if (!both && _both_since) {
            _seen.longest_ms = std::max(
                _seen.longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - *_both_since).count());
            _both_since.reset();
        }
    }
    void _run() {
        auto last = Clock::now();
        while (!_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(image.mutex);
            const auto now = Clock::now();
            const double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            level += ((mixer_io.coil(INLET_A) ? 25.0 : 0.0) + (mixer_io.coil(INLET_B) ? 25.0 : 0.0) -
                      (mixer_io.coil(DRAIN) ? 20.0 : 0.0)) * dt;
            level = std::clamp(level, 0.0, 100.0);
            temp = heater_rio.coil(HEATER) && level >= 30.0 ? temp + 20.0 * dt : std::max(20.0, temp - 2.0 * dt);
            mixer_io.set_input(ESTOP_OK, true);
            mixer_io.set_input(LID_CLOSED, true);
            mixer_io.set_input(LEVEL_OK, level >= 30.0);
            mixer_io.set_input(LEVEL_HIGH, level >= 80.0);
            heater_rio.set_input(TEMP_OK, temp >= 60.0);
            ++_seen.samples;
            _seen.both_sampled += mixer_io.coil(DRAIN) && heater_rio.coil(HEATER);
            _seen.any_on += mixer_io.coil(INLET_A) || mixer_io.coil(INLET_B) || mixer_io.coil(DRAIN) ||
                            mixer_io.coil(AGITATOR) || heater_rio.coil(HEATER);
        }
    }

    Seen _seen;
    std::optional<Clock::time_point> _both_since;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace velquor::test
