#pragma once
// The logic tests' own operator new (stdlib_alloc_test.cpp) can put known bytes past the end of
// what it hands out. Code that reads or stores one element past an array's end then finds a
// plausible value there, where the heap's own bytes would mostly fail a kind check and hide the
// fault.
#include <atomic>
#include <cstring>

namespace velquor::logic::testing {

// While set: 16 bytes copied past the end of every plain allocation whose size is a whole
// number of 16 bytes (an array's elements, a structure's values).
extern std::atomic<const unsigned char*> alloc_tail;

// How many allocations the calling thread has made (through the tests' own operator new; 0
// always where a memory checker replaced it).
long allocations_made() noexcept;

// One at a time. The bytes are kept in static storage: a compile thread that read the pointer
// just before the end of the scope still copies from live memory.
class AllocTail {
public:
    explicit AllocTail(const void* bytes) {
        std::memcpy(_bytes, bytes, sizeof _bytes);
        alloc_tail.store(_bytes);
    }
    ~AllocTail() { alloc_tail.store(nullptr); }
    AllocTail(const AllocTail&) = delete;
    AllocTail& operator=(const AllocTail&) = delete;

private:
    static inline unsigned char _bytes[16];
};

}  // namespace velquor::logic::testing
