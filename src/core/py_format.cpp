#include "core/py_format.h"

#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/py_number.h"
#include "core/utf8.h"

namespace velquor {

namespace {

// Larger widths and precisions are refused rather than filling memory.
constexpr std::int64_t MAX_FIELD = 10000;

struct Spec {
    std::string fill = " ";
    char align = 0;  // 0: the type's default
    char sign = '-';
    std::int64_t width = -1;
    std::int64_t precision = -1;
    char type = 0;  // 0: none given
    bool fill_given = false;
};

bool is_align(char32_t c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

std::int64_t read_number(std::string_view s, std::size_t& pos) {
    std::int64_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        n = n * 10 + (s[pos] - '0');
        if (n > MAX_FIELD) throw PyFormatError("width or precision too big");
        ++pos;
    }
    return n;
}

const char* type_name(const Json& value) {
    if (value.is_boolean()) return "bool";
    if (value.is_number_integer()) return "int";
    if (value.is_number_float()) return "float";
    return "str";
}

Spec parse_spec(std::string_view s, char default_align, const Json& value) {
    Spec spec;
    std::size_t pos = 0;
    if (!s.empty()) {
        std::size_t first_end = 0;
        char32_t first = next_utf8(s, first_end);
        if (first_end < s.size() && is_align(static_cast<unsigned char>(s[first_end]))) {
            spec.fill = std::string(s.substr(0, first_end));
            spec.fill_given = true;
            spec.align = s[first_end];
            pos = first_end + 1;
        } else if (is_align(first)) {
            spec.align = s[0];
            pos = 1;
        }
    }
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) spec.sign = s[pos++];
    if (pos < s.size() && (s[pos] == 'z' || s[pos] == '#'))
        throw PyFormatError(std::string("format option '") + s[pos] + "' is not supported");
    if (pos < s.size() && s[pos] == '0') {
        if (!spec.fill_given) {
            spec.fill = "0";
            if (!spec.align && default_align == '>') spec.align = '=';
        }
        ++pos;
    }
    if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') spec.width = read_number(s, pos);
    if (pos < s.size() && (s[pos] == ',' || s[pos] == '_'))
        throw PyFormatError(std::string("grouping option '") + s[pos] + "' is not supported");
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') throw PyFormatError("Format specifier missing precision");
        spec.precision = read_number(s, pos);
    }
    if (s.size() - pos > 1)
        throw PyFormatError("Invalid format specifier '" + std::string(s) + "' for object of type '" +
                            type_name(value) + "'");
    if (pos < s.size()) spec.type = s[pos];
    if (!spec.align) spec.align = default_align;
    return spec;
}

[[noreturn]] void unknown_code(char type, const char* kind) {
    throw PyFormatError(std::string("Unknown format code '") + type + "' for object of type '" + kind + "'");
}

// `sign` (possibly empty) and `body`, padded to the width as the alignment says.
std::string pad(const Spec& spec, std::string_view sign, std::string_view body) {
    const std::int64_t len = static_cast<std::int64_t>(utf8_count(sign) + utf8_count(body));
    const std::int64_t n = spec.width > len ? spec.width - len : 0;
    auto fill = [&](std::int64_t k) {
        std::string out;
        for (std::int64_t i = 0; i < k; ++i) out += spec.fill;
        return out;
    };
    std::string out;
    switch (spec.align) {
    case '<': out.append(sign).append(body).append(fill(n)); break;
    case '^': out.append(fill(n / 2)).append(sign).append(body).append(fill(n - n / 2)); break;
    case '=': out.append(sign).append(fill(n)).append(body); break;
    default: out.append(fill(n)).append(sign).append(body); break;
    }
    return out;
}

std::string sign_text(const Spec& spec, bool negative) {
    if (negative) return "-";
    if (spec.sign == '+') return "+";
    if (spec.sign == ' ') return " ";
    return {};
}

