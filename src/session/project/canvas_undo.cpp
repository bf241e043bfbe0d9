/*
 * Rebuilds a complete canvas record from a snapshot that keeps clip texts apart, and compares two
 * snapshots, clips first.
 */
#include "session/project/canvas_undo.h"

namespace velquor {

Json UndoSnapshot::full_record() const {
    Json full = record;
    for (const Clip& c : clips) full["widgets"][c.widget][c.key] = c.clip->text;
    return full;
}

bool UndoSnapshot::same_state(const UndoSnapshot& other) const {
    if (clips.size() != other.clips.size()) return false;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& a = clips[i];
        const Clip& b = other.clips[i];
        // Digests stand in for the clip texts, and both lists must have the same order to match.
        if (a.widget != b.widget || a.key != b.key || a.clip->digest != b.clip->digest) return false;
    }
    return records_equal(record, other.record);
}

}  // namespace velquor
