#pragma once
// Tag-to-tag data transfers at run time: On Update transfers copy every new value of a source
// tag to its partner, Tag Trigger transfers copy (or, both ways, swap) on their trigger's rising
// edge, and a one-time pass pushes every On Update transfer at Run start and after a connect.
// A side may name a whole structure; its element pairs are cached per transfer. Every copy goes
// through the operator-write path, which runs the trigger tail again, so chains propagate within
// one update. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor {

class DataTransfers {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // What the transfers need of the window that holds them.
    struct Links {
        // The project's list, edited in place by its manager; a member of the main window's state.
        const Json& transfers;
        const std::unordered_map<std::string, Json>& values;
        std::function<void(const std::string& name, const Json& value)> write;
        std::function<Json()> browsable_tags;
        // Changes whenever the project tag list is replaced or reshaped; with its length it keys
        // the pair cache.
        std::function<std::pair<std::uint64_t, std::size_t>()> tags_key;
    };
    // Copies nested deeper than this are a loop that never settles (a text tag paired both ways
    // with a number tag): the rest of that chain is dropped.
    static constexpr int MAX_NESTING = 32;

    explicit DataTransfers(Links links) : _l(std::move(links)) {}

    void check_triggers(const std::string& tag_name, const Json& value);
    // The (side A, side B) names one transfer moves.
    std::shared_ptr<const Pairs> pairs(const Json& transfer);
    void invalidate_pairs();
    void run_all_once();
    // Run entry, project load and new.
    void reset_trigger_state() { _prev.clear(); }
    // While the manager edits the list in place, every check reads the records afresh.
    void set_live_edit(bool on);

    // transfer_id text to the last trigger state seen.
    std::unordered_map<std::string, bool> _prev;

private:
    struct CacheEntry {
        std::string a, b;
        std::pair<std::uint64_t, std::size_t> tags;
        std::shared_ptr<const Pairs> pairs;
    };
    // The active transfers as the checks read them, rebuilt when the cache is emptied, the tag
    // list changes or the list changes length.
    struct Active {
        std::string id;
        bool trigger = false;  // Tag Trigger; else On Update
        bool a_to_b = false, b_to_a = false;
        std::string trigger_tag;
        std::shared_ptr<const Pairs> pairs;
    };
    void _compile();
    bool _view_current() const;
    void _write(const std::string& name, const Json& value);

    Links _l;
    std::unordered_map<std::string, CacheEntry> _cache;
    // A check holds its own reference: a nested check may rebuild the view under it.
    std::shared_ptr<const std::vector<Active>> _active;
    std::unordered_set<std::string> _names;  // every pair member and trigger tag of `_active`
    bool _view_valid = false;
    bool _live_edit = false;
    std::pair<std::uint64_t, std::size_t> _view_tags{};
    std::size_t _view_count = 0;
    int _depth = 0;
    bool _warned = false;
};

}  // namespace velquor
