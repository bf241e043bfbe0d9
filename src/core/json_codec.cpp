#include "core/json_codec.h"
#include "core/json_too_large.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/outside_file.h"
#include "core/py_number.h"
#include "core/safe_file.h"
#include "core/sha1_digest.h"
#include "core/utf8.h"

namespace velquor {

namespace {

// Nesting beyond this is refused by both directions. Python stops near 1000 (its recursion
// limit); the cap only keeps hostile input from exhausting memory and the recursive parts of
// nlohmann (copy, compare) from exhausting the stack.
constexpr std::size_t kMaxDepth = 10000;

using ObjectT = Json::object_t;

// Moves members into `obj` (reserved for them, so its keys may be viewed in place): duplicate keys
// keep the first position and the last value, as a Python dict does.
template <class It>
void fold_members(ObjectT& obj, It first, It last) {
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) {
        if (const auto found = index.find(it->first); found != index.end()) {
            obj.data()[found->second].second = std::move(it->second);
        } else {
            obj.emplace_back(std::move(it->first), std::move(it->second));
            index.emplace(obj.back().first, obj.size() - 1);
        }
    }
}
using ArrayT = Json::array_t;

// One code point of generalized UTF-8 at p: well-formed UTF-8, plus the three-byte forms of the
// surrogates U+D800..U+DFFF, which stand for the lone surrogates a "\ud800" escape produces.
// Returns the length (1..4), or 0 when the bytes are not such a sequence.
inline int generalized_utf8_sequence(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
    const unsigned c0 = p[0];
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    const std::size_t avail = static_cast<std::size_t>(end - p);
    auto cont = [](unsigned c) { return (c & 0xC0u) == 0x80u; };
    if (c0 < 0xC2) return 0;
    if (c0 < 0xE0) {
        if (avail < 2 || !cont(p[1])) return 0;
        cp = ((c0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (c0 < 0xF0) {
        if (avail < 3 || !cont(p[1]) || !cont(p[2])) return 0;
        if (c0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        cp = ((c0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return 3;
    }
    if (c0 < 0xF5) {
        if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
        if (c0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c0 == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
        cp = ((c0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return 4;
    }
    return 0;
}


// Offset of the first byte that does not start a generalized UTF-8 sequence, or npos.
std::size_t find_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* begin = p;
    while (p < end) {
        // ASCII runs are the common case: eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp;
        const int len = generalized_utf8_sequence(p, end, cp);
        if (len == 0) return static_cast<std::size_t>(p - begin);
        p += len;
    }
    return std::string_view::npos;
}

constexpr char kHex[] = "0123456789abcdef";

inline void append_u_escape(std::string& out, std::uint32_t unit) {
    char b[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
    out.append(b, 6);
}

// ---------------------------------------------------------------------------------------------
// Writer

// Byte classes of the string escaper: 0 copies as is, 1 needs an escape or a check.
struct EscapeTables {
    unsigned char ascii[256];      // ensure_ascii=True: only ' '..'~' except '"' and '\\' pass
    unsigned char unicode[256];    // ensure_ascii=False: control characters, '"', '\\', non-ASCII
    constexpr EscapeTables() : ascii(), unicode() {
        for (int c = 0; c < 256; ++c) {
            const bool special = c < 0x20 || c == '"' || c == '\\';
            ascii[c] = (special || c >= 0x7F) ? 1 : 0;
            unicode[c] = (special || c >= 0x80) ? 1 : 0;
        }
    }
};
constexpr EscapeTables kEscape;

class Writer {
public:
    Writer(const DumpOptions& o, std::string& out) : _out(out), _ensure_ascii(o.ensure_ascii) {
        if (o.indent) {
            _indented = true;
            _indent = *o.indent > 0 ? static_cast<std::size_t>(*o.indent) : 0;  // ' ' * -1 == ''
        }
        _item_sep = o.item_separator ? *o.item_separator : (_indented ? "," : ", ");
        _key_sep = o.key_separator ? *o.key_separator : ": ";
        _newline = "\n";
    }

    void write(const Json& root) {
        open_or_write(root);
        while (!_stack.empty()) {
            Frame& f = _stack.back();
            if (f.index == f.size) {
                const bool obj = f.object != nullptr;
                _stack.pop_back();
                if (_indented) newline(_stack.size());
                _out += obj ? '}' : ']';
                continue;
            }
            if (f.index > 0) _out += _item_sep;
            if (_indented) newline(_stack.size());
            const std::size_t i = f.index++;
            if (f.object) {
                const auto& member = f.object->data()[i];
                write_string(member.first, true);
                _out += _key_sep;
                open_or_write(member.second);  // may push: f is not used afterwards
            } else {
                open_or_write((*f.array)[i]);
            }
        }
    }

private:
    struct Frame {
        const ObjectT* object = nullptr;
        const ArrayT* array = nullptr;
        std::size_t index = 0;
        std::size_t size = 0;
    };

    void newline(std::size_t level) {
        const std::size_t len = 1 + _indent * level;
        if (_newline.size() < len) _newline.resize(len, ' ');
        _out.append(_newline.data(), len);
    }

    // Counted like the reader counts: every container, empty or not, is one level.
    void check_depth() const {
        if (_stack.size() >= kMaxDepth)
            throw std::invalid_argument("json_dumps: nesting deeper than " + std::to_string(kMaxDepth) +
                                        " levels at " + path());
    }

    void push(Frame f) { _stack.push_back(f); }

    void open_or_write(const Json& v) {
        switch (v.type()) {
            case Json::value_t::object: {
                const auto& obj = *v.get_ptr<const ObjectT*>();
                check_depth();
                if (obj.empty()) {
                    _out += "{}";
                } else {
                    _out += '{';
                    push(Frame{&obj, nullptr, 0, obj.size()});
                }
                return;
            }
            case Json::value_t::array: {
                const auto& arr = *v.get_ptr<const ArrayT*>();
                check_depth();
                if (arr.empty()) {
                    _out += "[]";
                } else {
                    _out += '[';
                    push(Frame{nullptr, &arr, 0, arr.size()});
                }
                return;
            }
            case Json::value_t::string:
                write_string(*v.get_ptr<const Json::string_t*>(), false);
                return;
            case Json::value_t::boolean:
                _out += *v.get_ptr<const Json::boolean_t*>() ? "true" : "false";
                return;
            case Json::value_t::null:
                _out += "null";
                return;
            case Json::value_t::number_integer: {
                char b[24];
                _out.append(b, std::to_chars(b, b + sizeof b, *v.get_ptr<const Json::number_integer_t*>()).ptr);
                return;
            }
            case Json::value_t::number_unsigned: {
                char b[24];
                _out.append(b, std::to_chars(b, b + sizeof b, *v.get_ptr<const Json::number_unsigned_t*>()).ptr);
                return;
            }
            case Json::value_t::number_float: {
                const double d = *v.get_ptr<const Json::number_float_t*>();
                if (std::isnan(d)) {
                    _out += "NaN";
                } else if (std::isinf(d)) {
                    _out += d < 0 ? "-Infinity" : "Infinity";
                } else {
                    char b[32];
                    _out.append(b, py_float_repr_to(d, b));
                }
                return;
            }
            case Json::value_t::binary:
                throw std::invalid_argument("json_dumps: a binary value has no JSON text form (at " + path() + ")");
            case Json::value_t::discarded:
                throw std::invalid_argument("json_dumps: a discarded value has no JSON text form (at " + path() + ")");
        }
        throw std::invalid_argument("json_dumps: unknown value type at " + path());
    }

    void write_string(const std::string& s, bool is_key) {
        const unsigned char* table = _ensure_ascii ? kEscape.ascii : kEscape.unicode;
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const auto* end = p + s.size();
        _out += '"';
        while (p < end) {
            const auto* run = p;
            while (p < end && !table[*p]) ++p;
            if (p > run) _out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (p >= end) break;
            const unsigned char c = *p;
            if (c < 0x80) {
                switch (c) {
                    case '"': _out += "\\\""; break;
                    case '\\': _out += "\\\\"; break;
                    case '\n': _out += "\\n"; break;
                    case '\r': _out += "\\r"; break;
                    case '\t': _out += "\\t"; break;
                    case '\b': _out += "\\b"; break;
                    case '\f': _out += "\\f"; break;
                    default: append_u_escape(_out, c); break;  // other controls, and DEL
                }
                ++p;
                continue;
            }
            std::uint32_t cp = 0;
            const int len = generalized_utf8_sequence(p, end, cp);
            if (len == 0) invalid_utf8(s, static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(s.data())), is_key);
            if (!_ensure_ascii) {
                _out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
            } else if (cp >= 0x10000) {
                cp -= 0x10000;
                append_u_escape(_out, 0xD800 + (cp >> 10));
                append_u_escape(_out, 0xDC00 + (cp & 0x3FF));
            } else {
                append_u_escape(_out, cp);
            }
            p += len;
        }
        _out += '"';
    }

    [[noreturn]] void invalid_utf8(const std::string& s, std::size_t offset, bool is_key) const {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(s[offset]));
        throw std::invalid_argument(std::string("json_dumps: invalid UTF-8 (byte ") + hex + " at offset " +
                                    std::to_string(offset) + ") in the " + (is_key ? "key" : "string") +
                                    " at " + path());
    }

    // A JSON pointer to the value being written, for error messages.
    std::string path() const {
        std::string p;
        for (const Frame& f : _stack) {
            if (f.index == 0) break;
            p += '/';
            if (f.object) {
                for (unsigned char c : f.object->data()[f.index - 1].first) {
                    if (c < 0x20 || c >= 0x7F) {
                        char b[8];
                        std::snprintf(b, sizeof b, "\\x%02x", c);
                        p += b;
                    } else {
                        p += static_cast<char>(c);
                    }
                }
            } else {
                p += std::to_string(f.index - 1);
            }
        }
        return p.empty() ? "the top level" : p;
    }

    std::string& _out;
    bool _ensure_ascii;
    bool _indented = false;
    std::size_t _indent = 0;
    std::string _item_sep;
    std::string _key_sep;
    std::string _newline;
    std::vector<Frame> _stack;
};

// ---------------------------------------------------------------------------------------------
// Reader

// Bytes that end the plain part of a string: '"', '\\' and the control characters.
struct StringStopTable {
    bool stop[256];
    constexpr StringStopTable() : stop() {
        for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\';
    }
};
constexpr StringStopTable kStringStop;

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Iterative, so nesting costs heap, not stack. The grammar, the accepted extras and every error
// position follow CPython's _json scanner (strict mode); positions are byte offsets until an
// error converts them to code points.
class Parser {
public:
    // `depth`: the containers the text stands in (a member of a top-level object stands in one).
    explicit Parser(std::string_view text, std::size_t depth = 0) : _s(text.data()), _n(text.size()), _depth(depth) {}

    Json parse() {
        if (_n >= 3 && std::memcmp(_s, "\xEF\xBB\xBF", 3) == 0)
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        check_utf8();
        std::size_t i = skip_ws(0);
        Json root = parse_tree(i);
        i = skip_ws(i);
        if (i != _n) fail("Extra data", i);
        return root;
    }

    // The text as one member of an object, `"key": value` and then the `end` that follows it
    // (',' before another member, '}' for the last); whitespace allowed around each.
    std::pair<std::string, Json> parse_member(char end) {
        check_utf8();
        std::size_t i = parse_key(skip_ws(0));
        std::string key = std::move(_key);
        Json value = parse_tree(i);
        i = skip_ws(i);
        if (i >= _n || _s[i] != end) fail("Expecting the member's end", i);
        if (skip_ws(i + 1) != _n) fail("Extra data", i + 1);
        return {std::move(key), std::move(value)};
    }

private:
    void check_utf8() const {
        const std::size_t bad = find_invalid_utf8(std::string_view(_s, _n));
        if (bad != std::string_view::npos) {
            char msg[40];
            std::snprintf(msg, sizeof msg, "Invalid UTF-8 byte 0x%02x", static_cast<unsigned char>(_s[bad]));
            fail(msg, bad);
        }
    }

    // The value that starts at i, with all it contains; i is left after it.
    Json parse_tree(std::size_t& i) {
        Json root;
        for (;;) {
            // A value starts at i.
            Json value;
            const Opened opened = parse_value(i, value);
            Json* placed = nullptr;
            if (_stack.empty()) {
                root = std::move(value);
                placed = &root;
            } else if (_stack.back().array) {
                _elements.push_back(std::move(value));
                placed = &_elements.back();
            } else {
                _members.emplace_back(std::move(_key), std::move(value));
                placed = &_members.back().second;
            }
            if (opened != Opened::none) {
                if (_depth + _stack.size() >= kMaxDepth)
                    fail("Nesting deeper than " + std::to_string(kMaxDepth) + " levels", i - 1);
                // The container lives on the heap, so its address survives the moves of its Json.
                Frame f;
                if (opened == Opened::array) f.array = placed->get_ptr<ArrayT*>();
                else f.object = placed->get_ptr<ObjectT*>();
                f.start = opened == Opened::array ? _elements.size() : _members.size();
                _stack.push_back(f);
                i = skip_ws(i);
                if (opened == Opened::array) {
                    if (i < _n && _s[i] == ']') {
                        ++i;
                        _stack.pop_back();
                    } else {
                        continue;  // first element
                    }
                } else {
                    if (i < _n && _s[i] == '}') {
                        ++i;
                        _stack.pop_back();
                    } else {
                        i = parse_key(i);
                        continue;
                    }
                }
            }
            // After a value: close containers or move to the next member.
            bool next_value = false;
            while (!_stack.empty() && !next_value) {
                i = skip_ws(i);
                Frame& top = _stack.back();
                const char close = top.array ? ']' : '}';
                if (i < _n && _s[i] == close) {
                    ++i;
                    if (top.object) close_object(top);
                    else close_array(top);
                    _stack.pop_back();
                    continue;
                }
                if (i >= _n || _s[i] != ',') fail("Expecting ',' delimiter", i);
                i = skip_ws(i + 1);
                if (top.object) i = parse_key(i);
                next_value = true;
            }
            if (!next_value) break;
        }
        return root;
    }

    enum class Opened { none, array, object };

    struct Frame {
        ArrayT* array = nullptr;
        ObjectT* object = nullptr;
        std::size_t start = 0;  // its first element or member in _elements or _members
    };

    std::size_t skip_ws(std::size_t i) const {
        while (i < _n && is_ws(_s[i])) ++i;
        return i;
    }

    // Reads `"key" :` at i; returns the position of the value (whitespace skipped).
    std::size_t parse_key(std::size_t i) {
        if (i >= _n || _s[i] != '"') fail("Expecting property name enclosed in double quotes", i);
        const std::string_view k = scan_string(i + 1, i);
        _key.assign(k.data(), k.size());
        i = skip_ws(i);
        if (i >= _n || _s[i] != ':') fail("Expecting ':' delimiter", i);
        return skip_ws(i + 1);
    }

    // Elements are gathered outside the array and moved in once it closes, so that every array
    // is allocated once, at its final size.
    void close_array(const Frame& f) {
        ArrayT& arr = *f.array;
        auto first = _elements.begin() + static_cast<std::ptrdiff_t>(f.start);
        arr.reserve(static_cast<std::size_t>(_elements.end() - first));
        for (auto it = first; it != _elements.end(); ++it) arr.push_back(std::move(*it));
        _elements.erase(first, _elements.end());
    }

    // Members likewise, for a second reason: growing an ordered_json object copies every member
    // (its pairs hold a const key, so they cannot be moved), and the copies would be deep.
    // Duplicate keys keep the first position and the last value, as a Python dict does.
    void close_object(const Frame& f) {
        ObjectT& obj = *f.object;
        const std::size_t count = _members.size() - f.start;
        obj.reserve(count);  // no reallocation below, so keys may be viewed in place
        auto first = _members.begin() + static_cast<std::ptrdiff_t>(f.start);
        if (count <= 16) {
            for (auto it = first; it != _members.end(); ++it) {
                bool replaced = false;
                for (auto& m : obj) {
                    if (m.first == it->first) {
                        m.second = std::move(it->second);
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) obj.emplace_back(std::move(it->first), std::move(it->second));
            }
        } else {
            fold_members(obj, first, _members.end());
        }
        _members.erase(first, _members.end());
    }

    Opened parse_value(std::size_t& i, Json& out) {
        if (i >= _n) fail("Expecting value", i);
        const std::size_t rest = _n - i;
        switch (_s[i]) {
            case '"': {
                const std::string_view sv = scan_string(i + 1, i);
                out = Json::string_t(sv.data(), sv.size());
                return Opened::none;
            }
            case '{':
                out = Json::object();
                ++i;
                return Opened::object;
            case '[':
                out = Json::array();
                ++i;
                return Opened::array;
            case 'n':
                if (rest >= 4 && std::memcmp(_s + i, "null", 4) == 0) {
                    i += 4;
                    return Opened::none;  // out is null already
                }
                break;
            case 't':
                if (rest >= 4 && std::memcmp(_s + i, "true", 4) == 0) {
                    out = true;
                    i += 4;
                    return Opened::none;
                }
                break;
            case 'f':
                if (rest >= 5 && std::memcmp(_s + i, "false", 5) == 0) {
                    out = false;
                    i += 5;
                    return Opened::none;
                }
                break;
            case 'N':
                if (rest >= 3 && std::memcmp(_s + i, "NaN", 3) == 0) {
                    out = std::numeric_limits<double>::quiet_NaN();
                    i += 3;
                    return Opened::none;
                }
                break;
            case 'I':
                if (rest >= 8 && std::memcmp(_s + i, "Infinity", 8) == 0) {
                    out = std::numeric_limits<double>::infinity();
                    i += 8;
                    return Opened::none;
                }
                break;
            case '-':
                if (rest >= 9 && std::memcmp(_s + i, "-Infinity", 9) == 0) {
                    out = -std::numeric_limits<double>::infinity();
                    i += 9;
                    return Opened::none;
                }
                break;
            default:
                break;
        }
        parse_number(i, out);
        return Opened::none;
    }

    void parse_number(std::size_t& i, Json& out) {
        const std::size_t start = i;
        std::size_t j = i;
        if (_s[j] == '-') {
            ++j;
            if (j >= _n) fail("Expecting value", start);
        }
        if (_s[j] >= '1' && _s[j] <= '9') {
            ++j;
            while (j < _n && is_ascii_digit(_s[j])) ++j;
        } else if (_s[j] == '0') {
            ++j;
        } else {
            fail("Expecting value", start);
        }
        const std::size_t int_end = j;
        bool is_float = false;
        // "1." and "1e" are the number 1 followed by extra text, as in Python.
        if (j + 1 < _n && _s[j] == '.' && is_ascii_digit(_s[j + 1])) {
            is_float = true;
            j += 2;
            while (j < _n && is_ascii_digit(_s[j])) ++j;
        }
        if (j + 1 < _n && (_s[j] == 'e' || _s[j] == 'E')) {
            const std::size_t e_start = j;
            ++j;
            if (j + 1 < _n && (_s[j] == '-' || _s[j] == '+')) ++j;
            while (j < _n && is_ascii_digit(_s[j])) ++j;
            if (is_ascii_digit(_s[j - 1])) is_float = true;
            else j = e_start;
        }
        i = j;
        if (is_float) {
            out = parse_float(start, j);
            return;
        }
        const bool negative = _s[start] == '-';
        std::uint64_t magnitude = 0;
        for (std::size_t k = negative ? start + 1 : start; k < int_end; ++k) {
            const unsigned d = static_cast<unsigned>(_s[k] - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                fail("Integer out of the 64-bit range", start);
            magnitude = magnitude * 10 + d;
        }
        if (negative) {
            constexpr std::uint64_t limit = std::uint64_t{1} << 63;
            if (magnitude > limit) fail("Integer out of the 64-bit range", start);
            out = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
        } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(magnitude);
        } else {
            out = magnitude;
        }
    }

    double parse_float(std::size_t start, std::size_t end) const {
        double v = 0.0;
        const auto res = std::from_chars(_s + start, _s + end, v);
        if (res.ec == std::errc()) return v;
        // Out of range: from_chars leaves v alone, so tell overflow (Python gives inf) from
        // underflow (Python gives 0.0) by the decimal exponent of the first significant digit.
        const bool negative = _s[start] == '-';
        std::size_t k = negative ? start + 1 : start;
        long long lead = 0;  // exponent of the first nonzero digit, before the explicit exponent
        bool found = false;
        long long int_digits = 0;
        for (; k < end && is_ascii_digit(_s[k]); ++k) {
            if (!found && _s[k] != '0') {
                found = true;
                int_digits = 0;
            }
            if (found) ++int_digits;
        }
        if (found) lead = int_digits - 1;
        if (k < end && _s[k] == '.') {
            ++k;
            long long pos = 0;
            for (; k < end && is_ascii_digit(_s[k]); ++k) {
                ++pos;
                if (!found && _s[k] != '0') {
                    found = true;
                    lead = -pos;
                }
            }
        }
        long long exp = 0;
        if (k < end && (_s[k] == 'e' || _s[k] == 'E')) {
            ++k;
            bool eneg = false;
            if (_s[k] == '-' || _s[k] == '+') eneg = _s[k++] == '-';
            for (; k < end; ++k) {
                if (exp < 1000000000) exp = exp * 10 + (_s[k] - '0');
            }
            if (eneg) exp = -exp;
        }
        const bool overflow = found && lead + exp >= 0;
        const double mag = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -mag : mag;
    }

    // Scans the string whose opening quote is at start - 1. Returns its decoded text (a view of
    // the input when there are no escapes) and leaves `end` after the closing quote.
    std::string_view scan_string(std::size_t start, std::size_t& end) {
        const std::size_t begin = start - 1;
        std::size_t pos = start;
        bool escaped = false;
        for (;;) {
            std::size_t next = pos;
            while (next < _n && !kStringStop.stop[static_cast<unsigned char>(_s[next])]) ++next;
            if (next >= _n) fail("Unterminated string starting at", begin);
            const char c = _s[next];
            if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", next);
            if (c == '"') {
                end = next + 1;
                if (!escaped) return std::string_view(_s + start, next - start);
                _buf.append(_s + pos, next - pos);
                return _buf;
            }
            // A backslash.
            if (!escaped) {
                _buf.clear();
                escaped = true;
            }
            _buf.append(_s + pos, next - pos);
            ++next;
            if (next >= _n) fail("Unterminated string starting at", begin);
            const char e = _s[next];
            if (e != 'u') {
                char decoded = 0;
                switch (e) {
                    case '"': decoded = '"'; break;
                    case '\\': decoded = '\\'; break;
                    case '/': decoded = '/'; break;
                    case 'b': decoded = '\b'; break;
                    case 'f': decoded = '\f'; break;
                    case 'n': decoded = '\n'; break;
                    case 'r': decoded = '\r'; break;
                    case 't': decoded = '\t'; break;
                    default: fail("Invalid \\escape", next - 1);
                }
                _buf += decoded;
                pos = next + 1;
                continue;
            }
            ++next;  // first hex digit
            std::size_t esc_end = next + 4;
            // Python wants a character after the four digits (the closing quote at least).
            if (esc_end >= _n) fail("Invalid \\uXXXX escape", next - 1);
            std::uint32_t cp = read_hex4(next, esc_end - 5);
            if (cp >= 0xD800 && cp <= 0xDBFF && esc_end + 6 < _n && _s[esc_end] == '\\' && _s[esc_end + 1] == 'u') {
                const std::uint32_t low = read_hex4(esc_end + 2, esc_end + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + (((cp - 0xD800) << 10) | (low - 0xDC00));
                    esc_end += 6;
                }
            }
            // A lone surrogate stays as its three-byte form, so that writing it back gives the
            // same escape.
            append_utf8(_buf, cp);
            pos = esc_end;
        }
    }

    std::uint32_t read_hex4(std::size_t at, std::size_t error_pos) const {
        std::uint32_t v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const int h = hex_value(_s[k]);
            if (h < 0) fail("Invalid \\uXXXX escape", error_pos);
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return v;
    }

    // Python counts in code points: every byte that is not a continuation byte starts one.
    [[noreturn]] void fail(const std::string& msg, std::size_t byte_pos) const {
        if (byte_pos > _n) byte_pos = _n;
        std::size_t cp_pos = 0;
        std::size_t line = 1;
        std::size_t line_start_cp = 0;  // code point index just after the last newline
        for (std::size_t k = 0; k < byte_pos; ++k) {
            const auto c = static_cast<unsigned char>(_s[k]);
            if ((c & 0xC0) == 0x80) continue;
            ++cp_pos;
            if (c == '\n') {
                ++line;
                line_start_cp = cp_pos;
            }
        }
        throw JsonParseError(msg, line, cp_pos - line_start_cp + 1, cp_pos);
    }

    const char* _s;
    std::size_t _n;
    std::size_t _depth;
    std::vector<Frame> _stack;
    // Elements and members of the open containers, innermost last.
    std::vector<Json> _elements;
    std::vector<std::pair<std::string, Json>> _members;
    std::string _key;
    std::string _buf;
};

}  // namespace

JsonParseError::JsonParseError(const std::string& msg, std::size_t line, std::size_t column, std::size_t position)
    : std::runtime_error(msg + ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
                         std::to_string(position) + ")"),
      _msg(msg),
      _line(line),
      _column(column),
      _position(position) {}

JsonTooLargeError::JsonTooLargeError(std::size_t needed, std::size_t allowed, std::size_t text_bytes)
    : JsonParseError("The document is too large to read", 1, 1, 0),
      _reason("its values would take about " + size_text(needed) + " in memory, more than the " + size_text(allowed) +
              " allowed for " + size_text(text_bytes) + " of text"),
      _text("The document is too large to read: " + _reason) {}

std::string json_dumps(const Json& value, const DumpOptions& options) {
    std::string out;
    Writer(options, out).write(value);
    return out;
}

std::size_t json_memory_estimate(std::string_view text) {
    // Per value its Json and its place while the parser gathers it; per container the heap
    // vector; per member the key's pair; a text past the short-string buffer its bytes.
    constexpr std::size_t VALUE = 40, CONTAINER = 40, MEMBER = 56, LONG_TEXT = 17, SHORT_TEXT = 15;
    std::size_t values = 1, containers = 0, members = 0, long_text = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            const char* start = p;
            while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
            const std::size_t len = static_cast<std::size_t>(p - start);
            if (len > SHORT_TEXT) long_text += len + LONG_TEXT;
            if (p < end) ++p;
        } else if (c == '[' || c == '{') {
            ++containers;
        } else if (c == ',') {
            ++values;
        } else if (c == ':') {
            ++members;
        }
    }
    // Every value is the root, follows a comma or is the first in its container.
    values += containers;
    return values * VALUE + containers * CONTAINER + members * MEMBER + long_text;
}

namespace {

// A bound the estimate never exceeds, from counts of single bytes: every bracket, comma and
// colon counted as if none stood in a text, every byte as if in a long text, and a text's own
// cost for every quote. It takes a fraction of the estimate's time (no branch per text), and
// real documents stay far within their allowance by it, so the estimate itself is only made
// for the few that do not.
std::size_t json_memory_bound(std::string_view text) {
    std::size_t opens = 0, commas = 0, colons = 0, quotes = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i open_list = _mm_set1_epi8('['), open_map = _mm_set1_epi8('{'), comma = _mm_set1_epi8(','),
                  colon = _mm_set1_epi8(':'), quote = _mm_set1_epi8('"'), zero = _mm_setzero_si128();
    const auto total = [&](__m128i counts) {
        const __m128i sums = _mm_sad_epu8(counts, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    while (end - p >= 16) {
        // Byte counters of up to 255 blocks, then summed.
        __m128i o = zero, c = zero, k = zero, q = zero;
        for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            o = _mm_sub_epi8(o, _mm_or_si128(_mm_cmpeq_epi8(b, open_list), _mm_cmpeq_epi8(b, open_map)));
            c = _mm_sub_epi8(c, _mm_cmpeq_epi8(b, comma));
            k = _mm_sub_epi8(k, _mm_cmpeq_epi8(b, colon));
            q = _mm_sub_epi8(q, _mm_cmpeq_epi8(b, quote));
        }
        opens += total(o);
        commas += total(c);
        colons += total(k);
        quotes += total(q);
    }
#endif
    for (; p < end; ++p) {
        opens += *p == '[' || *p == '{';
        commas += *p == ',';
        colons += *p == ':';
        quotes += *p == '"';
    }
    // The estimate's costs (values are the root, the commas and the containers); at most one
    // text per two quotes, and one more left open at the end.
    return (1 + commas + opens) * 40 + opens * 40 + colons * 56 + text.size() + ((quotes + 1) / 2) * 17;
}

}  // namespace

namespace {

// A large object written with an indent (a project file: its sections on lines that begin with
// the indent's blanks and a quote) is parsed a member at a time on a few threads. A raw line
// break stands only between tokens, so such a line starts a member of the top-level object, or of
// something deeper in a text indented otherwise; each piece must then parse as exactly one
// member followed by ',' (the last by '}'), and pieces that all do make the object the whole
// text is. Any other text, or any piece that fails, is left to the one-thread parse, which gives
// the errors with their positions.
constexpr std::size_t SPLIT_MIN_BYTES = 4u << 20;
constexpr std::size_t SPLIT_MAX_THREADS = 4;

std::optional<Json> parse_members_apart(std::string_view text) {
    if (text.size() < SPLIT_MIN_BYTES || text.substr(0, 2) != "{\n") return std::nullopt;
    // The indent is that of the first member's line; deeper lines begin with more blanks.
    const std::size_t indent = text.find_first_not_of(' ', 2) - 2;
    if (indent == 0 || indent > 16 || text[2 + indent] != '"') return std::nullopt;
    const std::string member_line = "\n" + std::string(indent, ' ') + "\"";
    std::vector<std::size_t> starts;  // of each piece, at its key's quote
    for (std::size_t p = 1; p != std::string_view::npos; p = text.find(member_line, p + member_line.size()))
        starts.push_back(p + member_line.size() - 1);
    if (starts.size() < 2) return std::nullopt;
    const std::size_t pieces = starts.size();
    const auto piece = [&](std::size_t n) {
        const std::size_t end = n + 1 < pieces ? starts[n + 1] : text.size();
        return text.substr(starts[n], end - starts[n]);
    };
    // The largest pieces first, each to the thread with the fewest bytes so far.
    std::vector<std::size_t> order(pieces);
    for (std::size_t n = 0; n < pieces; ++n) order[n] = n;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return piece(a).size() > piece(b).size(); });
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, SPLIT_MAX_THREADS);
    std::vector<std::vector<std::size_t>> shares(threads);
    std::vector<std::size_t> loads(threads, 0);
    for (const std::size_t n : order) {
        const std::size_t t = static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        shares[t].push_back(n);
        loads[t] += piece(n).size();
    }
    std::vector<std::pair<std::string, Json>> members(pieces);
    std::atomic<bool> failed{false};
    const auto parse_share = [&](const std::vector<std::size_t>& share) {
        try {
            for (const std::size_t n : share) {
                if (failed.load(std::memory_order_relaxed)) return;
                members[n] = Parser(piece(n), 1).parse_member(n + 1 < pieces ? ',' : '}');
            }
        } catch (...) {
            failed = true;  // the one-thread parse tells what was wrong
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads && !shares[t].empty(); ++t) {
            try {
                helpers.emplace_back(parse_share, std::cref(shares[t]));
            } catch (const std::system_error&) {
                parse_share(shares[t]);  // no thread to be had: this one does it
            }
        }
        parse_share(shares[0]);
    }  // joined
    if (failed) return std::nullopt;
    // Duplicate keys keep the first position and the last value, as in every other object.
    Json root = Json::object();
    ObjectT& obj = *root.get_ptr<ObjectT*>();
    obj.reserve(pieces);
    fold_members(obj, members.begin(), members.end());
    return root;
}

}  // namespace

std::size_t json_memory_allowance(std::size_t text_bytes) { return (64u << 20) + 20 * text_bytes; }

Json json_loads(std::string_view text) {
    // Counted before anything is allocated: a few bytes of text can ask for a hundred bytes of
    // values each ("[],[],..."), and the machine's memory is not the reader's to take.
    const std::size_t allowed = json_memory_allowance(text.size());
    if (json_memory_bound(text) > allowed) {
        const std::size_t needed = json_memory_estimate(text);
        if (needed > allowed) throw JsonTooLargeError(needed, allowed, text.size());
    }
    if (std::optional<Json> split = parse_members_apart(text)) return std::move(*split);
    return Parser(text).parse();
}

// The largest file read_json_file takes: far above any real project, and far below what would
// exhaust the memory.
constexpr std::uintmax_t MAX_JSON_FILE_BYTES = 512u << 20;

// Whatever the path names, the read neither blocks (a named pipe) nor runs on without end
// (/dev/zero): such paths, and files over the cap, are a JsonFileError with the reason.
namespace {

std::string read_json_bytes(const std::filesystem::path& path, std::int64_t& mtime_ns) {
    try {
        return read_outside_file(path, MAX_JSON_FILE_BYTES, mtime_ns);
    } catch (const OutsideFileError& e) {
        throw JsonFileError(e.what());
    }
}

Json parse_file_text(std::string_view text, ByteOrderMark bom) {
    if (bom == ByteOrderMark::skip && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return json_loads(text);
}

}  // namespace

Json read_json_file(const std::filesystem::path& path, ByteOrderMark bom) {
    std::int64_t mtime_ns = 0;
    return parse_file_text(read_json_bytes(path, mtime_ns), bom);
}

Json read_stamped_json_file(const std::filesystem::path& path, FileStamp& stamp, ByteOrderMark bom) {
    std::int64_t mtime_ns = 0;
    const std::string data = read_json_bytes(path, mtime_ns);
    // The digest of a large project takes a fifth of its parse: made beside it, on bytes that
    // neither changes. Declared after `data`, the future waits for it before the bytes go, also
    // when the parse throws.
    std::future<std::string> digest;
    try {
        digest = std::async(std::launch::async, [&data] { return sha1_hex(data); });
    } catch (const std::system_error&) {
        digest = std::async(std::launch::deferred, [&data] { return sha1_hex(data); });
    }
    Json value = parse_file_text(data, bom);
    stamp = FileStamp{data.size(), mtime_ns, digest.get()};
    return value;
}

void write_json_file(const std::filesystem::path& path, const Json& value, const DumpOptions& options) {
    replace_file_text(path, json_dumps(value, options));  // the dump fails before any file is touched
}

void replace_own_file_text(const std::filesystem::path& path, std::string_view text,
                           const std::optional<std::filesystem::path>& tmp_name) {
    try {
        write_own_file_safely(path, text, tmp_name);
    } catch (const FileWriteError& e) {
        throw JsonFileError(e.what());
    }
}

void replace_file_text(const std::filesystem::path& path, std::string_view text,
                       const std::optional<std::filesystem::path>& tmp_name) {
    try {
        write_file_safely(path, text, tmp_name);
    } catch (const FileWriteError& e) {
        throw JsonFileError(e.what());
    }
}

}  // namespace velquor
