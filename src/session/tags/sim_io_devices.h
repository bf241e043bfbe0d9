#pragma once
// Simulated I/O devices: while the Data Exchange devices are simulated, each device input reports
// the value of the input tag that the generated routines fill from it. This keeps the map from
// each such device tag to the tag it feeds, rebuilt only when the routines, tags or devices it
// depends on change in number or size. Qt-free.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "logic/codegen/io_feeds.h"

namespace velquor {

// A device input seen from its source side: the tag it fills, and how that tag's value turns
// back into the device's.
using FedInput = io_feeds::FedInput;
// Device tag -> the input it feeds.
using FeedSources = io_feeds::SourceMap;
// The feed chains of the routines over the given device tag names; while none is registered no
// device input is fed.
using FeedSourcesProvider = std::function<FeedSources(const Json& routines, const std::set<std::string>& device_tags)>;

class SimulatedDeviceFeeds {
public:
    // Counts only: the I/O mapping and analog scaling routines (id, length of their source in
    // characters, number of bindings), then the numbers of tags and of devices.
    struct Key {
        std::vector<std::tuple<Json, std::size_t, std::size_t>> routines;
        std::size_t tags = 0;
        std::size_t devices = 0;
        bool operator==(const Key&) const = default;
    };

    static Key cache_key(const Json& routines, const Json& tags, const Json& devices);
    // "<device prefix>.Connected", the prefix made from the device's name (its id without one).
    static std::string connected_tag(const Json& device);

    // The feed map, rebuilt first when the key differs from the last build's.
    const FeedSources& sources(const Json& routines, const Json& tags, const Json& devices);
    // The Connected tag of every device, as of the last build.
    const std::set<std::string>& connected_tags() const { return _conn_tags; }
    // Forces a rebuild at the next call.
    void reset() { _key.reset(); }
    bool has_key() const { return _key.has_value(); }

    FeedSourcesProvider provider;

private:
    std::optional<Key> _key;
    FeedSources _by_source;
    std::set<std::string> _conn_tags;
};

}  // namespace velquor
