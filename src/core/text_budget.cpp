#include "core/text_budget.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velquor {

namespace {

// The most the texts apart from the clients' took: in the window of time that runs now, and in
// the one before it.
constexpr std::int64_t OTHERS_WINDOW_MS = 10000;
std::atomic<std::int64_t> g_others_peak_now{0};
std::atomic<std::int64_t> g_others_peak_before{0};
std::atomic<std::int64_t> g_others_window_start{0};

// Bytes a thread waits to have room for: no message for clients takes them meanwhile.
std::atomic<std::int64_t> g_texts_wanted{0};

std::int64_t now_ms() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t others_now() noexcept {
    return static_cast<std::int64_t>(live_text_bytes()) - g_client_text_bytes.load(std::memory_order_relaxed);
}

void add_to_total(std::int64_t delta) noexcept {
    const std::int64_t total = g_live_text_bytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    const std::int64_t others = total - g_client_text_bytes.load(std::memory_order_relaxed);
    std::int64_t peak = g_others_peak_now.load(std::memory_order_relaxed);
    while (others > peak && !g_others_peak_now.compare_exchange_weak(peak, others, std::memory_order_relaxed)) {
    }
}

// Hands a thread's gathered text bytes to the shared count when the thread ends.
struct TextBytesAtThreadEnd {
    ~TextBytesAtThreadEnd() {
        add_to_total(std::exchange(t_text_bytes_pending, 0));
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
        add_to_total(delta);
        return;
    }
    t_text_bytes_pending += delta;
    if (t_text_bytes_pending > TEXT_BYTES_BATCH || t_text_bytes_pending < -TEXT_BYTES_BATCH)
        add_to_total(std::exchange(t_text_bytes_pending, 0));
}

std::size_t others_text_peak() noexcept {
    const std::int64_t now = now_ms();
    const std::int64_t held = others_now();
    std::int64_t start = g_others_window_start.load(std::memory_order_relaxed);
    if (now - start >= OTHERS_WINDOW_MS && g_others_window_start.compare_exchange_strong(start, now, std::memory_order_relaxed))
        g_others_peak_before.store(g_others_peak_now.exchange(held, std::memory_order_relaxed), std::memory_order_relaxed);
    const std::int64_t peak = std::max({held, g_others_peak_now.load(std::memory_order_relaxed),
                                        g_others_peak_before.load(std::memory_order_relaxed)});
    return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

void forget_others_text_peak() noexcept {
    const std::int64_t held = others_now();
    g_others_peak_now.store(held, std::memory_order_relaxed);
    g_others_peak_before.store(held, std::memory_order_relaxed);
    g_others_window_start.store(now_ms(), std::memory_order_relaxed);
}

std::size_t client_room(std::size_t spare) noexcept {
    const std::int64_t clients = std::max<std::int64_t>(0, g_client_text_bytes.load(std::memory_order_relaxed));
    const std::int64_t wanted = std::max<std::int64_t>(0, g_texts_wanted.load(std::memory_order_relaxed));
    const std::size_t held = others_text_peak() + static_cast<std::size_t>(clients) + static_cast<std::size_t>(wanted) + spare;
    return held < MAX_LIVE_TEXT_BYTES ? MAX_LIVE_TEXT_BYTES - held : 0;
}

bool wait_for_clients_to_make_room(std::size_t more, std::size_t beside) noexcept {
    const auto fits = [&] {
        const std::size_t held = std::min(live_text_bytes(), MAX_LIVE_TEXT_BYTES);
        const std::size_t alive = std::min(held + std::min(beside, MAX_LIVE_TEXT_BYTES), MAX_LIVE_TEXT_BYTES);
        return more <= MAX_LIVE_TEXT_BYTES - alive;
    };
    thread_local std::int64_t gave_up_at = std::numeric_limits<std::int64_t>::min() / 2;
    const std::int64_t start = now_ms();
    std::int64_t clients = g_client_text_bytes.load(std::memory_order_relaxed);
    if (clients <= 0 || start - gave_up_at < 1000 || more > MAX_LIVE_TEXT_BYTES) return false;
    g_texts_wanted.fetch_add(static_cast<std::int64_t>(more), std::memory_order_relaxed);
    std::int64_t moved = start;
    bool room = false;
    // Clients that read take their bytes in milliseconds; one that has stopped reading is not
    // waited for long.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if ((room = fits())) break;
        const std::int64_t now = now_ms();
        const std::int64_t held = g_client_text_bytes.load(std::memory_order_relaxed);
        if (held <= 0) break;
        if (held < clients) {
            clients = held;
            moved = now;
        }
        if (now - moved > 50 || now - start > 500) break;
    }
    g_texts_wanted.fetch_sub(static_cast<std::int64_t>(more), std::memory_order_relaxed);
    if (!room) gave_up_at = now_ms();
    return room;
}

void hand_large_blocks_back_when_freed() noexcept {
#if defined(__GLIBC__)
    // A threshold set by hand is never raised again.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES));
#endif
}

}  // namespace velquor