// printf's %.*e and %.*f, but the same whatever LC_NUMERIC the process runs under.
std::string digits_text(double x, std::chars_format form, int precision) {
    std::vector<char> buf(static_cast<std::size_t>(precision) + 400);
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, form, precision);
    return std::string(buf.data(), r.ptr);
}

void strip_fraction_zeros(std::string& s) {
    if (s.find('.') == std::string::npos) return;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
}

// Python's general format of a finite, non-negative x with p significant digits. `add_dot` is
// the form without a type letter: exponent form from one digit earlier, and ".0" on whole
// numbers.
std::string general(double x, std::int64_t p, bool add_dot) {
    if (p == 0) p = 1;
    const int digits = static_cast<int>(p);
    const std::string e = digits_text(x, std::chars_format::scientific, digits - 1);
    const int exp = std::atoi(e.c_str() + e.find('e') + 1);
    if (exp < -4 || exp >= digits - (add_dot ? 1 : 0)) {
        std::string mantissa = e.substr(0, e.find('e'));
        strip_fraction_zeros(mantissa);
        return mantissa + e.substr(e.find('e'));
    }
    std::string fixed = digits_text(x, std::chars_format::fixed, digits - 1 - exp);
    strip_fraction_zeros(fixed);
    if (add_dot && fixed.find('.') == std::string::npos) fixed += ".0";
    return fixed;
}

std::string format_float(double x, const Spec& spec) {
    const char type = spec.type;
    if (type != 0 && type != 'e' && type != 'E' && type != 'f' && type != 'F' && type != 'g' && type != 'G' &&
        type != '%')
        unknown_code(type, "float");
    const bool negative = !std::isnan(x) && std::signbit(x);
    const double a = std::fabs(x);
    const bool upper = type == 'E' || type == 'F' || type == 'G';
    std::string body;
    if (!std::isfinite(x)) {
        body = std::isnan(x) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        if (type == '%') body += '%';
    } else {
        const std::int64_t p = spec.precision;
        switch (type) {
        case 0:
            if (p < 0) {
                body = py_float_repr(a);
            } else {
                body = general(a, p, true);
            }
            break;
        case 'e':
        case 'E': body = digits_text(a, std::chars_format::scientific, static_cast<int>(p < 0 ? 6 : p)); break;
        case 'f':
        case 'F': body = digits_text(a, std::chars_format::fixed, static_cast<int>(p < 0 ? 6 : p)); break;
        case 'g':
        case 'G': body = general(a, p < 0 ? 6 : p, false); break;
        case '%': body = digits_text(a * 100.0, std::chars_format::fixed, static_cast<int>(p < 0 ? 6 : p)) + "%"; break;
        }
        if (upper)
            for (char& c : body)
                if (c == 'e') c = 'E';
    }
    return pad(spec, sign_text(spec, negative), body);
}

std::string format_int(std::int64_t v, const Spec& spec) {
    const char type = spec.type;
    if (type == 'e' || type == 'E' || type == 'f' || type == 'F' || type == 'g' || type == 'G' || type == '%')
        return format_float(static_cast<double>(v), spec);
    if (type != 0 && type != 'd' && type != 'x' && type != 'X' && type != 'o' && type != 'b') unknown_code(type, "int");
    if (spec.precision >= 0) throw PyFormatError("Precision not allowed in integer format specifier");
    const bool negative = v < 0;
    std::uint64_t m = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const unsigned base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
    const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string body;
    do {
        body.insert(body.begin(), digits[m % base]);
        m /= base;
    } while (m != 0);
    return pad(spec, sign_text(spec, negative), body);
}

std::string format_text(std::string_view text, const Spec& spec) {
    if (spec.type != 0 && spec.type != 's') unknown_code(spec.type, "str");
    if (spec.sign != '-') throw PyFormatError("Sign not allowed in string format specifier");
    if (spec.align == '=') throw PyFormatError("'=' alignment not allowed in string format specifier");
    std::string_view body = text;
    if (spec.precision >= 0) {
        std::size_t pos = 0;
        for (std::int64_t i = 0; i < spec.precision && pos < text.size(); ++i) next_utf8(text, pos);
        body = text.substr(0, pos);
    }
    return pad(spec, {}, body);
}

}  // namespace

