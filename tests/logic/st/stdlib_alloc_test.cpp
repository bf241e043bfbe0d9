// Timers, counters and edge detectors run every scan, many per program: a call must not touch
// the heap. This file counts the allocations of the calling thread around their calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include <stdlib.h>

#include "alloc_tail.h"
#include "logic/st/stdlib_blocks.h"
#include "stdlib_test_support.h"

namespace {
thread_local long t_allocations = 0;
}  // namespace

namespace velquor::logic::testing {
std::atomic<const unsigned char*> alloc_tail{nullptr};
long allocations_made() noexcept { return t_allocations; }
}  // namespace velquor::logic::testing

// Every replaceable form is replaced (plain, array, nothrow, aligned, sized), so whatever the
// library allocates with one form and frees with another goes to the same malloc and free. Never
// inlined, so that every call goes through these symbols and a memory checker that puts its own
// operator new and delete in their place replaces all of them together (the test then skips
// itself).
namespace {
void* counted_alloc(std::size_t size) noexcept {
    ++t_allocations;
    const unsigned char* tail = velquor::logic::testing::alloc_tail.load(std::memory_order_acquire);
    if (!tail || size == 0 || size % 16) return std::malloc(size ? size : 1);
    auto* p = static_cast<unsigned char*>(std::malloc(size + 16));
    if (p) std::memcpy(p + size, tail, 16);
    return p;
}
void* counted_alloc(std::size_t size, std::align_val_t align) noexcept {
    ++t_allocations;
    void* p = nullptr;
    const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    return posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = counted_alloc(size, align)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = counted_alloc(size, align)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_alloc(size, align);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_alloc(size, align);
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

namespace velquor::logic {
namespace {

TEST(StdlibAllocationTest, TimerCounterAndEdgeCallsAllocateNothing) {
    const long probe = t_allocations;
    { const StValue fresh("a text long enough to need its own buffer"); }
    if (t_allocations == probe) GTEST_SKIP() << "operator new is not ours here (a memory checker replaced it)";

    testing::ManualClock clock;
    TON ton;
    TOF tof;
    TP tp;
    CTU ctu;
    CTD ctd;
    R_TRIG rise;
    F_TRIG fall;
    const StValue text_in("on");  // a text input is shared, not copied
    const std::array<FbArg, 2> on{{{"IN", true}, {"PT", 100}}};
    const std::array<FbArg, 2> off{{{"PT", 100}, {"IN", text_in}}};
    const std::array<FbArg, 3> count{{{"CU", true}, {"R", false}, {"PV", 3}}};
    const std::array<FbArg, 3> load{{{"CD", false}, {"LD", true}, {"PV", 3.5}}};
    const std::array<FbArg, 1> clk{{{"CLK", 1}}};

    const long before = t_allocations;
    for (int i = 0; i < 1000; ++i) {
        const auto& in = i % 3 ? on : off;
        ton.update(in);
        tof.update(in);
        tp.update(in);
        ctu.update(count);
        ctd.update(load);
        rise.update(clk);
        fall.update(clk);
        clock.advance_ms(7);
    }
    EXPECT_EQ(t_allocations - before, 0);

    // The counter really counted through, so the loop did the work it claims.
    EXPECT_EQ(repr(ctd.CV), "3.5");
    EXPECT_EQ(repr(ton.Q), "True");
}

}  // namespace
}  // namespace velquor::logic
