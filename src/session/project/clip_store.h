#pragma once
// Large texts of widget records (a camera's embedded clip) held once for the whole process, by
// the SHA-1 digest of the text. Undo snapshots and the widgets themselves hold an entry instead of
// a copy: sixty snapshots of a screen with a 25 MiB clip would otherwise keep 2 GB.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velquor {

// One shared text and its digest (lower-case hex), never changed once made.
struct ClipEntry {
    std::string digest;
    std::string text;
};
// An entry stays in the store exactly as long as some holder keeps one of these.
using SharedClip = std::shared_ptr<const ClipEntry>;

// A shared text of one widget record: the record's key whose value it is.
struct RecordClip {
    std::string key;
    SharedClip clip;
};
using RecordClips = std::vector<RecordClip>;

namespace clip_store {

// The SHA-1 of `text` as lower-case hex.
std::string digest_of(const std::string& text);

// The entry that holds exactly `text`: `held` when it still does (the usual case, a compare and
// no hashing), else the store's entry of that text, made when there is none. `held` is set to it.
const SharedClip& hold(const std::string& text, SharedClip& held);

// The live entry of a digest, or null.
SharedClip find(const std::string& digest);

// Live entries (what the history and the widgets keep between them).
std::size_t size();

}  // namespace clip_store

}  // namespace velquor
