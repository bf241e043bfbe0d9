// Python's number rules against python3 itself: every expected value below is computed by
// tests/core/data/json/python_peer.py at test time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/py_number.h"

namespace {

namespace fs = std::filesystem;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string read_peer_output(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string hex_of_bytes(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bits(double x) { return std::to_string(std::bit_cast<std::uint64_t>(x)); }

// Runs the peer's "numbers" command on the lines and returns one answer per line.
std::vector<std::string> python_numbers(const std::vector<std::string>& lines) {
    const fs::path dir = fs::temp_directory_path() / ("velquor_py_number_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in", out = dir / "out", err = dir / "err";
    {
        std::ofstream f(in, std::ios::binary);
        for (const auto& l : lines) f << l << '\n';
    }
    const std::string cmd = "'" VELQUOR_PYTHON "' '" VELQUOR_SOURCE_DIR "/tests/core/data/json/python_peer.py' numbers '" +
                            in.string() + "' '" + out.string() + "' 2>'" + err.string() + "'";
    std::vector<std::string> answers;
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "python peer failed: " << read_peer_output(err);
    } else {
        std::istringstream ss(read_peer_output(out));
        for (std::string line; std::getline(ss, line);) answers.push_back(line);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return answers;
}

// Our answer in the peer's notation: a value, or "ERR <Python's exception>: <message>".
std::string ours(const std::function<std::string()>& f, const char* python_exception) {
    try {
        return f();
    } catch (const std::exception& e) {
        return std::string("ERR ") + python_exception + ": " + e.what();
    }
}

bool is_error(const std::string& a) { return a.rfind("ERR ", 0) == 0; }

// Failures agree on Python's exception type; the message texts are ours (the header's) and vary
// between Python versions ("integer modulo by zero" since 3.11, "float modulo by zero" since 3.12).
bool same_error(const std::string& a, const std::string& b) {
    return is_error(a) && is_error(b) && a.substr(0, a.find(':')) == b.substr(0, b.find(':'));
}

// Two float answers agree when they have the same bits, or are both NaN.
bool same_float(const std::string& a, const std::string& b) {
    if (a == b || same_error(a, b)) return true;
    if (is_error(a) || is_error(b)) return false;
    return std::isnan(std::bit_cast<double>(std::stoull(a))) && std::isnan(std::bit_cast<double>(std::stoull(b)));
}

struct Check {
    std::string line;  // the question for Python
    std::string answer;  // ours
    bool is_float;
};

void compare(const std::vector<Check>& checks) {
    std::vector<std::string> lines;
    for (const auto& c : checks) lines.push_back(c.line);
    const auto python = python_numbers(lines);
    ASSERT_EQ(python.size(), checks.size());
    int failures = 0;
    for (std::size_t i = 0; i < checks.size() && failures < 20; ++i) {
        const bool ok = checks[i].is_float ? same_float(checks[i].answer, python[i]) : (checks[i].answer == python[i] || same_error(checks[i].answer, python[i]));
        if (!ok) {
            ++failures;
            ADD_FAILURE() << checks[i].line << "\n ours:   " << checks[i].answer << "\n python: " << python[i];
        }
    }
}

std::vector<double> interesting_doubles() {
    std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, -0.5, 3.5, 0.1, 0.1 + 0.2, 1.0 / 3, 2.675,
                             0.125, 0.375, 1e16, 9999999999999998.0, 1e15, 1e17, 0.0001, 0.00009999999999999999,
                             1e-5, 0.001, 5e-324, 1e-320, std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 9007199254740992.0,
                             9223372036854775808.0, 9223372036854774784.0, -9223372036854775808.0, 1e22, 1e23,
                             123456789.0, 100.0, 1e-7, 12345678901234567890.0, 0.49999999999999994,
                             4503599627370495.5, 4503599627370497.0, 1234.5678, 5.0, 15.0, 25.0, 1e300, -1e300,
                             kInf, -kInf, kNaN};
    // The neighbours of every power of ten, where the layout and the digit count change.
    for (int e = -12; e <= 22; ++e) {
        const double p = std::pow(10.0, e);
        v.push_back(p);
        v.push_back(std::nextafter(p, 0.0));
        v.push_back(std::nextafter(p, kInf));
    }
    return v;
}

std::vector<double> random_doubles(std::size_t n) {
    std::mt19937_64 rng(4242);
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) {
        switch (i % 4) {
            case 0: v.push_back(std::bit_cast<double>(rng())); break;
            case 1: v.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) /
                                std::pow(10.0, static_cast<double>(rng() % 8))); break;
            case 2: v.push_back(std::uniform_real_distribution<double>(-1e5, 1e5)(rng)); break;
            default: v.push_back(static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64))) + 0.5); break;
        }
    }
    return v;
}

