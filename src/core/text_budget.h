#pragma once
// The one bound on what the process's texts hold together: the logic's own texts, the copies of
// tag values that hold texts, and what the tag servers hold for their clients (the web viewer's
// answers and messages, the OPC UA server's queued and sent values). Each holder counts its bytes
// here while it holds them; whoever would add texts past the bound (a line of logic, a
// write-back, a client's write, a client's request) is refused with TEXTS_TOO_LARGE.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace velquor {

// Two hundred and fifty-six texts of the largest size a tag takes.
inline constexpr std::size_t MAX_LIVE_TEXT_BYTES = std::size_t{256} << 20;
inline constexpr const char* TEXTS_TOO_LARGE =
    "texts held together would pass 268435456 bytes, the most all texts may hold";

// How many times a text in a tag's value is held while it is the tag's value: the tag-value
// cache, the copy other threads read, the tag's store (its soft PLC's, or the retained value
// waiting to be saved), the retained values being saved, the value on its way to the OPC UA
// server's thread, the web viewer's and the OPC UA server's last value, and the copies made on
// the way while it is written.
inline constexpr std::size_t TAG_TEXT_COPIES = 8;
// A text in an array tag is held as its element's value and again in the array's list, each with
// the copies above.
inline constexpr std::size_t LIST_TEXT_COPIES = 2 * TAG_TEXT_COPIES;

// Blocks of LARGE_BLOCK_BYTES or more (a long text, a tag list's answer) are mapped apart and
// handed back to the system as soon as they are let go of. Left to itself the allocator raises
// that threshold to the largest block let go of and keeps what is freed in each thread's heap for
// reuse: long texts made and let go of on many threads (clients' writes, the servers' copies, the
// logic's write-back) would hold the process hundreds of MB above what the texts held together
// count. Called once, as a program starts.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{128} << 10;
void hand_large_blocks_back_when_freed() noexcept;

// Bytes counted now. Each thread gathers its own changes and adds them to the shared count once
// they pass TEXT_BYTES_BATCH, so a text made and let go of in a loop costs no locked instruction;
// the count is then short of the truth by at most a batch a thread.
inline constexpr std::int64_t TEXT_BYTES_BATCH = 64 * 1024;
inline std::atomic<std::int64_t> g_live_text_bytes{0};
inline thread_local std::int64_t t_text_bytes_pending = 0;
// 0: this thread has not counted yet; 1: it gathers; -1: its end has passed, it counts directly.
inline thread_local signed char t_text_bytes_state = 0;
void text_bytes_counted_slowly(std::int64_t delta) noexcept;
inline void count_text_bytes(std::int64_t delta) noexcept {
    if (t_text_bytes_state > 0) [[likely]] {
        t_text_bytes_pending += delta;
        if (t_text_bytes_pending > TEXT_BYTES_BATCH || t_text_bytes_pending < -TEXT_BYTES_BATCH) [[unlikely]]
            text_bytes_counted_slowly(0);
        return;
    }
    text_bytes_counted_slowly(delta);
}
inline std::size_t live_text_bytes() noexcept {
    const std::int64_t n = g_live_text_bytes.load(std::memory_order_relaxed) + t_text_bytes_pending;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
// Of the bound, CLIENT_TEXT_SHARE is kept for what the OPC UA server holds for its clients apart
// from each value's own copy: the values queued for them that the tag has replaced since, the
// messages being made, sent and not yet read, and those kept to be sent again (ClientTextBytes
// counts them in g_client_text_bytes as well as in the total). Every other holder (the logic
// first) has the rest, OTHER_TEXT_BYTES, whatever the clients hold: a line of logic never waits
// for a client and never faults because clients read; the server gives way inside its share.
inline constexpr std::size_t CLIENT_TEXT_SHARE = std::size_t{64} << 20;
inline constexpr std::size_t OTHER_TEXT_BYTES = MAX_LIVE_TEXT_BYTES - CLIENT_TEXT_SHARE;
inline std::atomic<std::int64_t> g_client_text_bytes{0};
inline std::size_t client_text_bytes() noexcept {
    const std::int64_t n = g_client_text_bytes.load(std::memory_order_relaxed);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
// The texts held apart from the clients' share.
inline std::size_t other_text_bytes() noexcept {
    const std::size_t all = live_text_bytes(), clients = client_text_bytes();
    return all > clients ? all - clients : 0;
}
// Whether `more` bytes fit beside the texts held apart from the clients' share.
inline bool text_room_for(std::size_t more) noexcept {
    const std::size_t counted = other_text_bytes();
    return counted <= OTHER_TEXT_BYTES && more <= OTHER_TEXT_BYTES - counted;
}
// The bytes left in the clients' share, and whether `more` fit in it.
inline std::size_t client_room() noexcept {
    const std::size_t held = client_text_bytes();
    return held < CLIENT_TEXT_SHARE ? CLIENT_TEXT_SHARE - held : 0;
}
inline bool client_room_for(std::size_t more) noexcept { return more <= client_room(); }

// Bytes counted in the total for as long as the holder keeps them (on any thread).
class CountedTextBytes {
public:
    CountedTextBytes() = default;
    explicit CountedTextBytes(std::size_t bytes) noexcept { set(bytes); }
    ~CountedTextBytes() { set(0); }
    CountedTextBytes(CountedTextBytes&& o) noexcept : _bytes(std::exchange(o._bytes, 0)) {}
    CountedTextBytes& operator=(CountedTextBytes&& o) noexcept {
        if (this != &o) {
            set(0);
            _bytes = std::exchange(o._bytes, 0);
        }
        return *this;
    }
    CountedTextBytes(const CountedTextBytes&) = delete;
    CountedTextBytes& operator=(const CountedTextBytes&) = delete;
    // Counts `bytes` from now on in place of what was counted.
    void set(std::size_t bytes) noexcept {
        const auto now = static_cast<std::int64_t>(bytes);
        if (now != _bytes) count_text_bytes(now - std::exchange(_bytes, now));
    }
    std::size_t bytes() const noexcept { return static_cast<std::size_t>(_bytes); }

private:
    std::int64_t _bytes = 0;
};

// Bytes counted in the total that are held for clients (and counted as such in
// g_client_text_bytes too).
class ClientTextBytes {
public:
    ClientTextBytes() = default;
    explicit ClientTextBytes(std::size_t bytes) noexcept { set(bytes); }
    ~ClientTextBytes() { set(0); }
    ClientTextBytes(const ClientTextBytes&) = delete;
    ClientTextBytes& operator=(const ClientTextBytes&) = delete;
    // Counted at once, not gathered: the texts apart from the clients' are the total less these,
    // and never seem to rise while bytes move to clients or from them.
    void set(std::size_t bytes) noexcept {
        const auto delta = static_cast<std::int64_t>(bytes) - std::exchange(_bytes, static_cast<std::int64_t>(bytes));
        if (delta > 0) g_client_text_bytes.fetch_add(delta, std::memory_order_relaxed);
        if (delta != 0) g_live_text_bytes.fetch_add(delta, std::memory_order_relaxed);
        if (delta < 0) g_client_text_bytes.fetch_add(delta, std::memory_order_relaxed);
    }
    std::size_t bytes() const noexcept { return static_cast<std::size_t>(_bytes); }

private:
    std::int64_t _bytes = 0;
};

}  // namespace velquor
