#include "comms/eds_parser.h"

#include <algorithm>
#include <unordered_map>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "comms/tag_import_io.h"

namespace velquor {

namespace {

// Builds an EdsMap: a key that comes again replaces the value and keeps its first place. The
// index keeps that lookup constant-time, so a file of many thousand keys stays linear.
class MapBuilder {
public:
    void put(std::string key, std::string value) {
        const auto [it, fresh] = _index.try_emplace(key, _map.size());
        if (fresh) _map.emplace_back(std::move(key), std::move(value));
        else _map[it->second].second = std::move(value);
    }
    EdsMap take() { return std::move(_map); }

private:
    EdsMap _map;
    std::unordered_map<std::string, std::size_t> _index;
};

bool is_word(char32_t cp) { return cp == U'_' || py_char_isalnum(cp); }

// The digits after `prefix` when `key` is exactly the prefix and one or more decimal digits.
std::optional<std::string_view> numbered(std::string_view key, std::string_view prefix) {
    if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = key.substr(prefix.size());
    std::size_t pos = 0;
    while (pos < digits.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(digits, pos, cp);
        if (n == 0 || !py_char_isdecimal(cp)) return std::nullopt;
        pos += n;
    }
    return digits;
}

std::string field(const std::vector<std::string>& fields, std::size_t index) {
    return index < fields.size() ? fields[index] : std::string();
}

}  // namespace

std::string _strip_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '$' && !quoted) {
            const std::size_t lf = text.find('\n', i);
            if (lf == std::string_view::npos) break;
            i = lf;
            out += '\n';
            continue;
        }
        out += c;
    }
    return out;
}

EdsMap _split_sections(std::string_view text) {
    struct Header {
        std::size_t open, close;
    };
    std::vector<Header> headers;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find('[', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) break;
        if (close == open + 1) {  // "[]" names nothing
            pos = open + 1;
            continue;
        }
        headers.push_back({open, close});
        pos = close + 1;
    }
    MapBuilder sections;
    for (std::size_t h = 0; h < headers.size(); ++h) {
        const std::size_t end = h + 1 < headers.size() ? headers[h + 1].open : text.size();
        const std::string_view name = text.substr(headers[h].open + 1, headers[h].close - headers[h].open - 1);
        sections.put(std::string(py_strip(name)), std::string(text.substr(headers[h].close + 1, end - headers[h].close - 1)));
    }
    return sections.take();
}

namespace {

const std::string* find_section(const EdsMap& sections, std::string_view name) {
    const std::string wanted = py_lower(name);
    for (const auto& [k, body] : sections)
        if (py_lower(k) == wanted) return &body;
    return nullptr;
}

}  // namespace

std::string _section(const EdsMap& sections, std::string_view name) {
    const std::string* body = find_section(sections, name);
    return body ? *body : std::string();
}

EdsMap _entries(std::string_view text) {
    MapBuilder entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos) break;
        // The key: the run of word characters before the blanks before "=", not reaching back
        // over the end of the previous entry.
        std::size_t key_end = eq;
        while (key_end > pos) {
            std::size_t p = key_end;
            if (!is_py_whitespace(prev_utf8(text, p))) break;
            key_end = p;
        }
        std::size_t key_start = key_end;
        while (key_start > pos) {
            std::size_t p = key_start;
            if (!is_word(prev_utf8(text, p))) break;
            key_start = p;
        }
        if (key_start == key_end) {
            pos = eq + 1;
            continue;
        }
        const std::size_t semi = text.find(';', eq + 1);
        if (semi == std::string_view::npos) break;
        entries.put(std::string(text.substr(key_start, key_end - key_start)),
                    std::string(py_strip(text.substr(eq + 1, semi - eq - 1))));
        pos = semi + 1;
    }
    return entries.take();
}

std::vector<std::string> _split_fields(std::string_view value) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    for (const char c : value) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.emplace_back(py_strip(current));
            current.clear();
            continue;
        }
        current += c;
    }
    fields.emplace_back(py_strip(current));
    return fields;
}