TEST(PyNumber, FloatReprMatchesPython) {
    std::vector<double> values = interesting_doubles();
    for (double d : random_doubles(20000)) values.push_back(d);
    std::vector<Check> checks;
    for (double d : values) {
        const std::string repr = velquor::py_float_repr(d);
        char buf[32];
        EXPECT_EQ(std::string(buf, velquor::py_float_repr_to(d, buf)), repr);
        checks.push_back({"repr " + bits(d), hex_of_bytes(repr), false});
    }
    compare(checks);
}

TEST(PyNumber, IntTextOfFloatMatchesPython) {
    // Every digit of int(x), also far beyond the 64-bit range; NaN and infinities fail as there.
    std::vector<double> values = interesting_doubles();
    for (double d : random_doubles(5000)) values.push_back(d);
    std::vector<Check> checks;
    for (double d : values) {
        const char* error = std::isnan(d) ? "ValueError" : "OverflowError";
        checks.push_back({"int_text " + bits(d), ours([d] { return velquor::py_int_text(d); }, error), false});
    }
    compare(checks);
}

TEST(PyNumber, FloatReprLayout) {
    // The switch points, spelled out.
    EXPECT_EQ(velquor::py_float_repr(1e16), "1e+16");
    EXPECT_EQ(velquor::py_float_repr(9999999999999998.0), "9999999999999998.0");
    EXPECT_EQ(velquor::py_float_repr(0.0001), "0.0001");
    EXPECT_EQ(velquor::py_float_repr(1e-5), "1e-05");
    EXPECT_EQ(velquor::py_float_repr(-0.0), "-0.0");
    EXPECT_EQ(velquor::py_float_repr(5e-324), "5e-324");
    EXPECT_EQ(velquor::py_float_repr(-kInf), "-inf");
    EXPECT_EQ(velquor::py_float_str(kNaN), "nan");
}

TEST(PyNumber, RoundMatchesPython) {
    std::vector<double> values = interesting_doubles();
    for (double d : random_doubles(4000)) values.push_back(d);
    std::vector<Check> checks;
    for (double d : values) {
        if (std::isfinite(d)) {
            checks.push_back({"round " + bits(d), bits(velquor::py_round(d)), true});
            // Beyond int64 Python returns a big integer; those limits are checked below.
            if (std::fabs(d) < 9.2e18)
                checks.push_back({"round_int " + bits(d),
                              ours([d] { return std::to_string(velquor::py_round_to_int(d)); }, "OverflowError"), false});
        }
    }
    // Half to even at ndigits, overflow, the far ends of ndigits, signed zeros.
    const std::vector<std::pair<double, int>> table = {
        {2.675, 2}, {0.125, 2}, {0.375, 2}, {2.5, 0}, {1.5, 0}, {-2.5, 0}, {0.5, 0}, {-0.5, 0}, {-0.4, 0},
        {1234.5678, -2}, {5.0, -1}, {15.0, -1}, {25.0, -1}, {-25.0, -1}, {45.0, -1}, {1e300, -300}, {1e300, -301},
        {1.7976931348623157e308, -308}, {-1.7976931348623157e308, -308}, {1.7976931348623157e308, -307},
        {5e-324, 323}, {5e-324, 324}, {1e-320, 322}, {2.5e-323, 323}, {123.456, 400}, {123.456, -400},
        {-123.456, -400}, {123.456, 323}, {123.456, -308}, {0.0, 2}, {-0.0, 2}, {0.5e-300, 300}, {1.005, 2},
        {kNaN, 2}, {kInf, -3}, {-kInf, 5}, {9007199254740993.0, -1}, {0.1 + 0.2, 16}, {0.1 + 0.2, 17},
    };
    std::vector<std::pair<double, int>> pairs = table;
    std::mt19937 rng(99);
    for (double d : random_doubles(4000)) pairs.emplace_back(d, static_cast<int>(rng() % 26) - 5);
    for (const auto& [x, n] : pairs) {
        checks.push_back({"roundn " + bits(x) + " " + std::to_string(n),
                          ours([x = x, n = n] { return bits(velquor::py_round(x, n)); }, "OverflowError"), true});
    }
    compare(checks);
}

