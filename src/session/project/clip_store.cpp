#include "session/project/clip_store.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/sha1_digest.h"

namespace velquor::clip_store {

namespace {

struct Slot {
    std::weak_ptr<const ClipEntry> entry;
    std::size_t length = 0;
};

struct Store {
    std::mutex mutex;
    std::unordered_map<std::string, Slot> entries;
};

Store& store() {
    static Store* s = new Store;  // never destroyed: holders may outlive static destruction
    return *s;
}

// The entry goes from the store with its last holder, unless the digest was made again since.
void release(const ClipEntry* entry) {
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        const auto it = s.entries.find(entry->digest);
        if (it != s.entries.end() && it->second.entry.expired()) s.entries.erase(it);
    }
    delete entry;
}

// The live entries whose text has this length; taken under the lock, compared outside it (and
// no reference is dropped under the lock, where a last one would run the deleter).
std::vector<SharedClip> entries_of_size(std::size_t length) {
    std::vector<SharedClip> out;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (const auto& [digest, slot] : s.entries)
        if (slot.length == length)
            if (SharedClip entry = slot.entry.lock()) out.push_back(std::move(entry));
    return out;
}

SharedClip make_entry(const std::string& text) {
    std::string digest = digest_of(text);
    SharedClip made(new ClipEntry{digest, text}, release);
    SharedClip existing;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        Slot& slot = s.entries[digest];
        existing = slot.entry.lock();
        if (!existing) slot = Slot{made, text.size()};
    }
    // Released outside the lock: dropping the unused copy runs its deleter.
    return existing ? existing : made;
}

}  // namespace

std::string digest_of(const std::string& text) { return sha1_hex(text); }

const SharedClip& hold(const std::string& text, SharedClip& held) {
    if (held && held->text == text) return held;
    // A text the history already holds (a restored or pasted widget) is found by content first,
    // which costs a compare where hashing would cost a pass of SHA-1.
    SharedClip found;
    for (SharedClip& entry : entries_of_size(text.size()))
        if (entry->text == text) {
            found = std::move(entry);
            break;
        }
    held = found ? std::move(found) : make_entry(text);
    return held;
}

SharedClip find(const std::string& digest) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    const auto it = s.entries.find(digest);
    return it == s.entries.end() ? nullptr : it->second.entry.lock();
}

std::size_t size() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::size_t live = 0;
    for (const auto& [digest, slot] : s.entries) live += slot.entry.expired() ? 0 : 1;
    return live;
}

}  // namespace velquor::clip_store