std::string _unquote(std::string_view s) {
    const std::string_view t = py_strip(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return std::string(t.substr(1, t.size() - 2));
    return std::string(t);
}

std::int64_t _as_int(std::string_view s, std::int64_t fallback) {
    const std::string_view t = py_strip(s);
    if (t.empty()) return fallback;
    try {
        // A sign before "0x" is no number in either form.
        return py_lower(t.substr(0, 2)) == "0x" ? py_int(t, 16) : py_int(t, 10);
    } catch (const std::invalid_argument&) {
    } catch (const std::overflow_error&) {
    }
    return fallback;
}

EDSDevice parse_eds_bytes(std::string_view bytes) {
    std::string text;
    try {
        check_utf8(bytes);
        text = std::string(bytes.substr(bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0));
    } catch (const Utf8Error&) {
        text = latin1_to_utf8(bytes);
    }
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            lf += text[i];
            continue;
        }
        lf += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }

    const EdsMap sections = _split_sections(_strip_comments(lf));
    const std::string* device_section = find_section(sections, "Device");
    if (!device_section) throw InvalidEdsError(EDS_NO_DEVICE_TEXT);
    const std::string& device_body = *device_section;
    if (py_strip(device_body).empty()) throw InvalidEdsError(EDS_EMPTY_DEVICE_TEXT);

    EDSDevice device;
    const EdsMap device_keys = _entries(device_body);
    const auto value_of = [](const EdsMap& map, std::string_view key) {
        for (const auto& [k, v] : map)
            if (k == key) return v;
        return std::string();
    };
    device.vendor_name = _unquote(value_of(device_keys, "VendName"));
    device.product_name = _unquote(value_of(device_keys, "ProdName"));
    device.catalog = _unquote(value_of(device_keys, "Catalog"));
    device.product_code = _as_int(value_of(device_keys, "ProdCode"));
    device.major_rev = _as_int(value_of(device_keys, "MajRev"));
    device.minor_rev = _as_int(value_of(device_keys, "MinRev"));

    std::vector<std::pair<std::string, EDSAssembly>> by_key;
    for (const auto& [key, value] : _entries(_section(sections, "Assembly"))) {
        const auto digits = numbered(key, "Assem");
        if (!digits) continue;
        const std::int64_t instance = _as_int(*digits, -1);
        if (instance < 0) continue;  // beyond the integer width
        const std::vector<std::string> fields = _split_fields(value);
        by_key.emplace_back(key, EDSAssembly{instance, _as_int(field(fields, 2)), _unquote(field(fields, 0))});
    }
    for (const auto& [key, a] : by_key) device.assemblies.push_back(a);
    std::stable_sort(device.assemblies.begin(), device.assemblies.end(),
                     [](const EDSAssembly& a, const EDSAssembly& b) { return a.instance < b.instance; });

    std::optional<std::vector<std::string>> chosen;
    std::string chosen_name;
    for (const auto& [key, value] : _entries(_section(sections, "Connection Manager"))) {
        if (!numbered(key, "Connection")) continue;
        std::vector<std::string> fields = _split_fields(value);
        std::string name = _unquote(field(fields, 12));
        const bool exclusive = py_lower(name).find("exclusive") != std::string::npos;
        if (!chosen || exclusive) {
            chosen = std::move(fields);
            chosen_name = std::move(name);
        }
        if (exclusive) break;
    }
    if (!chosen) return device;

    const auto resolve = [&](const std::string& token) -> std::optional<EDSAssembly> {
        const std::string t(py_strip(token));
        if (!numbered(t, "Assem")) return std::nullopt;
        for (const auto& [key, a] : by_key)
            if (key == t) return a;
        return std::nullopt;
    };
    device.output_assembly = resolve(field(*chosen, 4));
    device.input_assembly = resolve(field(*chosen, 7));
    device.config_assembly = resolve(field(*chosen, 10));
    device.connection_name = chosen_name;
    return device;
}

EDSDevice parse_eds(const std::filesystem::path& path) { return parse_eds_bytes(read_import_file(path)); }

}  // namespace velquor