TEST(PyNumber, RoundToIntLimits) {
    EXPECT_EQ(velquor::py_round_to_int(2.5), 2);
    EXPECT_EQ(velquor::py_round_to_int(-3.5), -4);
    EXPECT_EQ(velquor::py_round_to_int(-9223372036854775808.0), kMin);
    EXPECT_EQ(velquor::py_round_to_int(9223372036854774784.0), 9223372036854774784);
    // Python would return a big integer here; int64 cannot hold it.
    EXPECT_THROW(velquor::py_round_to_int(9223372036854775808.0), std::overflow_error);
    EXPECT_THROW(velquor::py_round_to_int(-1e19), std::overflow_error);
    EXPECT_THROW(velquor::py_round_to_int(kNaN), std::overflow_error);
    EXPECT_THROW(velquor::py_round_to_int(kInf), std::overflow_error);
    // Without ndigits, NaN and the infinities are left as they are.
    EXPECT_TRUE(std::isnan(velquor::py_round(kNaN)));
    EXPECT_EQ(velquor::py_round(-kInf), -kInf);
    EXPECT_FALSE(std::signbit(velquor::py_round(-0.4)));  // Python's 0 has no sign
}

TEST(PyNumber, IntegerFloorDivAndModMatchPython) {
    const std::vector<std::int64_t> values = {0, 1, -1, 2, -2, 3, -3, 7, -7, 10, -10, kMax, kMin, kMin + 1,
                                              kMax - 1, 1000000000000000000, -1000000000000000000, 4611686018427387904};
    std::vector<Check> checks;
    for (std::int64_t a : values) {
        for (std::int64_t b : values) {
            if (a == kMin && b == -1) continue;  // Python's result needs 65 bits; checked below
            const std::string args = std::to_string(a) + " " + std::to_string(b);
            checks.push_back({"ifloordiv " + args,
                              ours([a, b] { return std::to_string(velquor::py_floordiv(a, b)); }, "ZeroDivisionError"),
                              false});
            checks.push_back({"imod " + args,
                              ours([a, b] { return std::to_string(velquor::py_mod(a, b)); }, "ZeroDivisionError"),
                              false});
        }
    }
    compare(checks);
    EXPECT_THROW(velquor::py_floordiv(kMin, std::int64_t{-1}), std::overflow_error);
    EXPECT_EQ(velquor::py_mod(kMin, std::int64_t{-1}), 0);
    const std::string by_zero = ours([] { return std::to_string(velquor::py_floordiv(std::int64_t{1}, std::int64_t{0})); }, "domain_error");
    EXPECT_EQ(by_zero, "ERR domain_error: integer division or modulo by zero");
    EXPECT_THROW(velquor::py_mod(std::int64_t{1}, std::int64_t{0}), std::domain_error);
    try {
        velquor::py_mod(std::int64_t{-5}, std::int64_t{0});
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "integer division or modulo by zero");
    }
}

TEST(PyNumber, FloatFloorDivAndModMatchPython) {
    const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 3.5, -3.5, 0.1, -0.1, 1e300, -1e300, 5e-324, 1e-300,
                                        kInf, -kInf, kNaN, 7.0, -7.0, 2.0, 0.3, 1e16, -1e-5};
    std::vector<Check> checks;
    for (double a : values) {
        for (double b : values) {
            const std::string args = bits(a) + " " + bits(b);
            checks.push_back({"ffloordiv " + args,
                              ours([a, b] { return bits(velquor::py_floordiv(a, b)); }, "ZeroDivisionError"), true});
            checks.push_back({"fmod " + args, ours([a, b] { return bits(velquor::py_mod(a, b)); }, "ZeroDivisionError"),
                              true});
        }
    }
    compare(checks);
    try {
        velquor::py_floordiv(1.0, -0.0);
        ADD_FAILURE() << "no error";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "float floor division by zero");
    }
    try {
        velquor::py_mod(kNaN, 0.0);
        ADD_FAILURE() << "no error";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "float modulo");
    }
}

}  // namespace