std::string py_format_value(const Json& value, std::string_view spec_text) {
    try {
        if (value.is_boolean()) {
            if (spec_text.empty()) return value.get<bool>() ? "True" : "False";
            return format_int(value.get<bool>() ? 1 : 0, parse_spec(spec_text, '>', value));
        }
        if (value.is_number_integer() || value.is_number_unsigned()) {
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
                throw PyFormatError("integer too large");
            return format_int(value.get<std::int64_t>(), parse_spec(spec_text, '>', value));
        }
        if (value.is_number_float()) return format_float(value.get<double>(), parse_spec(spec_text, '>', value));
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (spec_text.empty()) return text;
            return format_text(text, parse_spec(spec_text, '<', value));
        }
    } catch (const Utf8Error& e) {
        throw PyFormatError(e.what());
    }
    throw PyFormatError(std::string("cannot format a value of type ") + value.type_name());
}

namespace {

// Walks the template: literal text goes to `out`, each replacement field's inside (without its
// braces) to `field`.
template <typename Field>
std::string walk(std::string_view t, Field&& field) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '}') {
            if (i + 1 < t.size() && t[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw PyFormatError("Single '}' encountered in format string");
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        // The field ends at the brace that balances this one (a spec may nest fields).
        std::size_t depth = 1, j = i + 1;
        for (; j < t.size(); ++j) {
            if (t[j] == '{') ++depth;
            else if (t[j] == '}' && --depth == 0) break;
        }
        if (j >= t.size()) {
            if (i + 1 == t.size()) throw PyFormatError("Single '{' encountered in format string");
            throw PyFormatError("expected '}' before end of string");
        }
        out += field(t.substr(i + 1, j - i - 1));
        i = j;
    }
    return out;
}

}  // namespace

std::string py_format(std::string_view templ, const Json& value) {
    int auto_index = 0;  // next "{}" index; -1 once a field named its index
    bool manual = false;
    return walk(templ, [&](std::string_view inside) {
        const std::size_t name_end = inside.find_first_of(":!");
        const std::string_view name = inside.substr(0, name_end);
        if (name.find_first_of(".[") != std::string_view::npos)
            throw PyFormatError("attribute and item access are not supported in a field");
        std::int64_t index = 0;
        if (name.empty()) {
            if (manual) throw PyFormatError("cannot mix numbered fields ({0}) with automatic ones ({})");
            index = auto_index++;
        } else if (name.find_first_not_of("0123456789") == std::string_view::npos) {
            if (auto_index > 0)
                throw PyFormatError("cannot mix automatic fields ({}) with numbered ones ({0})");
            manual = true;
            index = name.size() > 6 ? MAX_FIELD : std::stoll(std::string(name));
        } else {
            throw PyFormatError("'" + std::string(name) + "'");
        }
        if (index != 0)
            throw PyFormatError("Replacement index " + std::to_string(index) + " out of range for positional args tuple");
        std::string_view spec;
        if (name_end != std::string_view::npos) {
            if (inside[name_end] == '!') throw PyFormatError("conversions are not supported in a field");
            spec = inside.substr(name_end + 1);
        }
        if (spec.find_first_of("{}") != std::string_view::npos)
            throw PyFormatError("nested fields are not supported in a format spec");
        return py_format_value(value, spec);
    });
}

std::string py_fill_braces(std::string_view templ, std::string_view text) {
    int fields = 0;
    return walk(templ, [&](std::string_view inside) {
        if (!inside.empty()) throw PyFormatError("only {} may stand in the command, not {" + std::string(inside) + "}");
        if (++fields > 1) throw PyFormatError("the command may hold {} only once");
        return std::string(text);
    });
}

}  // namespace velquor
