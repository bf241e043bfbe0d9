#pragma once
// The input feeds of the generated routines: which project tags the IO_Mapping and analog
// scaling routines fill from a Data Exchange device every scan, and, for a simulated device,
// which value its tag must report so that the logic sees the value set on the input it feeds.
// Headless and stateless; nothing here changes its arguments.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_name_rules.h"

namespace velquor::io_feeds {

// How a fed tag's value turns back into its source's: unchanged (an IO_Mapping copy), or the
// analog scaling undone with the row's own range. A plain value, so a read through a feed chain
// allocates nothing for it.
struct Inverse {
    enum class Kind : std::uint8_t { Identity, Analog };
    Kind kind = Kind::Identity;
    double raw_min = 0, raw_max = 0, eu_min = 0, eu_max = 0;

    static Inverse analog(double raw_min, double raw_max, double eu_min, double eu_max) {
        return Inverse{Kind::Analog, raw_min, raw_max, eu_min, eu_max};
    }
    // The source's value, or nullopt when `fed` has no number reading (the analog kind takes a
    // number, a boolean or a decimal text) or the raw value is no finite 64-bit integer.
    std::optional<Json> operator()(const Json& fed) const;
    bool operator==(const Inverse&) const = default;
};

struct Feed {
    std::string source;
    Inverse inverse;
    bool operator==(const Feed&) const = default;
};

// Fed tag -> its feed, in the order the entries were found.
using FeedMap = seqgen::OrderedNameMap<Feed>;

// A source tag seen from its side: the tag it feeds and how that tag's value turns back into it.
struct FedInput {
    std::string fed_tag;
    Inverse inverse;
};
// Source tag -> the input it feeds.
using SourceMap = std::unordered_map<std::string, FedInput>;

// Every plain assignment "<ident> := <ident>;" that begins a line (white space before it
// allowed), as (target, source) views into `text`, in text order: what the multi-line pattern
// ^\s*(\w+)\s*:=\s*(\w+)\s*; of a Python text pattern finds. Whatever follows the ";" is ignored.
std::vector<std::pair<std::string_view, std::string_view>> _assignments(std::string_view text);

// The feeds of `routines` (the project's logic routines; anything but a list counts as none)
// over the device tag names; the first feed found for a tag stands. Every routine named exactly "IO_Mapping" gives a feed for each line
// "<dest> := <source>;" whose source binds a device tag and whose destination binds a tag that
// is not one; then each row of an analog scaling routine's `auto_analog_scale_source` whose raw
// tag is already fed feeds its scaled tag, unless its EU range is empty. Throws
// std::invalid_argument, Python's message, for a range value of such a row that is no number.
FeedMap input_feeds(const Json& routines, const std::set<std::string>& device_tags);

// The feeds reversed; of several fed tags sharing a source, the one found last stands.
SourceMap sources(const FeedMap& feeds);

using TagRead = std::function<Json(const std::string& tag)>;

// Links followed before a tag is read as it is; also ends a loop in the map.
inline constexpr int MAX_FEED_LINKS = 5;

// The value the simulated device tag `tag` reports: `read` of the tag at the end of its chain
// (at most MAX_FEED_LINKS links), passed back through each link's inverse; null when a value on
// the way is null or an inverse has none. A tag that is no source reads through `read`. Errors
// of `read` pass through.
Json source_value(const std::string& tag, const SourceMap& by_source, const TagRead& read, int depth = 0);

}  // namespace velquor::io_feeds
