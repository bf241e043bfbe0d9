// Input feeds: the IO_Mapping copies and analog scaling rows read back from the stored routines,
// and the walk from a device tag to the input it feeds.
#include "logic/codegen/io_feeds.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"

namespace velquor::io_feeds {

namespace {

// The code point at `pos` and its length; a byte that starts no well-formed sequence counts as
// one character that is neither a word character nor white space.
std::size_t char_at(std::string_view s, std::size_t pos, char32_t& cp) {
    const std::size_t n = utf8_sequence(s, pos, cp);
    if (n == 0) {
        cp = 0xFFFF;  // a noncharacter: no class claims it
        return 1;
    }
    return n;
}

// \s* and \w+ of a Python text pattern: advances `pos` past the run.
void skip_space(std::string_view s, std::size_t& pos) {
    char32_t cp = 0;
    while (pos < s.size()) {
        const std::size_t n = char_at(s, pos, cp);
        if (!is_py_whitespace(cp)) return;
        pos += n;
    }
}

void skip_word(std::string_view s, std::size_t& pos) {
    char32_t cp = 0;
    while (pos < s.size()) {
        const std::size_t n = char_at(s, pos, cp);
        if (cp != U'_' && !py_char_isalnum(cp)) return;
        pos += n;
    }
}

const char* type_name(const Json& v) {
    if (v.is_array()) return "list";
    if (v.is_object()) return "dict";
    return "NoneType";
}

// A range value as float(value or 0) reads it: absent, empty and zero values are 0, a text is a
// decimal number. Throws std::invalid_argument for anything else.
double range_number(const Json& v) {
    if (!is_truthy(v)) return 0.0;
    if (v.is_boolean()) return 1.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return py_float(v.get_ref<const std::string&>());
    throw std::invalid_argument(std::string("float() argument must be a string or a real number, not '") +
                                type_name(v) + "'");
}

// A tag name of an analog row. The routine binds the trimmed name, so the feed must too.
std::string row_tag(const Json& row, const char* key) {
    const Json& v = json_member(row, key);
    return v.is_string() ? std::string(py_strip(v.get_ref<const std::string&>())) : std::string();
}

void add_mapping_copies(const Json& routine, const std::set<std::string>& device_tags, FeedMap& feeds) {
    const Json& source = json_member(routine, "source");
    if (!source.is_string()) return;
    const Json& bindings = json_member(routine, "var_bindings");
    if (!bindings.is_object() || bindings.empty()) return;
    // The bindings are an ordered map searched linearly; an IO_Mapping of thousands of lines
    // needs a hashed view of them.
    std::unordered_map<std::string_view, const std::string*> bound;
    bound.reserve(bindings.size());
    for (auto it = bindings.begin(); it != bindings.end(); ++it)
        if (it->is_string()) bound.emplace(it.key(), &it->get_ref<const std::string&>());
    for (const auto& [target, from] : _assignments(source.get_ref<const std::string&>())) {
        const auto dest = bound.find(target);
        const auto src = bound.find(from);
        if (dest == bound.end() || src == bound.end()) continue;
        const std::string& fed = *dest->second;
        const std::string& device = *src->second;
        if (fed.empty() || device.empty() || !device_tags.count(device) || device_tags.count(fed)) continue;
        if (!feeds.contains(fed)) feeds.set(fed, Feed{device, Inverse{}});
    }
}

void add_scaling_rows(const Json& routine, FeedMap& feeds) {
    const Json& inputs = json_member(json_member(routine, "auto_analog_scale_source"), "inputs");
    if (!inputs.is_array()) return;
    for (const Json& row : inputs) {
        std::string scaled = row_tag(row, "scaled_tag");
        std::string raw = row_tag(row, "raw_tag");
        if (scaled.empty() || raw.empty() || !feeds.contains(raw)) continue;
        const double raw_min = range_number(json_member(row, "raw_min"));
        const double raw_max = range_number(json_member(row, "raw_max"));
        const double eu_min = range_number(json_member(row, "eu_min"));
        const double eu_max = range_number(json_member(row, "eu_max"));
        if (eu_max == eu_min) continue;  // nothing to undo the scaling with
        if (!feeds.contains(scaled))
            feeds.set(std::move(scaled), Feed{std::move(raw), Inverse::analog(raw_min, raw_max, eu_min, eu_max)});
    }
}

}  // namespace

std::vector<std::pair<std::string_view, std::string_view>> _assignments(std::string_view text) {
    // The runs are greedy and nothing after a run could match a shorter one, so one forward pass
    // from each line start decides the attempt there.
    std::vector<std::pair<std::string_view, std::string_view>> found;
    std::size_t line = 0;
    while (line <= text.size()) {
        std::size_t p = line;
        skip_space(text, p);
        const std::size_t target = p;
        skip_word(text, p);
        const std::size_t target_end = p;
        // Every line start up to here reaches the same character, so it fails or matches alike.
        std::size_t settled = target;
        if (target_end > target) {
            skip_space(text, p);
            if (text.compare(p, 2, ":=") == 0) {
                p += 2;
                skip_space(text, p);
                const std::size_t source = p;
                skip_word(text, p);
                const std::size_t source_end = p;
                skip_space(text, p);
                if (source_end > source && p < text.size() && text[p] == ';') {
                    found.emplace_back(text.substr(target, target_end - target), text.substr(source, source_end - source));
                    settled = p;
                }
            }
        }
        const std::size_t nl = text.find('\n', settled);
        if (nl == std::string_view::npos) break;
        line = nl + 1;
    }
    return found;
}

std::optional<Json> Inverse::operator()(const Json& fed) const {
    if (kind == Kind::Identity) return fed;
    std::optional<double> x;
    if (fed.is_boolean())
        x = fed.get<bool>() ? 1.0 : 0.0;
    else if (fed.is_number())
        x = fed.get<double>();
    else if (fed.is_string())
        x = float_from_text(fed.get_ref<const std::string&>());
    if (!x) return std::nullopt;
    const double raw = (*x - eu_min) / (eu_max - eu_min) * (raw_max - raw_min) + raw_min;
    // A raw value no device could send (infinite, NaN, past 64 bits) is no value at all.
    if (!std::isfinite(raw)) return std::nullopt;
    try {
        return Json(py_round_to_int(raw));
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
}

FeedMap input_feeds(const Json& routines, const std::set<std::string>& device_tags) {
    FeedMap feeds;
    if (!routines.is_array()) return feeds;
    for (const Json& r : routines) {
        const Json& name = json_member(r, "name");
        if (name.is_string() && name.get_ref<const std::string&>() == "IO_Mapping")
            add_mapping_copies(r, device_tags, feeds);
    }
    for (const Json& r : routines) add_scaling_rows(r, feeds);
    return feeds;
}

SourceMap sources(const FeedMap& feeds) {
    SourceMap by_source;
    by_source.reserve(feeds.size());
    for (const auto& [fed, feed] : feeds) by_source.insert_or_assign(feed.source, FedInput{fed, feed.inverse});
    return by_source;
}

Json source_value(const std::string& tag, const SourceMap& by_source, const TagRead& read, int depth) {
    // Walked forward to the chain's far end, then passed back link by link.
    std::array<const Inverse*, MAX_FEED_LINKS> links{};
    int n = 0;
    const std::string* at = &tag;
    for (int d = depth < 0 ? 0 : depth; d < MAX_FEED_LINKS; ++d) {
        const auto it = by_source.find(*at);
        if (it == by_source.end()) break;
        links[static_cast<std::size_t>(n++)] = &it->second.inverse;
        at = &it->second.fed_tag;
    }
    Json value = read(*at);
    for (int i = n - 1; i >= 0; --i) {
        if (value.is_null()) return Json();
        const Inverse& inverse = *links[static_cast<std::size_t>(i)];
        if (inverse.kind == Inverse::Kind::Identity) continue;
        std::optional<Json> back = inverse(value);
        if (!back) return Json();
        value = std::move(*back);
    }
    return value;
}

}  // namespace velquor::io_feeds
