// The JSON codec against python3's json module: the writer must produce Python's bytes, the
// reader must accept what Python accepts and fail where and how Python fails.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_stamp.h"
#include "core/json_codec.h"
#include "core/json_too_large.h"
#include "core/outside_file.h"
#include "support/bounded_run.h"

using namespace std::string_literals;
using velquor::DumpOptions;
using velquor::Json;
using velquor::json_dumps;
using velquor::json_loads;
using velquor::JsonFileError;
using velquor::JsonParseError;

namespace {

namespace fs = std::filesystem;

// Reads the file as it stands, with no newline translation, so byte comparisons hold. A file that
// cannot be opened gives an empty string and no error.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. The stream closes on return, so the bytes can be read back, or
// read by the Python child, as soon as this call ends.
void write_bytes(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Two lowercase digits for each byte, so a text with newlines, NUL or broken UTF-8 fits on one
// line of a peer file: "[\n" becomes "5b0a".
std::string to_hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned: with a signed char a byte such as 0xff would be negative, and
    // the shift below would index before the digit table.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of to_hex: "5b5d" gives "[]". The bound i + 1 < size leaves out an odd last digit
// and holds for an empty input, where size - 1 would wrap around. std::stoi throws on a pair that
// does not begin with a hex digit.
std::string from_hex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// A fresh folder under the system temp folder, removed at the end of the test.
class JsonTempDir {
public:
    // The process id keeps test programs that run side by side apart, the counter keeps folders of
    // one process apart. An earlier process may have had the same id and left its folder, so the
    // path is emptied before it is created.
    JsonTempDir() {
        static int counter = 0;
        _path = fs::temp_directory_path() /
                ("velquor_json_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(_path);
        fs::create_directories(_path);
    }
    // Uses the overload with an error code, because an exception leaving a destructor would end
    // the program. Links are removed as links, so what they point to outside the folder stays.
    ~JsonTempDir() {
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// Runs tests/core/data/json/python_peer.py COMMAND on `input` and returns its output lines.
std::vector<std::string> run_python_peer(const std::string& command, const std::string& input) {
    // The folder holds the input, the output and the error text of one run. It goes away on
    // return, so the output lines are copied out before that.
    JsonTempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out", err = dir.path() / "err";
    write_bytes(in, input);
    // The interpreter and the source folder are string literals joined at compile time. Single
    // quotes let the shell take paths with blanks as one word, and the error stream gets a file of
    // its own so that a failure can quote it.
    const std::string cmd = "'" VELQUOR_PYTHON "' '" VELQUOR_SOURCE_DIR "/tests/core/data/json/python_peer.py' " +
                            command + " '" + in.string() + "' '" + out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    // The empty list returned here stops the callers too, since each compares the number of lines
    // with the number of its inputs before it indexes into them.
    if (rc != 0) {
        ADD_FAILURE() << "python peer failed (" << rc << "): " << read_bytes(err);
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream ss(read_bytes(out));
    // An empty line in the middle is kept, which matters because the callers match lines to inputs
    // by index. The newline at the very end adds no extra line.
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// Every option set the tests compare, with the same call written for Python.
struct OptionCase {
    // The options and the Python text must describe the same call. Nothing checks that they do, so
    // a pair that drifts apart shows up as a byte difference in compare_with_python.
    DumpOptions options;
    // Put into the peer's OPTIONS list as it is, so it has to be a Python expression.
    std::string python;
    bool is_json = true;  // false for separators that only Python's writer takes
};

// The place in this list is the option index compare_with_python uses for both sides. The list is
// built once and lives as long as the program, so references into it stay valid. The fields of
// DumpOptions come in the order indent, ensure_ascii, item separator, key separator.
const std::vector<OptionCase>& option_cases() {
    static const std::vector<OptionCase> cases = {
        {DumpOptions{std::nullopt, true, std::nullopt, std::nullopt}, "dict()"},
        {DumpOptions{std::nullopt, false, std::nullopt, std::nullopt}, "dict(ensure_ascii=False)"},
        {DumpOptions{0, true, std::nullopt, std::nullopt}, "dict(indent=0)"},
        {DumpOptions{0, false, std::nullopt, std::nullopt}, "dict(indent=0, ensure_ascii=False)"},
        {DumpOptions{1, true, std::nullopt, std::nullopt}, "dict(indent=1)"},
        {DumpOptions{1, false, std::nullopt, std::nullopt}, "dict(indent=1, ensure_ascii=False)"},
        {DumpOptions::project_file(), "dict(indent=2, ensure_ascii=True)"},
        {DumpOptions{2, false, std::nullopt, std::nullopt}, "dict(indent=2, ensure_ascii=False)"},
        {DumpOptions{-1, true, std::nullopt, std::nullopt}, "dict(indent=-1)"},
        {DumpOptions::compact(), "dict(separators=(',', ':'), ensure_ascii=False)"},
        {DumpOptions{std::nullopt, true, ","s, ":"s}, "dict(separators=(',', ':'))"},
        {DumpOptions{2, true, ", "s, " : "s}, "dict(indent=2, separators=(', ', ' : '))"},
        {DumpOptions{3, false, ";"s, "="s}, "dict(indent=3, ensure_ascii=False, separators=(';', '='))", false},
    };
    return cases;
}

// Code points of generalized UTF-8 (lone surrogates as their three-byte form).
std::vector<std::uint32_t> code_points(std::string_view s) {
    // Expects well-formed sequences: the lead byte alone decides the length, and the bytes after
    // it are neither checked for their form nor for the end of the text. The bytes ED A0 80 have
    // length 3 and give 0x0D, then 0x360, then 0xD800.
    std::vector<std::uint32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        cps.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return cps;
}

// The inverse of code_points, one code point at a time: 0xE9 is below 0x800 and becomes C3 A9.
// Surrogates are not singled out, so 0xD800 takes the three-byte branch and becomes ED A0 80,
// which the random strings rely on. Values above 0x10FFFF are not refused.
std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string python_str(std::string_view s) {
    std::string out = "'";
    char b[16];
    for (std::uint32_t cp : code_points(s)) {
        if (cp >= 0x20 && cp < 0x7F && cp != '\'' && cp != '\\') {
            out += static_cast<char>(cp);
        } else {
            std::snprintf(b, sizeof b, cp < 0x10000 ? "\\u%04x" : "\\U%08x", cp);
            out += b;
        }
    }
    return out + "'";
}

// The value as a Python literal, written without the codec so that the comparison is not
// circular: floats travel as their IEEE bits.
void python_literal(const Json& j, std::string& out) {
    // Appends to out instead of returning a string, so nested containers build one text. A caller
    // that wants one value's literal has to pass an empty string.
    switch (j.type()) {
        case Json::value_t::null: out += "None"; break;
        case Json::value_t::boolean: out += j.get<bool>() ? "True" : "False"; break;
        case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
        // Kept apart from the signed case: a value from 2**63 up does not fit std::int64_t and
        // would come out negative.
        case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
        case Json::value_t::number_float:
            // The bits are written as one decimal integer, so 1.0 becomes D(4607182418800017408).
            // No decimal rounding takes part, and minus zero and the different NaNs keep their
            // patterns.
            out += "D(" + std::to_string(std::bit_cast<std::uint64_t>(j.get<double>())) + ")";
            break;
        case Json::value_t::string: out += python_str(j.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : j) {
                if (!first) out += ", ";
                first = false;
                python_literal(e, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            // Members go out in the order they are stored. A Python dict keeps the order of its
            // literal, so both writers meet the keys in the same order, and the byte comparison
            // depends on that.
            for (const auto& [k, v] : j.items()) {
                if (!first) out += ", ";
                first = false;
                out += python_str(k) + ": ";
                python_literal(v, out);
            }
            out += '}';
            break;
        }
        // Binary and discarded values end up here. Nothing is appended for them, so the test is
        // failed at once instead of leaving a gap in the Python source.
        default: ADD_FAILURE() << "no Python literal for this value"; break;
    }
}

// Starts from an explicit empty object, so that even an empty list gives {}. Members keep the
// order they are given in; a key given twice keeps its first place and takes the last value.
Json object(std::initializer_list<std::pair<std::string, Json>> members) {
    Json o = Json::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

// Filled with push_back, so the result is a list whatever the items are. A single list as the only
// item stays nested, as in array({Json::array()}) for [[]], and a list of two-item lists is not
// taken for an object.
Json array(std::initializer_list<Json> items) {
    Json a = Json::array();
    for (const auto& v : items) a.push_back(v);
    return a;
}

// Dumps every value with every option set, here and in Python, and compares the bytes. Also
// reads each of Python's texts back and checks that writing it again gives the same bytes.
void compare_with_python(const std::vector<Json>& values, const std::vector<std::string>& python_values) {
    // Values and literals are matched by index. A failed ASSERT in a helper leaves only the
    // helper, not the test that called it.
    ASSERT_EQ(values.size(), python_values.size());
    // The input of the peer's "dumps" command is Python source that defines OPTIONS and VALUES.
    // The trailing commas are allowed in Python lists.
    std::string src = "OPTIONS = [\n";
    for (const auto& oc : option_cases()) src += "    " + oc.python + ",\n";
    src += "]\nVALUES = [\n";
    for (const auto& pv : python_values) src += "    " + pv + ",\n";
    src += "]\n";
    const auto lines = run_python_peer("dumps", src);
    const std::size_t n_opts = option_cases().size();
    // Also stops here when the peer failed, as it then returned no lines and the indexing below
    // would run past the end.
    ASSERT_EQ(lines.size(), values.size() * n_opts);
    // Stops at ten differences: one mistake in the writer can break hundreds of documents, and
    // each message prints whole texts.
    int failures = 0;
    for (std::size_t v = 0; v < values.size() && failures < 10; ++v) {
        for (std::size_t o = 0; o < n_opts && failures < 10; ++o) {
            const std::string expected = from_hex(lines[v * n_opts + o]);
            const DumpOptions& opts = option_cases()[o].options;
            const std::string ours = json_dumps(values[v], opts);
            if (ours != expected) {
                ++failures;
                ADD_FAILURE() << "value " << python_values[v] << "\noptions " << option_cases()[o].python
                              << "\n ours:   " << ours << "\n python: " << expected;
                continue;
            }
            // Separators such as ';' and '=' give a text that no JSON reader takes, so only the
            // writing is compared for them.
            if (!option_cases()[o].is_json) continue;
            std::string again;
            // An exception becomes part of the compared text. It then counts as a difference with
            // its message shown, and the remaining values are still tried.
            try {
                again = json_dumps(json_loads(expected), opts);
            } catch (const std::exception& e) {
                again = std::string("exception: ") + e.what();
            }
            if (again != expected) {
                ++failures;
                ADD_FAILURE() << "reading Python's text back: " << expected << "\n gave: " << again;
            }
        }
    }
}

// Gives two table entries from one spelling: the value C++ computes and the source text for Python
// to compute itself. PY_SAME_FLOAT(0.1 + 0.2) passes "0.1 + 0.2", not a rounded result. It fits
// only expressions that mean the same in both languages.
#define PY_SAME_FLOAT(x) Json(x), #x

// ---------------------------------------------------------------------------------------------

TEST(JsonCodecDumps, TableMatchesPythonBytes) {
    // NaN and the infinities are spelled differently in the two languages, so they stand in the
    // table with their Python text written by hand and not through PY_SAME_FLOAT.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::pair<Json, std::string>> table = {
        // Floats around Python's switch to exponent form and at the ends of the range.
        {PY_SAME_FLOAT(0.0)}, {PY_SAME_FLOAT(-0.0)}, {PY_SAME_FLOAT(1.0)}, {PY_SAME_FLOAT(-1.5)},
        {PY_SAME_FLOAT(0.1)}, {PY_SAME_FLOAT(0.1 + 0.2)}, {PY_SAME_FLOAT(1e16)}, {PY_SAME_FLOAT(1e15)},
        {PY_SAME_FLOAT(9999999999999998.0)}, {PY_SAME_FLOAT(1234567890123456.7)}, {PY_SAME_FLOAT(12345678901234567.0)},
        {PY_SAME_FLOAT(0.0001)}, {PY_SAME_FLOAT(0.00012345)}, {PY_SAME_FLOAT(1e-5)}, {PY_SAME_FLOAT(1.2345e-5)},
        {PY_SAME_FLOAT(5e-324)}, {PY_SAME_FLOAT(2.2250738585072014e-308)}, {PY_SAME_FLOAT(2.225073858507201e-308)},
        {PY_SAME_FLOAT(1.7976931348623157e308)}, {PY_SAME_FLOAT(-1.7976931348623157e308)}, {PY_SAME_FLOAT(1e22)},
        {PY_SAME_FLOAT(1e23)}, {PY_SAME_FLOAT(9007199254740993.0)}, {PY_SAME_FLOAT(123.456)}, {PY_SAME_FLOAT(1e100)},
        {PY_SAME_FLOAT(1.5e-300)}, {PY_SAME_FLOAT(100.0)},
        {Json(nan), "float('nan')"}, {Json(inf), "float('inf')"}, {Json(-inf), "float('-inf')"},
        // Integers of both 64-bit kinds.
        {Json(0), "0"}, {Json(-1), "-1"}, {Json(std::int64_t{9007199254740993}), "9007199254740993"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-2**63"},
        {Json(std::numeric_limits<std::int64_t>::max()), "2**63-1"},
        {Json(std::uint64_t{9223372036854775808ull}), "2**63"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "2**64-1"},
        {Json(true), "True"}, {Json(false), "False"}, {Json(nullptr), "None"},
        // Strings with every escape class.
        {Json(""), "''"}, {Json("plain text"), "'plain text'"},
        {Json("\"quoted\" back\\slash /slash"), R"('"quoted" back\\slash /slash')"},
        {Json("\n\r\t\b\f"), R"('\n\r\t\b\f')"},
        {Json("\x00\x01\x1f\x20"s), R"('\x00\x01\x1f\x20')"},
        {Json("\x7f~"), R"('\x7f~')"},
        {Json("\xc3\xa9\xe2\x82\xac\xef\xbf\xbf"), R"('\u00e9\u20ac\uffff')"},
        {Json("\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"), R"('\U0001F600 \U0010FFFF')"},
        {Json("\xed\xa0\x80"), R"('\ud800')"},
        {Json("x\xed\xbf\xbfy"), R"('x\udfffy')"},
        {Json("\xed\xa0\xbd\xed\xb8\x80"), R"('\ud83d\ude00')"},  // a pair written as two lone halves
        {Json("mix \xc3\xa9\x01\xf0\x9f\x98\x80\x7f\"\\"), R"('mix \u00e9\x01\U0001F600\x7f"\\')"},
        // Containers, empty ones at every depth.
        {Json::array(), "[]"}, {Json::object(), "{}"}, {array({Json::array()}), "[[]]"},
        {object({{"a", Json::object()}}), "{'a': {}}"},
        {array({Json::object(), Json::array(), array({Json::array(), Json::object()})}), "[{}, [], [[], {}]]"},
        {object({{"k", array({1, 2.5, "x", nullptr, true, false})}, {"e", Json::array()}}),
         "{'k': [1, 2.5, 'x', None, True, False], 'e': []}"},
        {object({{"\xc3\xa9\n\"", 1}, {"", object({{"x", array({Json::object()})}})}}),
         R"({'\u00e9\n"': 1, '': {'x': [{}]}})"},
        {array({array({array({array({1})})})}), "[[[[1]]]]"},
    };
    // The table is split into two lists of the same order, the form compare_with_python takes.
    std::vector<Json> values;
    std::vector<std::string> python;
    for (auto& [v, p] : table) {
        values.push_back(v);
        python.push_back(p);
    }
    // All of them in one list and one object, so that separators and indents meet every kind.
    Json all_list = Json::array();
    // The keys k0, k1 and so on are distinct, so no entry replaces another and every kind of value
    // is met as a member too.
    Json all_object = Json::object();
    std::string list_py = "[", object_py = "{";
    for (std::size_t i = 0; i < table.size(); ++i) {
        all_list.push_back(table[i].first);
        all_object["k" + std::to_string(i)] = table[i].first;
        list_py += table[i].second + ", ";
        object_py += "'k" + std::to_string(i) + "': " + table[i].second + ", ";
    }
    values.push_back(all_list);
    python.push_back(list_py + "]");
    values.push_back(all_object);
    python.push_back(object_py + "}");
    compare_with_python(values, python);
}

// Random documents of every kind and depth, from a fixed seed.
class RandomDocuments {
public:
    // The engine's sequence is fixed by the C++ standard, so a seed gives the same draws on each
    // run. Every method draws from this one engine, so an added, removed or reordered draw changes
    // all that follows.
    explicit RandomDocuments(std::uint64_t seed) : _rng(seed) {}

    Json document() { return value(0); }

private:
    // A number from 0 to n - 1, so n must not be 0. The slight preference of the remainder for
    // small numbers does not matter here.
    std::uint64_t below(std::uint64_t n) { return _rng() % n; }

    Json value(int depth) {
        // Picks 6 to 9 are containers. From depth 5 on only 0 to 5 can be drawn, which are plain
        // values, so the recursion ends with at most five containers inside each other.
        const auto pick = below(depth >= 5 ? 6 : 10);
        switch (pick) {
            case 0: return nullptr;
            case 1: return below(2) == 1;
            case 2: return integer();
            case 3:
            case 4: return real();
            case 5: return string();
            case 6:
            case 7: {
                Json a = Json::array();
                // Zero to five items, so empty containers turn up at any depth that allows
                // containers.
                const auto n = below(6);
                for (std::uint64_t i = 0; i < n; ++i) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                const auto n = below(6);
                // The right side of an assignment is evaluated first, so the value is drawn before
                // its key. Two equal keys, the empty one above all, can come up; the later value
                // then replaces the earlier one, and the object has fewer than n members.
                for (std::uint64_t i = 0; i < n; ++i) o[string()] = value(depth + 1);
                return o;
            }
        }
    }

    Json integer() {
        switch (below(5)) {
            // Small numbers from -1000 to 1000.
            case 0: return static_cast<std::int64_t>(below(2001)) - 1000;
            case 1: return static_cast<std::int64_t>(_rng());
            // The top bit is forced on, so the number is at least 2**63 and fits only the unsigned
            // kind.
            case 2: return static_cast<std::uint64_t>(_rng() | (std::uint64_t{1} << 63));
            case 3: return below(2) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
            // A shift by 0 to 63 bits makes short and long numbers about equally frequent; plain
            // 64-bit draws would nearly all have 18 to 20 digits. A shift by 64 would be
            // undefined, and below(64) cannot give it.
            default: return static_cast<std::int64_t>(_rng() >> below(64));
        }
    }

    Json real() {
        static const double specials[] = {0.0, -0.0, 1e16, 1e-5, 1e-4, 9999999999999998.0, 5e-324,
                                          1.7976931348623157e308, 2.2250738585072014e-308,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
        switch (below(7)) {
            case 0: return std::bit_cast<double>(_rng());  // any bit pattern, NaNs included
            // Short decimals: a whole number from -1000000 to 1000000 divided by a power of ten
            // from 1 to 10**8, for instance 123456 / 1000 = 123.456. Their shortest text is easy
            // to get wrong by one digit.
            case 1: return static_cast<double>(static_cast<std::int64_t>(below(2000001)) - 1000000) /
                           std::pow(10.0, static_cast<double>(below(9)));
            case 2: {
                // Near the fixed/exponent switch points.
                static const int exps[] = {-6, -5, -4, -3, 14, 15, 16, 17};
                // Starts on a power of ten and moves up to three neighbouring doubles, each step
                // in a direction of its own. One step down from 1e16 is 9999999999999998.0, which
                // Python still writes without an exponent, while 1e16 itself has one.
                double d = std::pow(10.0, exps[below(8)]);
                for (auto steps = below(4); steps > 0; --steps) d = std::nextafter(d, below(2) ? 0.0 : 1e300);
                return below(2) ? -d : d;
            }
            // Whole numbers of any length. Beyond 2**53 the conversion rounds them to the nearest
            // double.
            case 3: return static_cast<double>(static_cast<std::int64_t>(_rng() >> below(64)));
            // The mask keeps the sign and the 52 fraction bits and clears the eleven exponent
            // bits. What is left is a subnormal number, or a zero if the fraction happens to be
            // zero.
            case 4: return std::bit_cast<double>(_rng() & 0x800FFFFFFFFFFFFFull);  // subnormal
            case 5: return specials[below(std::size(specials))];
            // The standard does not fix how this distribution uses the engine, so the documents
            // can differ between standard libraries although the seed is the same. Both writers
            // still get the same values, as the Python text is made from the drawn document.
            default: return std::uniform_real_distribution<double>(-1e6, 1e6)(_rng);
        }
    }

    std::string string() {
        std::string s;
        // Zero to nine code points, so empty strings occur, as values and as keys.
        for (auto n = below(10); n > 0; --n) {
            std::uint32_t cp = 0;
            switch (below(12)) {
                case 0: cp = static_cast<std::uint32_t>(below(0x20)); break;
                // One of the four characters of the literal: quote, backslash, slash or DEL. The
                // index stays below 4, so the terminating zero is not drawn.
                case 1: cp = "\"\\/\x7f"[below(4)]; break;
                case 2: cp = static_cast<std::uint32_t>(0x80 + below(0x800 - 0x80)); break;
                // Ends at 0xD7FF, just before the surrogates. The cases around it follow the
                // length limits of utf8(), so two-, three- and four-byte sequences all get their
                // share.
                case 3: cp = static_cast<std::uint32_t>(0x800 + below(0xD800 - 0x800)); break;
                // Covers 0xD800 to 0xDFFF, both halves. A high and a low one can land next to each
                // other by chance and then look like a pair in escaped text.
                case 4: cp = static_cast<std::uint32_t>(0xD800 + below(0x800)); break;  // lone surrogate
                case 5: cp = static_cast<std::uint32_t>(0xE000 + below(0x2000)); break;
                case 6: cp = static_cast<std::uint32_t>(0x10000 + below(0x100000)); break;
                // Printable ASCII from 0x20 to 0x7E. It takes five of the twelve draws, so most
                // strings mix plain runs with characters that need an escape.
                default: cp = static_cast<std::uint32_t>(0x20 + below(0x5F)); break;
            }
            s += utf8(cp);
        }
        return s;
    }

    // The only state of the class: successive calls of document() continue the sequence and give
    // different documents.
    std::mt19937_64 _rng;
};

TEST(JsonCodecDumps, RandomDocumentsMatchPython) {
    RandomDocuments gen(20240611);
    std::vector<Json> docs;
    std::vector<std::string> python;
    for (int i = 0; i < 300; ++i) {
        docs.push_back(gen.document());
        // A new string for each document, because python_literal appends to what it is given.
        std::string lit;
        python_literal(docs.back(), lit);
        python.push_back(lit);
    }
    compare_with_python(docs, python);
}

TEST(JsonCodecDumps, DefaultsAreProjectFileAndPythonDefaults) {
    // The expected bytes are spelled out in this test, so it holds without Python. The document
    // has a character outside ASCII and an empty object: the first is escaped unless the compact
    // form is asked for, the second stays {} even with an indent.
    const Json doc = object({{"a", array({1, "\xc3\xa9"})}, {"b", Json::object()}});
    EXPECT_EQ(json_dumps(doc), "{\"a\": [1, \"\\u00e9\"], \"b\": {}}");
    EXPECT_EQ(json_dumps(doc, DumpOptions::project_file()),
              "{\n  \"a\": [\n    1,\n    \"\\u00e9\"\n  ],\n  \"b\": {}\n}");
    EXPECT_EQ(json_dumps(doc, DumpOptions::compact()), "{\"a\":[1,\"\xc3\xa9\"],\"b\":{}}");
}

TEST(JsonCodecDumps, InvalidUtf8IsRefusedWithItsPlace) {
    struct Case {
        Json doc;
        // A piece of the message that spans the offset, the kind of text and the path. The offset
        // counts bytes within the one string or key and points at the first byte of the bad
        // sequence, so "x\xc3" fails at 1. Bad bytes of a key appear in the path as \xc0, which
        // keeps the message itself readable.
        std::string where;
    };
    const std::vector<Case> cases = {
        {Json("ab\xff"), "byte 0xff at offset 2) in the string at the top level"},
        {object({{"a", array({1, "x\xc3"})}}), "byte 0xc3 at offset 1) in the string at /a/1"},
        {object({{"ok", 1}, {"k\xc0\xaf", 1}}), "byte 0xc0 at offset 1) in the key at /k\\xc0\\xaf"},
        {array({"\xe0\x80\xaf"}), "byte 0xe0 at offset 0) in the string at /0"},          // overlong
        {array({"\xf4\x90\x80\x80"}), "byte 0xf4 at offset 0) in the string at /0"},      // above U+10FFFF
        {array({"\xf0\x9f\x98"}), "byte 0xf0 at offset 0) in the string at /0"},          // cut short
    };
    for (const auto& c : cases) {
        // Bytes could be passed through unseen when ensure_ascii is off, as nothing has to be
        // decoded for an escape. The refusal and its place must be the same for both settings.
        for (bool ascii : {true, false}) {
            DumpOptions o;
            o.ensure_ascii = ascii;
            try {
                json_dumps(c.doc, o);
                ADD_FAILURE() << "no error for " << c.where;
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
            }
        }
    }
}

TEST(JsonCodecDumps, ValuesWithoutTextFormAreRefused) {
    // Binary and discarded are kinds a Json value can have in memory without any JSON text.
    // Writing one has to fail instead of producing a text that json_loads would not take.
    EXPECT_THROW(json_dumps(object({{"blob", Json::binary({1, 2, 3})}})), std::invalid_argument);
    EXPECT_THROW(json_dumps(array({Json(Json::value_t::discarded)})), std::invalid_argument);
    try {
        json_dumps(object({{"a", object({{"b", Json::binary({1})}})}}));
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("binary value"), std::string::npos) << e.what();
        // The path goes down to the value itself through both objects, not just to the outer
        // member.
        EXPECT_NE(std::string(e.what()).find("/a/b"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------------------------

struct ErrorCase {
    // A std::string and not a C string, since some inputs contain a NUL that has to be counted as
    // text.
    std::string text;
    std::string msg;
    std::size_t line, column, position;
    bool python_agrees;  // false where Python accepts the text (big integers) or cannot take it
};

TEST(JsonCodecLoads, ErrorsMatchPython) {
    const std::vector<ErrorCase> cases = {
        {"", "Expecting value", 1, 1, 0, true},
        {"   ", "Expecting value", 1, 4, 3, true},
        {"[", "Expecting value", 1, 2, 1, true},
        {"[1,]", "Expecting value", 1, 4, 3, true},
        {"[1 2]", "Expecting ',' delimiter", 1, 4, 3, true},
        {"[1", "Expecting ',' delimiter", 1, 3, 2, true},
        {"{", "Expecting property name enclosed in double quotes", 1, 2, 1, true},
        {"{\"a\":1,}", "Expecting property name enclosed in double quotes", 1, 8, 7, true},
        {"{1:2}", "Expecting property name enclosed in double quotes", 1, 2, 1, true},
        {"{'a':1}", "Expecting property name enclosed in double quotes", 1, 2, 1, true},
        {"{\"a\" 1}", "Expecting ':' delimiter", 1, 6, 5, true},
        {"{\"a\"", "Expecting ':' delimiter", 1, 5, 4, true},
        {"{\"a\":1 \"b\":2}", "Expecting ',' delimiter", 1, 8, 7, true},
        {"{\"a\":}", "Expecting value", 1, 6, 5, true},
        {"{\"a\":1", "Expecting ',' delimiter", 1, 7, 6, true},
        {"\"abc", "Unterminated string starting at", 1, 1, 0, true},
        {"[\"a\", \"bc", "Unterminated string starting at", 1, 7, 6, true},
        {"\"\\", "Unterminated string starting at", 1, 1, 0, true},
        {"\"\\ud800\\\"", "Unterminated string starting at", 1, 1, 0, true},
        {"\"a\x01\"", "Invalid control character at", 1, 3, 2, true},
        {"\"tab\there\"", "Invalid control character at", 1, 5, 4, true},
        {"\"line\nbreak\"", "Invalid control character at", 1, 6, 5, true},
        {"\"\xe2\x82\xac\x05\"", "Invalid control character at", 1, 3, 2, true},
        {"\"\\q\"", "Invalid \\escape", 1, 2, 1, true},
        {"\"ok\\x41\"", "Invalid \\escape", 1, 4, 3, true},
        {"\"\\u12x4\"", "Invalid \\uXXXX escape", 1, 3, 2, true},
        {"\"\\u123", "Invalid \\uXXXX escape", 1, 3, 2, true},
        {"\"\\u1234", "Invalid \\uXXXX escape", 1, 3, 2, true},
        {"\"\\ud800\\u12x4\"", "Invalid \\uXXXX escape", 1, 9, 8, true},
        {"\"\\ud800\\udc00", "Invalid \\uXXXX escape", 1, 9, 8, true},
        {"1 2", "Extra data", 1, 3, 2, true},
        {"1.", "Extra data", 1, 2, 1, true},
        {"01", "Extra data", 1, 2, 1, true},
        {"1e", "Extra data", 1, 2, 1, true},
        {"1.5e+", "Extra data", 1, 4, 3, true},
        {"NaN1", "Extra data", 1, 4, 3, true},
        {"[\"a\"]\x00"s, "Extra data", 1, 6, 5, true},
        {"{} {}", "Extra data", 1, 4, 3, true},
        {"[1e5x]", "Expecting ',' delimiter", 1, 5, 4, true},
        {"-", "Expecting value", 1, 1, 0, true},
        {"-Inf", "Expecting value", 1, 1, 0, true},
        {"[-]", "Expecting value", 1, 2, 1, true},
        {"nul", "Expecting value", 1, 1, 0, true},
        {"tru", "Expecting value", 1, 1, 0, true},
        {"nan", "Expecting value", 1, 1, 0, true},
        {"+1", "Expecting value", 1, 1, 0, true},
        {".5", "Expecting value", 1, 1, 0, true},
        {"\x00"s, "Expecting value", 1, 1, 0, true},
        {"\xc3\xa9", "Expecting value", 1, 1, 0, true},
        {"[\n  \"x\",\n  q]", "Expecting value", 3, 3, 11, true},
        {"\r\n[1,\r\n 2,,]", "Expecting value", 3, 4, 10, true},
        // Lines and columns count code points, a non-BMP character as one.
        {"{\"\xc3\xa9\": 1,\n \"\xf0\x9f\x98\x80\xe2\x82\xac\": x}", "Expecting value", 2, 8, 16, true},
        {"[\"\xf0\x9f\x98\x80\", \xe2\x82\xac]", "Expecting value", 1, 7, 6, true},
        {"\xef\xbb\xbf[]", "Unexpected UTF-8 BOM (decode using utf-8-sig)", 1, 1, 0, true},
        // Ours alone: Python keeps big integers, and cannot decode bytes that are not UTF-8.
        {"18446744073709551616", "Integer out of the 64-bit range", 1, 1, 0, false},
        {"[1, -9223372036854775809]", "Integer out of the 64-bit range", 1, 5, 4, false},
        {"[1, 99999999999999999999999999999999999]", "Integer out of the 64-bit range", 1, 5, 4, false},
        {"[1, \xff]", "Invalid UTF-8 byte 0xff", 1, 5, 4, false},
        {"\"\xc3\xa9\xc3\"", "Invalid UTF-8 byte 0xc3", 1, 3, 2, false},
        {"\"\xc0\xaf\"", "Invalid UTF-8 byte 0xc0", 1, 2, 1, false},
        {"\"\xe0\x80\xaf\"", "Invalid UTF-8 byte 0xe0", 1, 2, 1, false},
        {"\"\xf4\x90\x80\x80\"", "Invalid UTF-8 byte 0xf4", 1, 2, 1, false},
        {"\n\"\x80\"", "Invalid UTF-8 byte 0x80", 2, 2, 2, false},
    };
    std::string src;
    // One line of hex for each input, so newlines and NUL inside a text do not split it. The empty
    // text becomes an empty line and still holds its place in the order.
    for (const auto& c : cases) src += to_hex(c.text) + "\n";
    const auto python = run_python_peer("loads", src);
    // Inputs where Python does not agree also get a line of output. Without it the answers would
    // no longer line up with the cases.
    ASSERT_EQ(python.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("input " + to_hex(c.text) + " (" + c.text + ")");
        try {
            json_loads(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(e.msg(), c.msg);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_EQ(e.position(), c.position);
            EXPECT_EQ(std::string(e.what()), c.msg + ": line " + std::to_string(c.line) + " column " +
                                                 std::to_string(c.column) + " (char " + std::to_string(c.position) + ")");
            if (c.python_agrees) {
                // The peer reports a failure as ERR, the message, line, column and position, with
                // tabs after the message and between the numbers.
                EXPECT_EQ(python[i], "ERR " + e.msg() + "\t" + std::to_string(e.line()) + "\t" +
                                         std::to_string(e.column()) + "\t" + std::to_string(e.position()));
            }
        }
    }
}

TEST(JsonCodecLoads, AcceptedTextsReadAsPythonReadsThem) {
    // Forty members over 25 names, so k0 to k14 come twice, and k3 a third time at the end with a
    // value of another type. It is a duplicate test on an object of some size, with the order of
    // keys visible in the dumped text.
    std::string big_object = "{";
    for (int i = 0; i < 40; ++i) big_object += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ", ";
    big_object += "\"k3\": \"last\"}";
    const std::vector<std::string> texts = {
        "-0", "-0.0", "0", "0.0", "1E2", "1e-2", "1.5E+3", "1e400", "-1e400", "1e-400", "-1e-400", "2.4703282292062328e-324",
        "1e99999999999999999999", "0.0000000000000000000000000000000000001e-300",
        "18446744073709551615", "-9223372036854775808", "9223372036854775807", "9223372036854775808",
        "123456789.123456789e-30", "0.1000000000000000055511151231257827021181583404541015625",
        "NaN", "Infinity", "-Infinity", "[NaN,-Infinity,Infinity]", "true", "false", "null",
        " \t\n\r[ 1 , 2 ] \r\n", "{\"a\" : 1 , \"b\"\n:\n[ ] }",
        "{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":{\"x\":1},\"a\":[2]}", big_object,
        "\"\\ud800\"", "\"\\udfff\\ud800\"", "\"\\ud83d\\ude00\"", "\"\\uD83D\\uDE00\"", "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"", "\"\\ud83d\\ud83d\\ude00\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\u0000\\u001f\\u007f\"",
        "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "[[[]]]", "{\"\":{}}", "[1,[2,[3,{\"a\":[]}]]]",
        "[\"\\ud800\", \"\\udc00\"]",
    };
    std::string src;
    for (const auto& t : texts) src += to_hex(t) + "\n";
    const auto python = run_python_peer("loads", src);
    ASSERT_EQ(python.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("input " + texts[i]);
        std::string ours;
        try {
            // Both sides write the value they read with the default options and report OK and the
            // hex of that text. A wrong number kind, key order or rounding therefore shows as a
            // difference in the bytes.
            ours = "OK " + to_hex(json_dumps(json_loads(texts[i])));
        } catch (const std::exception& e) {
            // This text cannot equal a line that starts with OK, so an input refused here is
            // reported as a difference, with the reason in view.
            ours = std::string("exception ") + e.what();
        }
        // On a difference Python's text is shown decoded. The first three characters are the "OK "
        // in front of the hex; the std::min keeps substr from throwing on a shorter line.
        EXPECT_EQ(ours, python[i]) << from_hex(python[i].substr(std::min<std::size_t>(3, python[i].size())));
    }
}

TEST(JsonCodecLoads, NumbersKeepTheirKind) {
    const Json minus_zero = json_loads("-0");
    // "-0" has no fraction or exponent, so it is an integer, and an integer zero has no sign to
    // keep. Only "-0.0" keeps its minus.
    EXPECT_TRUE(minus_zero.is_number_integer());
    EXPECT_EQ(minus_zero.get<std::int64_t>(), 0);
    const Json minus_zero_float = json_loads("-0.0");
    ASSERT_TRUE(minus_zero_float.is_number_float());
    // The sign bit is asked for because -0.0 == 0.0 is true and a plain comparison would not see a
    // lost sign.
    EXPECT_TRUE(std::signbit(minus_zero_float.get<double>()));
    EXPECT_TRUE(json_loads("1.0").is_number_float());
    EXPECT_TRUE(json_loads("1e2").is_number_float());
    const Json big = json_loads("18446744073709551615");
    ASSERT_TRUE(big.is_number_unsigned());
    EXPECT_EQ(big.get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    const Json int_max = json_loads("9223372036854775807");
    // The library calls unsigned numbers integers too, so the second test is what shows that the
    // largest signed value is still stored as signed. The unsigned kind is for values above it.
    EXPECT_TRUE(int_max.is_number_integer() && !int_max.is_number_unsigned());
    EXPECT_EQ(json_loads("-9223372036854775808").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // A number too large for a double is read as infinity and not refused, while an integer beyond
    // 64 bits is an error. One too small becomes a zero that keeps its sign.
    EXPECT_EQ(json_loads("1e400").get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(json_loads("-1e400").get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::signbit(json_loads("-1e-400").get<double>()));
    EXPECT_TRUE(std::isnan(json_loads("NaN").get<double>()));
}

TEST(JsonCodecLoads, LoneSurrogatesRoundTrip) {
    // "\ud800" is kept as its three-byte form and written back as the same escape.
    const Json s = json_loads("[\"\\ud800\", \"a\\udfffb\", \"\\ud83d\\ude00\"]");
    EXPECT_EQ(s[0].get<std::string>(), "\xed\xa0\x80");
    // The literal is cut in two because a hex escape takes every hex digit that follows, and the
    // letter b is one.
    EXPECT_EQ(s[1].get<std::string>(), "a\xed\xbf\xbf" "b");
    // A high half followed at once by a low half is joined to one character of four bytes, not
    // kept as two three-byte forms.
    EXPECT_EQ(s[2].get<std::string>(), "\xf0\x9f\x98\x80");
    EXPECT_EQ(json_dumps(s), "[\"\\ud800\", \"a\\udfffb\", \"\\ud83d\\ude00\"]");
    // The unescaped form reads back too.
    EXPECT_EQ(json_loads(json_dumps(s, DumpOptions::compact())), s);
}

TEST(JsonCodecLoads, DuplicateKeysKeepFirstPlaceAndLastValue) {
    const Json small = json_loads("{\"a\":1,\"b\":2,\"a\":{\"x\":[3]}}");
    EXPECT_EQ(json_dumps(small, DumpOptions::compact()), "{\"a\":{\"x\":[3]},\"b\":2}");
    std::string text = "{";
    // One hundred members over thirty names. The name k0 comes at 0, 30, 60 and 90 and ends with
    // 90, while k29 comes last at 89. With "end" that makes 31 members.
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
    text += "\"end\":true}";
    const Json big = json_loads(text);
    ASSERT_EQ(big.size(), 31u);
    EXPECT_EQ(big["k0"].get<int>(), 90);
    EXPECT_EQ(big["k29"].get<int>(), 89);
    EXPECT_EQ(big.items().begin().key(), "k0");
    std::string last_key;
    // Leaves the key of the last member in last_key. A repeated name must not move to the end, so
    // "end" is still the last one.
    for (const auto& item : big.items()) last_key = item.key();
    EXPECT_EQ(last_key, "end");
}

TEST(JsonCodecLoads, DeepNestingIsCappedNotACrash) {
    // Exactly the limit: 10,000 levels must be read, written and freed without trouble.
    const std::string ok = std::string(10000, '[') + std::string(10000, ']');
    const Json deep = json_loads(ok);
    EXPECT_EQ(json_dumps(deep), ok);

    for (std::size_t depth : {10001u, 1000000u}) {
        try {
            json_loads(std::string(depth, '['));
            ADD_FAILURE() << "accepted " << depth << " levels";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(e.msg(), "Nesting deeper than 10000 levels");
            // Positions start at 0, so 10000 is the bracket that opens level 10,001. The text of a
            // million brackets fails at the same place, which shows that the reader stops there
            // and does not first go down all the levels.
            EXPECT_EQ(e.position(), 10000u);
        }
    }
    std::string objects;
    // Objects count as levels just as lists do. The text is also cut off, but the limit is passed
    // long before its end.
    for (int i = 0; i < 20000; ++i) objects += "{\"a\":";
    EXPECT_THROW(json_loads(objects), JsonParseError);

    Json built = Json::array();
    // The pointer stays valid because each list gets just one item and is not touched again after
    // the pointer has moved into it.
    Json* cur = &built;
    // The outer list and 10,000 inside it make 10,001 levels. The writer has the limit of its own
    // and reports it as an invalid argument, since there is no text position to name.
    for (int i = 0; i < 10000; ++i) {
        cur->push_back(Json::array());
        cur = &cur->back();
    }
    EXPECT_THROW(json_dumps(built), std::invalid_argument);
}

// A large indented object is read a member at a time on several threads; whatever its text, the
// value or the error is the one the one-thread read gives (a leading blank keeps a text on it).
TEST(JsonCodecLoads, LargeIndentedObjectsReadAsOneThreadReadsThem) {
    const std::string pad(5u << 20, 'p');  // over the size from which members are read apart
    // The object around the member is a level too: 9,999 lists and the object make 10,000, which
    // is allowed, and one list more in deep_over is not. A member read apart must therefore start
    // its count below the object, not at zero.
    const std::string deep_ok = std::string(9999, '[') + std::string(9999, ']');
    const std::string deep_over = std::string(10000, '[') + std::string(10000, ']');
    const struct {
        const char* name;
        std::string text;
        bool parses;
    } cases[] = {
        {"indent 1", "{\n \"b\": [1, 2.5, \"x\"],\n \"pad\": \"" + pad + "\",\n \"a\": {\n  \"k\": null\n }\n}", true},
        {"indent 2", "{\n  \"pad\": \"" + pad + "\",\n  \"z\": {\n    \"\\u00e9\": [true, NaN]\n  }\n}\n", true},
        {"duplicate keys", "{\n \"a\": 1,\n \"pad\": \"" + pad + "\",\n \"a\": [2],\n \"c\": 3\n}", true},
        {"deeper lines at the same indent", "{\n \"a\": {\n \"x\": 1,\n \"y\": \"" + pad + "\"\n },\n \"b\": 2\n}", true},
        {"a member before the first line", "{\"a\": 0,\n \"pad\": \"" + pad + "\",\n \"b\": 1\n}", true},
        {"9,999 levels in a member", "{\n \"pad\": \"" + pad + "\",\n \"deep\": " + deep_ok + "\n}", true},
        {"10,000 levels in a member", "{\n \"pad\": \"" + pad + "\",\n \"deep\": " + deep_over + "\n}", false},
        {"a bad value in a member", "{\n \"pad\": \"" + pad + "\",\n \"b\": [1,]\n}", false},
        {"no comma between members", "{\n \"pad\": \"" + pad + "\"\n \"b\": 1\n}", false},
        {"no closing brace", "{\n \"pad\": \"" + pad + "\",\n \"b\": 1\n", false},
        {"text after the object", "{\n \"pad\": \"" + pad + "\",\n \"b\": 1\n} 2", false},
        {"bytes that are not UTF-8", "{\n \"pad\": \"" + pad + "\",\n \"b\": \"\xff\"\n}", false},
        {"an empty key line", "{\n \"pad\": \"" + pad + "\",\n \"\": 1\n}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The blank changes neither the value nor the line numbers.
        const std::string one_thread = " " + c.text;
        if (c.parses) {
            const Json value = json_loads(c.text);
            // Written texts are compared because one case holds NaN, which would make equal
            // documents compare unequal.
            EXPECT_EQ(json_dumps(value), json_dumps(json_loads(one_thread)));  // the order of keys too
            continue;
        }
        try {
            json_loads(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonParseError& e) {
            try {
                json_loads(one_thread);
            } catch (const JsonParseError& one) {
                EXPECT_EQ(e.msg(), one.msg());
                EXPECT_EQ(e.line(), one.line());
                // The added blank moves each position by one. The column is left out, as it moves
                // only for errors on the first line.
                EXPECT_EQ(e.position() + 1, one.position());
            }
        }
    }
    // Duplicates keep the first place and the last value here too.
    const Json dup = json_loads(cases[2].text);
    // Takes the "duplicate keys" case by its index, so that case has to stay the third in the
    // table.
    EXPECT_EQ(dup.begin().key(), "a");
    EXPECT_EQ(dup["a"], array({2}));
}

TEST(JsonCodecLoads, NoCrashOnMangledDocuments) {
    // Every prefix and many single-byte corruptions of a real document either load or fail with
    // JsonParseError.
    RandomDocuments gen(7);
    Json doc = Json::array();
    for (int i = 0; i < 5; ++i) doc.push_back(gen.document());
    // Non-ASCII characters are left unescaped, so that cuts and replaced bytes also fall inside
    // multi-byte sequences.
    const std::string text = json_dumps(doc, DumpOptions{2, false, std::nullopt, std::nullopt});
    std::mt19937 rng(3);
    // Bytes that mean something to a JSON reader, along with a control character and bytes that
    // break UTF-8. The index below uses the size less one, so the literal's terminating zero is
    // not drawn.
    const char noise[] = "\"\\{}[],:.-+eE0u \n\x01\xff\xc3\xed";
    // JsonParseError is the one exception allowed here. Anything else gives false and is reported
    // with the text that caused it, while a crash would end the whole test program.
    auto loads_or_fails_cleanly = [](std::string_view t) {
        try {
            json_loads(t);
        } catch (const JsonParseError&) {
        } catch (...) {
            return false;
        }
        return true;
    };
    // Goes through the lengths in steps of three, from the empty text on. Each step tries one cut
    // and one replaced byte, the latter in the whole document.
    for (std::size_t cut = 0; cut < text.size(); cut += 3) {
        EXPECT_TRUE(loads_or_fails_cleanly(std::string_view(text).substr(0, cut))) << cut;
        std::string mangled = text;
        mangled[rng() % mangled.size()] = noise[rng() % (sizeof noise - 1)];
        EXPECT_TRUE(loads_or_fails_cleanly(mangled)) << mangled;
    }
}

// ---------------------------------------------------------------------------------------------

TEST(JsonCodecFiles, WriteThenReadAndBom) {
    JsonTempDir dir;
    const fs::path file = dir.path() / "project.hmi";
    const Json doc = object({{"name", "Linie \xc3\xa9"}, {"tags", array({1, 2.5, nullptr})}});
    velquor::write_json_file(file, doc);
    // The file holds just what json_dumps gives for the default options, with no newline added at
    // the end.
    EXPECT_EQ(read_bytes(file), json_dumps(doc, DumpOptions::project_file()));
    EXPECT_EQ(velquor::read_json_file(file), doc);
    velquor::write_json_file(file, doc, DumpOptions::compact());
    // A second write over an existing file replaces all of it: the shorter text has no rest of the
    // longer one behind it.
    EXPECT_EQ(read_bytes(file), "{\"name\":\"Linie \xc3\xa9\",\"tags\":[1,2.5,null]}");

    // The mark is taken off by the file reader alone. Passed to json_loads as text, it is an error
    // of its own, as the error table has it.
    write_bytes(file, "\xef\xbb\xbf{\"a\": NaN}");
    const Json with_bom = velquor::read_json_file(file);
    EXPECT_TRUE(std::isnan(with_bom["a"].get<double>()));
    // Positions count from after the mark, as Python's utf-8-sig decoding does.
    write_bytes(file, "\xef\xbb\xbf[1,]");
    try {
        velquor::read_json_file(file);
        ADD_FAILURE() << "accepted";
    } catch (const JsonParseError& e) {
        // In "[1,]" the bracket is character 3. With the mark counted as one character it would be
        // 4, and with its three bytes it would be 6.
        EXPECT_EQ(e.position(), 3u);
    }
    // No temporary file is left behind.
    std::size_t entries = 0;
    // Only the project file is left after two writes through the codec.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A project is read once for its value and its stamp: the stamp is that of the bytes parsed, the
// mark included, with the time the file had; a read that fails leaves the stamp as it was.
TEST(JsonCodecFiles, AStampedReadStampsTheBytesItParsed) {
    JsonTempDir dir;
    const fs::path file = dir.path() / "project.hmi";
    const struct {
        std::string bytes;
        bool parses;
    } cases[] = {
        {"{\"a\": [1, 2.5, \"x\"]}", true},
        {"\xef\xbb\xbf{\"a\": NaN}", true},
        {"", false},
        {"{\"a\": [1,]}", false},
        {std::string(200000, ' ') + "[" + std::string(100000, '7') + "]", false},
    };
    for (const auto& c : cases) {
        write_bytes(file, c.bytes);
        // Taken from the same bytes by a separate call, before the read under test, so both stamps
        // have something independent to be compared with.
        const std::optional<velquor::FileStamp> expected = velquor::stamp_of_file(file);
        ASSERT_TRUE(expected);
        // Values that no case would produce, so the handler below can tell an untouched stamp from
        // one that was written before the parse failed.
        velquor::FileStamp stamp{7, 8, "before"};
        try {
            const Json value = velquor::read_stamped_json_file(file, stamp);
            EXPECT_TRUE(c.parses) << c.bytes.substr(0, 40);
            // Compared as text because of the NaN in one of the cases.
            EXPECT_EQ(value.dump(), velquor::read_json_file(file).dump());
            // The size counts the three bytes of the mark, although the parser does not get to see
            // them.
            EXPECT_EQ(stamp.size, c.bytes.size());
            EXPECT_EQ(stamp.mtime_ns, expected->mtime_ns);
            EXPECT_EQ(stamp.content_sha1, expected->content_sha1);
            EXPECT_FALSE(velquor::file_changed_since(file, stamp));
        } catch (const JsonParseError&) {
            EXPECT_FALSE(c.parses) << c.bytes.substr(0, 40);
            EXPECT_EQ(stamp.size, 7u);
            EXPECT_EQ(stamp.content_sha1, "before");
        }
    }
    // The digest is SHA-1 of the file's bytes (sha1sum's).
    write_bytes(file, "[\"abc\"]");
    velquor::FileStamp stamp;
    EXPECT_EQ(velquor::read_stamped_json_file(file, stamp), array({"abc"}));
    EXPECT_EQ(stamp.content_sha1, "ab6d63d5f322c9579e4c33468436eecf82ef03df");
    // The new text has the same length as the old one, so the size cannot give the change away;
    // the time or the digest has to.
    write_bytes(file, "[\"abd\"]");
    EXPECT_TRUE(velquor::file_changed_since(file, stamp));
    velquor::FileStamp untouched{1, 2, "kept"};
    // A file that cannot be opened is a JsonFileError, unlike a text that cannot be parsed, and it
    // too leaves the stamp alone.
    EXPECT_THROW(velquor::read_stamped_json_file(dir.path() / "missing.hmi", untouched), JsonFileError);
    EXPECT_EQ(untouched.content_sha1, "kept");
}

TEST(JsonCodecFiles, UnreadableFilesNameThePathAndReason) {
    JsonTempDir dir;
    const fs::path missing = dir.path() / "missing.hmi";
    try {
        velquor::read_json_file(missing);
        ADD_FAILURE() << "read a missing file";
    } catch (const JsonFileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(missing.string()), std::string::npos) << what;
        // The system's own reason is part of the message beside the full path, so a user can tell
        // a missing file from one that is not readable.
        EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
    }
}

// What a path names need not be a file: a named pipe would block the open until a writer comes,
// /dev/zero would be read until the memory runs out. Each is refused at once.
TEST(JsonCodecFiles, PipesDevicesAndFoldersAreRefusedAtOnce) {
    JsonTempDir dir;
    // Nobody opens this pipe for writing, so a plain open for reading would wait forever and the
    // test with it.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.hmi").c_str(), 0644), 0);
    // The link has an ordinary name in an ordinary folder. What counts is the kind of what it
    // leads to, and the message still names the link.
    fs::create_symlink("/dev/zero", dir.path() / "zero.hmi");
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {
        {dir.path() / "pipe.hmi", "it is a named pipe, not a file"},
        {dir.path() / "zero.hmi", "it is a device, not a file"},
        {"/dev/zero", "it is a device, not a file"},
        {dir.path(), "it is a folder"},
    };
    for (const auto& c : cases) {
        try {
            velquor::read_json_file(c.path);
            ADD_FAILURE() << "read " << c.path;
        } catch (const JsonFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + c.path.string() + ": " + c.reason);
        }
    }    // Files over the reader's cap are refused the same way, before they are read.
    write_bytes(dir.path() / "big.csv", std::string(2000, 'x'));
    try {
        velquor::read_outside_file(dir.path() / "big.csv", 1024);
        ADD_FAILURE() << "read past the cap";
    } catch (const velquor::OutsideFileError& e) {
        EXPECT_EQ(e.kind(), velquor::OutsideFileError::Kind::TooLarge);
        // The limit of 1024 bytes is shown as 1 KB, and the path is the one the caller gave.
        EXPECT_EQ(std::string(e.what()), (dir.path() / "big.csv").string() + " is too large to read (more than 1 KB)");
    }
    // The limit itself is allowed: a file of 2000 bytes passes a limit of 2000.
    EXPECT_EQ(velquor::read_outside_file(dir.path() / "big.csv", 2000).size(), 2000u);
}

TEST(JsonCodecFiles, FailedWritesLeaveTheOldFileWhole) {
    JsonTempDir dir;
    // The parent is a regular file: nothing can be created below it.
    const fs::path blocker = dir.path() / "not_a_dir";
    write_bytes(blocker, "keep");
    try {
        velquor::write_json_file(blocker / "x.hmi", Json::array());
        ADD_FAILURE() << "wrote below a regular file";
    } catch (const JsonFileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find((blocker / "x.hmi").string()), std::string::npos) << what;
        EXPECT_NE(what.find("Not a directory"), std::string::npos) << what;
    }
    EXPECT_EQ(read_bytes(blocker), "keep");

    // The target is a directory: the temporary file is written, the rename fails, and the
    // temporary file goes away again.
    const fs::path target = dir.path() / "target";
    fs::create_directory(target);
    // Something inside the folder shows that the failed write neither emptied nor replaced it.
    write_bytes(target / "inside", "old");
    EXPECT_THROW(velquor::write_json_file(target, Json::array()), JsonFileError);
    EXPECT_EQ(read_bytes(target / "inside"), "old");

    // A value that cannot be written fails before the file is touched.
    const fs::path file = dir.path() / "file.hmi";
    write_bytes(file, "[1]");
    // The failure is std::invalid_argument and not JsonFileError: the text is made in full before
    // any file is opened, so the old content cannot be lost to a bad value.
    EXPECT_THROW(velquor::write_json_file(file, Json("\xff")), std::invalid_argument);
    EXPECT_EQ(read_bytes(file), "[1]");

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    // The exact list also shows that none of the three failures left a temporary file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file.hmi", "not_a_dir", "target"}));
}

TEST(JsonCodecFiles, AReadOnlyFileIsRefusedAndALinkIsFollowed) {
    JsonTempDir dir;
    const fs::path locked = dir.path() / "locked.hmi";
    write_bytes(locked, "[1]");
    // A rename needs the right to write in the folder, not in the file, so the system would let a
    // read-only file be replaced. The writer has to look at the file's own mode to refuse.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    try {
        velquor::write_json_file(locked, Json::array());
        ADD_FAILURE() << "replaced a read-only file";
    } catch (const JsonFileError& e) {
        EXPECT_NE(std::string(e.what()).find("the file is read-only or locked"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(locked), "[1]");
    EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // A relative link into another folder: the file it names changes, the link stays a link and no
    // temporary file is left in either folder.
    fs::create_directory(dir.path() / "real");
    fs::create_directory(dir.path() / "links");
    write_bytes(dir.path() / "real" / "plant.hmi", "[1]");
    const fs::path link = dir.path() / "links" / "plant.hmi";
    // A relative target counts from the folder of the link, here "links", and not from the working
    // directory.
    fs::create_symlink("../real/plant.hmi", link);
    velquor::write_json_file(link, object({{"a", 2}}));
    // is_symlink looks at the link itself. Renaming a new file onto the link's path would have put
    // a regular file there and left the real one unchanged.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(velquor::read_json_file(dir.path() / "real" / "plant.hmi"), object({{"a", 2}}));
    // A default-made iterator is the end of any listing, so the distance is the number of entries:
    // just plant.hmi in each folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "real"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "links"), fs::directory_iterator()), 1);

    // A link to a read-only file is refused as the file is.
    const fs::path locked_link = dir.path() / "links" / "locked.hmi";
    fs::create_symlink(locked, locked_link);
    EXPECT_THROW(velquor::write_json_file(locked_link, Json::array()), JsonFileError);
    EXPECT_EQ(read_bytes(locked), "[1]");
    EXPECT_TRUE(fs::is_symlink(locked_link));
}

TEST(JsonCodecFiles, ReplacingKeepsPermissions) {
    JsonTempDir dir;
    const fs::path file = dir.path() / "private.json";
    write_bytes(file, "{}");
    // Readable by the owner alone. A replaced file is a new file and would get default
    // permissions, so the old mode has to be carried over or private data would become readable to
    // others.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    velquor::write_json_file(file, object({{"a", 1}}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(velquor::read_json_file(file), object({{"a", 1}}));
}

}  // namespace

namespace velquor {

// The estimate counts values, containers and members outside strings only, and lengths of long
// texts, wherever in the text they fall: blanks before a document change nothing, so each case
// is tried at every offset of a sixteen-byte stretch and more.
TEST(JsonCodecLoads, TheMemoryEstimateCountsStructureOutsideStringsWhereverItFalls) {
    struct Case {
        std::string text;
        // Made up of 40 for a value, 40 more for a container, 56 for an object member, and the
        // length plus 17 for a long text. Values are one, plus the commas, plus the containers.
        // "[0,0,0]" has 1 + 2 + 1 = 4 values and one container: 160 + 40 = 200. The 16 letters
        // under "k" add 33 to 80 + 40 + 56, which makes 209.
        std::size_t estimate;
    };
    const std::vector<Case> cases = {
        {"[0,0,0]", 200},
        {"{\"k\": \"0123456789abcdef\"}", 209},
        {"[\"" + std::string(40, ',') + "\"]", 177},  // commas in a text are no values
        {"[\"a\\\"b,c\", \"\\\\\", {\"d\": []}]", 416},  // an escaped quote does not end the text
        {"\"abc\\", 40},  // a lone backslash at the very end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_memory_estimate(c.text), c.estimate) << c.text;
        // Forty shifts take every quote, backslash and comma across the edge of a sixteen-byte
        // block at least twice.
        for (std::size_t pad = 1; pad <= 40; ++pad)
            EXPECT_EQ(json_memory_estimate(std::string(pad, ' ') + c.text), c.estimate) << pad << " blanks before " << c.text;
    }
    // Structure past the first sixteen bytes, and texts across them, are counted as well.
    std::string many = "[";
    for (int i = 0; i < 100; ++i) many += "{\"name\": \"Tag_" + std::to_string(i) + " with a long text\"},";
    // The comma after the last object becomes the closing bracket, which leaves 99 commas between
    // 100 objects.
    many.back() = ']';
    // 1 + 99 commas + 101 containers values, 101 containers, 100 members, 100 long texts.
    std::size_t long_text = 0;
    // Each name value is long enough to count with its length and 17. The key "name" is not, and
    // adds only its member.
    for (int i = 0; i < 100; ++i) long_text += std::string("Tag_" + std::to_string(i) + " with a long text").size() + 17;
    EXPECT_EQ(json_memory_estimate(many), 201 * 40 + 101 * 40 + 100 * 56 + long_text);
}

// Documents built to cost many times their size once parsed: each is refused before it is
// allocated, or read, within 512 MB and 5 s.
TEST(JsonCodecLoads, DocumentsThatWouldTakeManyTimesTheirSizeAreRefusedOrReadWithinTheLimit) {
    const auto repeated = [](const std::string& head, const std::string& unit, std::size_t bytes, const std::string& tail) {
        std::string s = head;
        // Room for the whole text at once, with one unit more because the loop may pass the wanted
        // size by part of a unit.
        s.reserve(bytes + head.size() + tail.size() + unit.size());
        while (s.size() < bytes) s += unit;
        // Each unit ends with a comma; the last one goes so that the list is valid JSON and the
        // outcome depends on its cost alone.
        if (s.back() == ',') s.pop_back();
        return s + tail;
    };
    constexpr std::size_t MB = 1u << 20;
    // "either" is for a document close to the limit, where being read and being refused are both
    // right as long as the bounds hold. By the estimate, "[]," costs 120 for 3 bytes, so 22 MB
    // come to about 880 MB; "0," costs 40 for 2 bytes, about 440 MB; a one-letter member costs 176
    // for 8 bytes, about 484 MB.
    enum Outcome { refused, read, either };
    struct Case {
        const char* label;
        std::string text;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"7.5 million empty lists", repeated("{\"tags\": [", "[],", 22 * MB, "]}"), refused},
        {"empty maps", repeated("[", "{},", 22 * MB, "]"), refused},
        {"nested empty lists", repeated("[", "[[]],", 22 * MB, "]"), refused},
        {"one-digit numbers", repeated("[", "0,", 22 * MB, "]"), read},
        {"members of one letter", repeated("[", "{\"a\":0},", 22 * MB, "]"), either},
        {"a project's worth of tags", repeated("[", "{\"name\": \"Tank_Level_0001\", \"data_type\": \"REAL\"},", 22 * MB, "]"),
         read},
    };
    for (const Case& c : cases) {
        const auto r = test::run_bounded(
            [&] {
                // The outcome is handed back as text with a prefix that the checks below look for.
                // "bad: " matches neither of them, so a document refused as malformed fails the
                // test.
                try {
                    const Json doc = json_loads(c.text);
                    return std::string("read ") + std::to_string(doc.size());
                } catch (const JsonTooLargeError& e) {
                    return std::string("refused: ") + e.what();
                } catch (const JsonParseError& e) {
                    return std::string("bad: ") + e.what();
                }
            },
            512, 5);
        // Not finished means that the read went over its memory or its time, which is the failure
        // this test is there to catch.
        ASSERT_TRUE(r.finished) << c.label << ": " << r.failure;
        // rfind with position 0 looks only at the start of the text, so this is a test for a
        // prefix.
        const bool was_refused = r.text.rfind("refused: The document is too large to read: its values would take about ", 0) == 0;
        const bool was_read = r.text.rfind("read ", 0) == 0;
        EXPECT_TRUE(c.outcome == refused ? was_refused : c.outcome == read ? was_read : was_refused || was_read)
            << c.label << ": " << r.text;
    }
    // Counts the same kinds of empty containers as the refused documents, but few of them: what is
    // refused is the total, not the shape.
    EXPECT_NO_THROW(json_loads("[[],[],{}]")) << "a small document is never refused";
}

}  // namespace velquor
