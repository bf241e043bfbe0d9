#pragma once
// A flag that snap7's threads share, read and written atomically (the mended snap7 headers of
// cmake/snap7.cmake use it in place of a plain int or bool). Built on the compiler's atomic
// builtins: snap7's files say "using namespace std", and <atomic> would bring std::byte beside
// their own byte.
template <typename T> class Snap7Flag {
public:
    Snap7Flag(T value = T()) : _value(value) {}
    Snap7Flag(const Snap7Flag& other) : _value(T(other)) {}
    operator T() const { return __atomic_load_n(&_value, __ATOMIC_SEQ_CST); }
    Snap7Flag& operator=(T value) {
        __atomic_store_n(&_value, value, __ATOMIC_SEQ_CST);
        return *this;
    }
    Snap7Flag& operator=(const Snap7Flag& other) { return *this = T(other); }
    // A count changed under its owner's lock and read without it.
    T operator++(int) { return __atomic_fetch_add(&_value, 1, __ATOMIC_SEQ_CST); }
    T operator--(int) { return __atomic_fetch_sub(&_value, 1, __ATOMIC_SEQ_CST); }

private:
    T _value;
};
