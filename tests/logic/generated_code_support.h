#pragma once
// Seeded random models for the tests that run the generators and exports over many odd but legal
// inputs. The seed and the number of models come from VELQUOR_GENERATED_SEED and
// VELQUOR_GENERATED_MODELS when set (for long runs by hand), so a failure names what repeats it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace velquor::test {

class ModelRng {
public:
    explicit ModelRng(std::uint64_t seed) : _state(seed) {}
    std::uint64_t next() {
        // splitmix64: every seed gives a full-period, well-mixed stream.
        std::uint64_t z = (_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

private:
    std::uint64_t _state;
};

inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

inline std::uint64_t generated_seed(std::uint64_t fallback) { return env_number("VELQUOR_GENERATED_SEED", fallback); }
inline std::size_t generated_model_count(std::size_t fallback) {
    return static_cast<std::size_t>(env_number("VELQUOR_GENERATED_MODELS", fallback));
}

// Tag names a user can enter or import: plain ones, names of block pins and reserved words, a
// comment opener and closer, letters outside ASCII and names longer than a PLC allows.
inline const std::vector<std::string>& odd_tag_names() {
    static const std::vector<std::string> names{
        "Start",   "Stop",    "Motor_Run", "Level",    "Speed",      "R",         "Q",         "IN",
        "PT",      "ET",      "CU",        "CD",       "PV",         "CV",        "CLK",       "AND",
        "TON",     "IF",      "Raw(*1*)",  "Note*)",   "T\xc3\xbcr", "Gr\xc3\xb6\xc3\x9f" "e",
        "Pressure_Setpoint_For_The_Second_Stage_Pump", "Tank.Level", "Tank.Run", "Valve_2"};
    return names;
}

}  // namespace velquor::test
