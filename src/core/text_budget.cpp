#include "core/text_budget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velquor {

namespace {

// Hands a thread's gathered text bytes to the shared count when the thread ends.
struct TextBytesAtThreadEnd {
    ~TextBytesAtThreadEnd() {
        g_live_text_bytes.fetch_add(std::exchange(t_text_bytes_pending, 0), std::memory_order_relaxed);
        t_text_bytes_state = -1;
    }
};

}  // namespace

void text_bytes_counted_slowly(std::int64_t delta) noexcept {
    if (t_text_bytes_state == 0) {
        thread_local TextBytesAtThreadEnd at_end;
        (void)at_end;
        t_text_bytes_state = 1;
    }
    if (t_text_bytes_state < 0) {
        g_live_text_bytes.fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    t_text_bytes_pending += delta;
    if (t_text_bytes_pending > TEXT_BYTES_BATCH || t_text_bytes_pending < -TEXT_BYTES_BATCH)
        g_live_text_bytes.fetch_add(std::exchange(t_text_bytes_pending, 0), std::memory_order_relaxed);
}

void hand_large_blocks_back_when_freed() noexcept {
#if defined(__GLIBC__)
    // A threshold set by hand is never raised again.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES));
#endif
}

}  // namespace velquor
