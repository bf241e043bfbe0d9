#pragma once
// Counts the large blocks a thread allocates: a copy of a long text is one, so a test can tell
// how many copies of a value a piece of code makes, whatever the machine's speed. This header
// replaces the program's operator new and delete: include it in exactly one file of a test
// program.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <stdlib.h>

namespace velquor::test {

namespace large_blocks_detail {
inline std::atomic<std::size_t> g_at_least{0};
inline std::atomic<std::size_t> g_count{0};
inline std::atomic<bool> g_any_thread{false};
inline pthread_t g_thread{};
inline char g_name[16] = {};
// Set once the program's own operator new has been seen to run.
inline std::atomic<bool> g_ours{false};

inline void note(std::size_t size) noexcept {
    g_ours.store(true, std::memory_order_relaxed);
    const std::size_t at_least = g_at_least.load(std::memory_order_relaxed);
    if (at_least == 0 || size < at_least) return;
    bool counted;
    if (g_any_thread.load(std::memory_order_relaxed)) {
        char name[16] = {};
        counted = pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, g_name) == 0;
    } else {
        counted = pthread_equal(pthread_self(), g_thread) != 0;
    }
    if (counted) g_count.fetch_add(1, std::memory_order_relaxed);
}

inline void* allocate(std::size_t size) noexcept {
    note(size);
    return std::malloc(size ? size : 1);
}

inline void* allocate(std::size_t size, std::align_val_t align) noexcept {
    note(size);
    void* p = nullptr;
    const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    return posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}
}  // namespace large_blocks_detail

// While it lives: the blocks of `at_least` bytes or more allocated on the thread that made it,
// or, given a name, on the threads of that name (a server's own thread). One at a time.
class LargeBlocks {
public:
    explicit LargeBlocks(std::size_t at_least, const std::string& thread_name = {}) {
        using namespace large_blocks_detail;
        g_count.store(0);
        g_thread = pthread_self();
        std::memset(g_name, 0, sizeof g_name);
        std::strncpy(g_name, thread_name.c_str(), sizeof g_name - 1);
        g_any_thread.store(!thread_name.empty());
        g_at_least.store(at_least);
    }
    ~LargeBlocks() { large_blocks_detail::g_at_least.store(0); }
    LargeBlocks(const LargeBlocks&) = delete;
    LargeBlocks& operator=(const LargeBlocks&) = delete;

    std::size_t count() const { return large_blocks_detail::g_count.load(); }
    // False where a memory checker has put its own operator new in place of this one: nothing
    // is counted then.
    static bool counting() {
        char* volatile p = new char[64];
        delete[] p;
        return large_blocks_detail::g_ours.load();
    }
};

}  // namespace velquor::test

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = velquor::test::large_blocks_detail::allocate(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    if (void* p = velquor::test::large_blocks_detail::allocate(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = velquor::test::large_blocks_detail::allocate(size, align)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = velquor::test::large_blocks_detail::allocate(size, align)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velquor::test::large_blocks_detail::allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velquor::test::large_blocks_detail::allocate(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return velquor::test::large_blocks_detail::allocate(size, align);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return velquor::test::large_blocks_detail::allocate(size, align);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
