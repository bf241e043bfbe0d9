#pragma once
// Runtime values of Structured Text: a 16-byte tagged value that is no value, a truth value, an
// integer (INT, DINT, TIME and DT alike: 64-bit), a double, a text, an array, a structure (UDT)
// or a function block instance.
//
// Scalars are held inline. Texts, arrays, structures and instances live on the heap behind an
// intrusive reference count, so copying a value never allocates. A text is immutable once made;
// an array, a structure or an instance is shared by every value that refers to it, as the
// language wants: reading a variable hands out the variable's own array, structure or instance,
// and a block that receives one writes into the caller's variable. Assignment copies with
// deep_copy() where the rules ask for it.
//
// Reference counts are atomic, so values may be handed to another thread, but the arrays,
// structures and instances themselves are driven by one thread at a time (the engine's).
//
// The arithmetic, comparison and conversion helpers follow the Python number and text rules the
// language's semantics come from: exact comparisons between integers and reals, truncation
// toward zero for int(), float() text forms, repr() of reals and texts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <typeinfo>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text_budget.h"

namespace velquor::logic {

// A failure caused by a value of the wrong kind (an operand that an operation cannot use, an
// input missing from a block call or not declared by it). A block call reports it as
// "<instance>(): <text>".
class StTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any other failure of a library function or block: a text that does not read as a number, a
// result out of range, a domain error. Reported with its own text.
class StValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Reference counting ------------------------------------------------------------------------

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) noexcept {}  // a copy starts with no references
    RefCounted& operator=(const RefCounted&) noexcept { return *this; }

    void add_ref() const noexcept { _refs.fetch_add(1, std::memory_order_relaxed); }
    // The first reference of an object no other thread has seen yet: a plain store.
    void first_ref() const noexcept { _refs.store(1, std::memory_order_relaxed); }
    // True when this was the last reference. The holder of the only reference is the only one who
    // could make another, so a count of one needs no locked decrement (the acquire pairs with the
    // decrements of the threads that let go of theirs before).
    bool release_ref() const noexcept {
        if (_refs.load(std::memory_order_acquire) == 1) return true;
        return _refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }
    std::uint32_t ref_count() const noexcept { return _refs.load(std::memory_order_relaxed); }

protected:
    ~RefCounted() = default;

private:
    mutable std::atomic<std::uint32_t> _refs{0};
};

// An owning pointer to a reference-counted object.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(T* p) noexcept : _p(p) {
        if (_p) _p->add_ref();
    }
    Ref(const Ref& o) noexcept : _p(o._p) {
        if (_p) _p->add_ref();
    }
    Ref(Ref&& o) noexcept : _p(std::exchange(o._p, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}  // NOLINT: implicit upcast
    ~Ref() { reset(); }
    Ref& operator=(Ref o) noexcept {
        std::swap(_p, o._p);
        return *this;
    }

    void reset() noexcept {
        if (_p && _p->release_ref()) delete _p;
        _p = nullptr;
    }
    T* get() const noexcept { return _p; }
    T& operator*() const noexcept { return *_p; }
    T* operator->() const noexcept { return _p; }
    explicit operator bool() const noexcept { return _p != nullptr; }
    // Gives up ownership without releasing.
    T* detach() noexcept { return std::exchange(_p, nullptr); }
    // Owns `p`, just made and seen by no one else, as its first reference.
    static Ref adopt_new(T* p) noexcept {
        Ref r;
        p->first_ref();
        r._p = p;
        return r;
    }

private:
    T* _p = nullptr;
};

template <class T, class... A>
Ref<T> make_ref(A&&... args) {
    return Ref<T>::adopt_new(new T(std::forward<A>(args)...));
}

class StValue;
class ArrayValue;
class StructValue;
class FbInstance;

// Every text value counts its bytes in the process's text total (core/text_budget.h): the logic
// checks it before it builds a text, so that what all its texts hold together stays bounded.
using velquor::count_text_bytes;
using velquor::live_text_bytes;

// The heap part of a text value. The text never changes once made, so its character count and
// whether it is ASCII or valid UTF-8 are worked out once, on first use, and kept beside it.

struct StringData final : RefCounted {
    // Taken over, not copied: a short text's characters are copied at each move.
    explicit StringData(std::string&& t) noexcept : text(std::move(t)) {
        count_text_bytes(static_cast<std::int64_t>(text.size()));
    }
    ~StringData() { count_text_bytes(-static_cast<std::int64_t>(text.size())); }
    StringData(const StringData&) = delete;
    StringData& operator=(const StringData&) = delete;
    // Texts are made and let go of on every pass of a loop that builds them: their blocks are
    // kept on a short list of each thread's own and taken from it again.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    std::string text;
    mutable std::atomic<std::uint64_t> info{0};  // 0 until worked out; see text_length()
};

// ---- The value ---------------------------------------------------------------------------------

class StValue {
public:
    enum class Kind : std::uint8_t { None, Bool, Int, Real, Text, Array, Struct, Fb };

    StValue() noexcept : _kind(Kind::None), _i(0) {}
    template <class B>
        requires std::is_same_v<B, bool>
    StValue(B b) noexcept : _kind(Kind::Bool), _i(b ? 1 : 0) {}  // NOLINT: implicit on purpose
    StValue(int i) noexcept : _kind(Kind::Int), _i(i) {}  // NOLINT
    StValue(long i) noexcept : _kind(Kind::Int), _i(i) {}  // NOLINT
    StValue(long long i) noexcept : _kind(Kind::Int), _i(static_cast<std::int64_t>(i)) {}  // NOLINT
    StValue(double r) noexcept : _kind(Kind::Real), _r(r) {}  // NOLINT
    StValue(const char* text);                                // NOLINT
    StValue(std::string_view text);                           // NOLINT
    StValue(const std::string& text);                         // NOLINT
    StValue(std::string&& text);                              // NOLINT
    StValue(Ref<StringData> text) noexcept;                   // NOLINT
    StValue(Ref<ArrayValue> array) noexcept;                  // NOLINT
    StValue(Ref<StructValue> structure) noexcept;             // NOLINT
    StValue(Ref<FbInstance> instance) noexcept;               // NOLINT

    StValue(const StValue& o) noexcept : _kind(o._kind), _i(o._i) {
        if (is_heap()) _p->add_ref();
    }
    StValue(StValue&& o) noexcept : _kind(o._kind), _i(o._i) {
        o._kind = Kind::None;
        o._i = 0;
    }
    StValue& operator=(const StValue& o) noexcept {
        if (this != &o) {
            if (o.is_heap()) o._p->add_ref();
            if (is_heap()) release();
            _kind = o._kind;
            _i = o._i;
        }
        return *this;
    }
    // Inline wherever a result is stored, however large the unit that stores it.
    [[gnu::always_inline]] StValue& operator=(StValue&& o) noexcept {
        if (this != &o) {
            if (is_heap()) release();
            _kind = o._kind;
            _i = o._i;
            o._kind = Kind::None;
            o._i = 0;
        }
        return *this;
    }
    ~StValue() {
        if (is_heap()) release();
    }

    Kind kind() const noexcept { return _kind; }
    bool is_none() const noexcept { return _kind == Kind::None; }
    bool is_bool() const noexcept { return _kind == Kind::Bool; }
    bool is_int() const noexcept { return _kind == Kind::Int; }
    bool is_real() const noexcept { return _kind == Kind::Real; }
    bool is_text() const noexcept { return _kind == Kind::Text; }
    bool is_array() const noexcept { return _kind == Kind::Array; }
    bool is_struct() const noexcept { return _kind == Kind::Struct; }
    bool is_fb() const noexcept { return _kind == Kind::Fb; }
    // A truth value, an integer or a real.
    bool is_number() const noexcept { return _kind == Kind::Bool || _kind == Kind::Int || _kind == Kind::Real; }

    // Unchecked accessors: the kind must match.
    bool as_bool() const noexcept { return _i != 0; }
    std::int64_t as_int() const noexcept { return _i; }
    double as_real() const noexcept { return _r; }
    inline const std::string& as_text() const noexcept;
    inline const StringData& text_data() const noexcept;
    inline ArrayValue& as_array() const noexcept;
    inline StructValue& as_struct() const noexcept;
    inline FbInstance& as_fb() const noexcept;
    Ref<ArrayValue> array_ref() const noexcept;
    Ref<StructValue> struct_ref() const noexcept;
    Ref<FbInstance> fb_ref() const noexcept;

    // Makes this the integer `v`; the cheapest store when this already holds an integer.
    void assign_int(std::int64_t v) noexcept {
        if (is_heap()) release();
        _kind = Kind::Int;
        _i = v;
    }

    // Where the kind and the payload sit, for machine code that reads and stores scalars in place.
    static std::size_t kind_offset() noexcept;
    static std::size_t payload_offset() noexcept;

    // A copy of `o` that holds no reference of its own, for a callee that only reads it while
    // `o` stays as it is; it must end with forget(), never be released.
    static StValue borrowed(const StValue& o) noexcept {
        StValue v;
        v._kind = o._kind;
        v._i = o._i;
        return v;
    }
    void forget() noexcept {
        _kind = Kind::None;
        _i = 0;
    }

    // Same kind and same payload (heap values: the same object). Not the language's "=".
    bool identical(const StValue& o) const noexcept { return _kind == o._kind && _i == o._i; }

private:
    bool is_heap() const noexcept { return _kind >= Kind::Text; }
    void release() noexcept;  // of a heap value

    Kind _kind;
    union {
        std::int64_t _i;  // also a truth value, as 0 or 1
        double _r;
        const RefCounted* _p;
    };
};

static_assert(sizeof(StValue) == 16);

// ---- Arrays and structures ---------------------------------------------------------------------

// A declared array: its elements and the declared lower bound; element k (from 0) is the one
// with index lower + k.
class ArrayValue final : public RefCounted {
public:
    ArrayValue() = default;
    explicit ArrayValue(std::vector<StValue> elements, std::int64_t lower = 0)
        : elements(std::move(elements)), lower(lower) {}

    std::vector<StValue> elements;
    std::int64_t lower = 0;
};

// The names of a structure's members, in order. Every structure with the same names in the
// same order holds the same one, so that one word tells whether a member still lies where a
// position says (machine code that found a member by its position compares that word alone).
// The structures keep only their values; the names are kept here, once for all of them.
// Immutable; shared while a structure holds it.
class StructLayout final {
public:
    std::size_t size() const noexcept { return _names.size(); }
    const std::string& name(std::size_t index) const noexcept { return _names[index]; }
    const std::vector<std::string>& names() const noexcept { return _names; }
    // The position of the first member of that name (compared exactly), or size().
    std::size_t index_of(std::string_view name) const noexcept {
        const std::size_t n = _names.size();
        std::size_t i = 0;
        while (i < n && _names[i] != name) ++i;
        return i;
    }

private:
    friend class StructValue;
    friend struct StructLayoutTable;
    StructLayout(std::string key, std::vector<std::string> names) : _key(std::move(key)), _names(std::move(names)) {}
    // The one of these names, held once more (made if no structure holds it now); null for none.
    static const StructLayout* of(std::vector<std::string>&& names);
    void hold() const noexcept { _refs.fetch_add(1, std::memory_order_relaxed); }
    void drop() const noexcept;

    const std::string _key;  // the names, each after its length
    const std::vector<std::string> _names;
    mutable std::atomic<std::uint32_t> _refs{1};
};

// A UDT value: members by name, in declaration order. Names compare exactly. Lookups walk the
// names, which is quicker than hashing for the handful of members a UDT has. The names are
// fixed once made, but for members added at the end (set); the values change freely. The values
// lie side by side, one StValue each, so a loop over an array of structures walks little memory.
class StructValue final : public RefCounted {
public:
    using Member = std::pair<std::string, StValue>;

    // Walks the members as (name, value) pairs of references.
    class const_iterator {
    public:
        using value_type = std::pair<const std::string&, const StValue&>;
        using reference = value_type;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        const_iterator() = default;
        const_iterator(const std::string* name, const StValue* value) noexcept : _name(name), _value(value) {}
        value_type operator*() const noexcept { return {*_name, *_value}; }
        const_iterator& operator++() noexcept {
            ++_name;
            ++_value;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& o) const noexcept { return _value == o._value; }

    private:
        const std::string* _name = nullptr;
        const StValue* _value = nullptr;
    };

    StructValue() = default;
    explicit StructValue(std::vector<Member> members);
    StructValue(const StructValue& other);
    StructValue& operator=(const StructValue&) = delete;
    ~StructValue();

    std::size_t size() const noexcept { return _values.size(); }
    bool empty() const noexcept { return _values.empty(); }
    StValue* find(std::string_view name) noexcept;
    const StValue* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
    // Stores under the name; an absent name is added at the end.
    void set(std::string_view name, StValue value);
    // The member's value, or `fallback` when there is none.
    StValue get(std::string_view name, const StValue& fallback = StValue()) const;
    // The name and the value of the member at `index` (below size()).
    const std::string& name_at(std::size_t index) const noexcept { return _layout->name(index); }
    StValue& value_at(std::size_t index) noexcept { return _values[index]; }
    const StValue& value_at(std::size_t index) const noexcept { return _values[index]; }
    // The values in member order.
    const std::vector<StValue>& values() const noexcept { return _values; }
    // A structure of the same names with `values` (one for each, in order).
    Ref<StructValue> with_values(std::vector<StValue> values) const;

    const_iterator begin() const noexcept {
        return _layout ? const_iterator(_layout->names().data(), _values.data()) : const_iterator();
    }
    const_iterator end() const noexcept {
        return _layout ? const_iterator(_layout->names().data() + _values.size(), _values.data() + _values.size())
                       : const_iterator();
    }

    // The names' identity: equal for two structures exactly when they have the same names in
    // the same order (null for none).
    const StructLayout* layout() const noexcept { return _layout; }
    // Where it is kept: machine code compares it in place.
    const StructLayout* const* layout_field() const noexcept { return &_layout; }

private:
    StructValue(std::vector<StValue> values, const StructLayout* layout) noexcept;

    std::vector<StValue> _values;
    const StructLayout* _layout = nullptr;
};

Ref<ArrayValue> make_array(std::vector<StValue> elements, std::int64_t lower = 0);
Ref<StructValue> make_struct(std::vector<StructValue::Member> members = {});

// ---- Function block instances ------------------------------------------------------------------

// One named input of a block call. The caller keeps the names alive for the call.
struct FbArg {
    std::string_view name;
    StValue value;
};
using FbArgs = std::span<const FbArg>;

// A stateful block instance: built-in blocks and user function blocks alike. ST calls `update`
// with the named inputs of a call statement and reads and assigns the members (outputs and
// internal state, the latter named with a leading underscore) by name.
// What a failure of to_real, to_int or a library function would throw, told without a throw:
// nothing, StValueError or StTypeError.
enum class ThrownAs : std::uint8_t { nothing, value_error, type_error };

// A step of a body that tells its failure: a failure ends the body, told.
#define VQ_TOLD(step)                                 \
    do {                                              \
        const ThrownAs told_ = (step);                \
        if (told_ != ThrownAs::nothing) [[unlikely]]  \
            return told_;                             \
    } while (false)

class FbInstance : public RefCounted {
public:
    FbInstance() = default;
    FbInstance(const FbInstance&) = default;
    FbInstance& operator=(const FbInstance&) = delete;
    virtual ~FbInstance() = default;

    virtual std::string_view type_name() const = 0;
    // Runs the instance once. Throws StTypeError for a missing or undeclared input or an operand
    // of the wrong kind, StValueError (or another std::exception) for other failures.
    virtual void update(FbArgs inputs) = 0;
    // For a call site that binds its argument names once: the inputs in declaration order when
    // every one of them is required, else nothing (the block takes its inputs by name only).
    virtual std::span<const std::string_view> ordered_inputs() const { return {}; }
    // Runs the instance once with every input of ordered_inputs(), in that order: what update
    // does when a call names each of them once.
    virtual void update_ordered(const StValue* const* inputs) { (void)inputs; }
    // update and update_ordered telling their failure instead of throwing it: ThrownAs::nothing,
    // or what they would throw, its text into `why` where one is given (none: the text is not
    // made). The instance is left as the throwing form leaves it. A call that fails on every
    // pass of a loop then records its fault without unwinding.
    virtual ThrownAs try_update(FbArgs inputs, std::string* why) {
        (void)why;
        update(inputs);
        return ThrownAs::nothing;
    }
    virtual ThrownAs try_update_ordered(const StValue* const* inputs, std::string* why) {
        (void)why;
        update_ordered(inputs);
        return ThrownAs::nothing;
    }
    // False where try_update_ordered never fails, whatever its inputs hold: a call bound to the
    // block's order then keeps no place for a failure's text.
    virtual bool tells_failures() const noexcept { return true; }

    // Members in listing order; an index from member_count() on throws std::out_of_range.
    virtual std::size_t member_count() const = 0;
    virtual std::string_view member_name(std::size_t index) const = 0;
    virtual StValue& member(std::size_t index) = 0;
    const StValue& member(std::size_t index) const { return const_cast<FbInstance*>(this)->member(index); }
    // Stores a value as is; a block keeps it until it next writes the member itself.
    virtual void set_member(std::size_t index, StValue value) { member(index) = std::move(value); }

    // What fixes the names and order of the members: one class of built-in block, one user block
    // type. Equal keys list the same members at the same positions, for as long as the
    // instances' types are alive. Kept in the instance, so a call site can check it cheaply.
    const void* member_layout() const noexcept { return _member_layout ? _member_layout : &typeid(*this); }
    // Where the key is kept once set (a built-in block's and a user block's always is): machine
    // code compares it in place.
    const void* const* member_layout_field() const noexcept { return &_member_layout; }
    // How many bytes from the instance's own address hold its members: a member found there sits
    // at the same offset in every instance of the same layout. 0 when the members live elsewhere.
    virtual std::size_t inline_member_bytes() const noexcept { return 0; }

    std::optional<std::size_t> find_member(std::string_view name) const;
    bool has_member(std::string_view name) const { return find_member(name).has_value(); }
    StValue* member_ptr(std::string_view name);

    // A new instance in the same state, for deep copies of structures and arrays that hold one.
    virtual Ref<FbInstance> clone() const = 0;

protected:
    void set_member_layout(const void* key) noexcept { _member_layout = key; }

private:
    const void* _member_layout = nullptr;  // the class's type identity when not set
};

// The unchecked accessors, here where the classes are complete: a member read or a block call
// takes them on every scan.
inline const std::string& StValue::as_text() const noexcept { return static_cast<const StringData*>(_p)->text; }
inline const StringData& StValue::text_data() const noexcept { return *static_cast<const StringData*>(_p); }
inline ArrayValue& StValue::as_array() const noexcept {
    return *const_cast<ArrayValue*>(static_cast<const ArrayValue*>(_p));
}
inline StructValue& StValue::as_struct() const noexcept {
    return *const_cast<StructValue*>(static_cast<const StructValue*>(_p));
}
inline FbInstance& StValue::as_fb() const noexcept { return *const_cast<FbInstance*>(static_cast<const FbInstance*>(_p)); }

// ---- Python rules on values --------------------------------------------------------------------

// False for no value, FALSE, 0, 0.0 (either sign), "", an empty array or structure; true for
// everything else, NaN and every instance included.
bool truthy(const StValue& v) noexcept;

// The Python type name used in failure texts: "NoneType", "bool", "int", "float", "str",
// "ArrayValue", "StructValue", or the block's type name.
std::string_view type_name(const StValue& v) noexcept;

// Debug rendering, as repr(): 12, 2.0, 1e+16, True, 'text' (double quotes when the text holds a
// single quote and no double quote), [1, 2], {'A': 1}, None, <TON instance>.
std::string repr(const StValue& v);
// Python's repr() of a text alone.
std::string repr_text(std::string_view text);
// Text form, as str(): a text as itself, everything else as repr().
std::string str(const StValue& v);

// float() of a value: a real as is, an integer or truth value as the equal real, a text holding
// a decimal number (white space around it, an exponent, inf, infinity and nan allowed).
// StValueError for a text that is no number, StTypeError for other kinds.
double to_real(const StValue& v);
// a / b for integers as a real, correctly rounded (past 2^53 a double of each would not be
// exact); b is not 0. Operands within 2^53 divide as doubles, inline; the rest out of line.
double integer_true_division_wide(std::int64_t a, std::int64_t b) noexcept;
[[gnu::always_inline]] inline double integer_true_division(std::int64_t a, std::int64_t b) noexcept {
    constexpr std::int64_t EXACT = std::int64_t{1} << 53;
    if (a >= -EXACT && a <= EXACT && b >= -EXACT && b <= EXACT) [[likely]]
        return static_cast<double>(a) / static_cast<double>(b);
    return integer_true_division_wide(a, b);
}
// int() of a value: an integer as is, a truth value 1 or 0, a real truncated toward zero, a
// text holding a whole decimal number (white space and a sign allowed). StValueError for a text
// that is no whole number, an infinite or NaN real and anything outside 64 bits; StTypeError
// for other kinds.
std::int64_t to_int(const StValue& v);
// to_real and to_int without a throw: the value into `out` and nothing, or the error they would
// throw, its text into `why` where one is given (none: the text is not made).
ThrownAs try_to_real(const StValue& v, double& out, std::string* why);
ThrownAs try_to_int(const StValue& v, std::int64_t& out, std::string* why);
// Their kinds other than the numbers, out of line (the numbers are converted inline; a real's
// conversion always, as a block converts each of its inputs on every call).
ThrownAs try_to_real_rest(const StValue& v, double& out, std::string* why);
ThrownAs try_to_int_rest(const StValue& v, std::int64_t& out, std::string* why);
[[gnu::always_inline]] inline ThrownAs try_to_real(const StValue& v, double& out, std::string* why) {
    if (v.is_real()) {
        out = v.as_real();
        return ThrownAs::nothing;
    }
    if (v.is_int() || v.is_bool()) {
        out = static_cast<double>(v.as_int());
        return ThrownAs::nothing;
    }
    return try_to_real_rest(v, out, why);
}
inline ThrownAs try_to_int(const StValue& v, std::int64_t& out, std::string* why) {
    if (v.is_int() || v.is_bool()) {
        out = v.as_int();
        return ThrownAs::nothing;
    }
    // A real truncated toward zero fits 64 bits exactly where it lies in [-2^63, 2^63); NaN and
    // the infinities fail the test and take the out-of-line path for their text.
    if (v.is_real() && v.as_real() >= -9223372036854775808.0 && v.as_real() < 9223372036854775808.0) {
        out = static_cast<std::int64_t>(v.as_real());
        return ThrownAs::nothing;
    }
    return try_to_int_rest(v, out, why);
}
// Throws the error a try_ form told (ThrownAs::nothing throws nothing).
void throw_as(ThrownAs kind, std::string why);
// The number a text reads as by Python's float() (core's float_from_text), or nothing: white
// space around it (not the separators 0x1C to 0x1F), underscores between digits, digits of
// other scripts, "-nan" with its sign.
std::optional<double> parse_real_text(std::string_view text);
// The whole number a text reads as by int()'s rules, with the same blanks, or nothing; also
// nothing outside 64 bits.
std::optional<std::int64_t> parse_int_text(std::string_view text);

// Comparisons: numbers and truth values by exact numeric value (a NaN compares false), two
// texts by code points. Ordering anything else fails with StTypeError ("'<' not supported
// between instances of 'str' and 'int'"); equality never fails and is false across kinds.
bool py_eq(const StValue& a, const StValue& b) noexcept;
bool py_lt_any(const StValue& a, const StValue& b);
bool py_le_any(const StValue& a, const StValue& b);
bool py_gt_any(const StValue& a, const StValue& b);
bool py_ge_any(const StValue& a, const StValue& b);
// py_lt and py_gt without a throw: the answer into `out`, or the StTypeError told.
ThrownAs try_py_lt_any(const StValue& a, const StValue& b, bool& out, std::string* why);
ThrownAs try_py_gt_any(const StValue& a, const StValue& b, bool& out, std::string* why);
inline ThrownAs try_py_lt(const StValue& a, const StValue& b, bool& out, std::string* why) {
    if (!(a.is_int() && b.is_int())) return try_py_lt_any(a, b, out, why);
    out = a.as_int() < b.as_int();
    return ThrownAs::nothing;
}
inline ThrownAs try_py_gt(const StValue& a, const StValue& b, bool& out, std::string* why) {
    if (!(a.is_int() && b.is_int())) return try_py_gt_any(a, b, out, why);
    out = a.as_int() > b.as_int();
    return ThrownAs::nothing;
}
// py_le, py_ge, py_add and py_sub without a throw: the answer into `out`, or the error told.
ThrownAs try_py_le_any(const StValue& a, const StValue& b, bool& out, std::string* why);
ThrownAs try_py_ge_any(const StValue& a, const StValue& b, bool& out, std::string* why);
ThrownAs try_py_add_any(const StValue& a, const StValue& b, StValue& out, std::string* why);
ThrownAs try_py_sub_any(const StValue& a, const StValue& b, StValue& out, std::string* why);
inline ThrownAs try_py_le(const StValue& a, const StValue& b, bool& out, std::string* why) {
    if (!(a.is_int() && b.is_int())) return try_py_le_any(a, b, out, why);
    out = a.as_int() <= b.as_int();
    return ThrownAs::nothing;
}
inline ThrownAs try_py_ge(const StValue& a, const StValue& b, bool& out, std::string* why) {
    if (!(a.is_int() && b.is_int())) return try_py_ge_any(a, b, out, why);
    out = a.as_int() >= b.as_int();
    return ThrownAs::nothing;
}
inline ThrownAs try_py_add(const StValue& a, const StValue& b, StValue& out, std::string* why) {
    std::int64_t r = 0;
    if (!(a.is_int() && b.is_int()) || __builtin_add_overflow(a.as_int(), b.as_int(), &r)) return try_py_add_any(a, b, out, why);
    out = StValue(r);
    return ThrownAs::nothing;
}
inline ThrownAs try_py_sub(const StValue& a, const StValue& b, StValue& out, std::string* why) {
    std::int64_t r = 0;
    if (!(a.is_int() && b.is_int()) || __builtin_sub_overflow(a.as_int(), b.as_int(), &r)) return try_py_sub_any(a, b, out, why);
    out = StValue(r);
    return ThrownAs::nothing;
}
// Two integers, the common case of every timer and counter call, compare inline.
inline bool py_lt(const StValue& a, const StValue& b) {
    return a.is_int() && b.is_int() ? a.as_int() < b.as_int() : py_lt_any(a, b);
}
inline bool py_le(const StValue& a, const StValue& b) {
    return a.is_int() && b.is_int() ? a.as_int() <= b.as_int() : py_le_any(a, b);
}
inline bool py_gt(const StValue& a, const StValue& b) {
    return a.is_int() && b.is_int() ? a.as_int() > b.as_int() : py_gt_any(a, b);
}
inline bool py_ge(const StValue& a, const StValue& b) {
    return a.is_int() && b.is_int() ? a.as_int() >= b.as_int() : py_ge_any(a, b);
}

// a + b and a - b on numbers and truth values: an integer unless either is a real. StTypeError
// for other kinds, StValueError when an integer result leaves 64 bits.
StValue py_add_any(const StValue& a, const StValue& b);
StValue py_sub_any(const StValue& a, const StValue& b);
inline StValue py_add(const StValue& a, const StValue& b) {
    std::int64_t r = 0;
    if (a.is_int() && b.is_int() && !__builtin_add_overflow(a.as_int(), b.as_int(), &r)) return StValue(r);
    return py_add_any(a, b);
}
inline StValue py_sub(const StValue& a, const StValue& b) {
    std::int64_t r = 0;
    if (a.is_int() && b.is_int() && !__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) return StValue(r);
    return py_sub_any(a, b);
}

// A new value that shares no array or structure with `v` (instances inside are cloned); other
// values are returned as they are.
StValue deep_copy(const StValue& v);

// Scalars to and from the Json values of the tag boundaries: null, booleans, integers, reals and
// texts map one to one; Json arrays become arrays from index 0, objects structures. Arrays and
// structures go back as Json arrays and objects, instances as an object of their members.
StValue from_json(const Json& j);
Json to_json(const StValue& v);

// The text without Python white space (core's is_py_whitespace) at either end (str.strip()).
// Unlike core's py_strip it takes any bytes: a byte that is no UTF-8 is never white space.
std::string_view strip_py_whitespace(std::string_view text) noexcept;

// ---- UTF-8 text by characters ------------------------------------------------------------------
// Positions and lengths of texts count code points. A byte that starts no valid sequence counts
// as one character of its own.

std::size_t utf8_length(std::string_view text) noexcept;
// The same for a text value, from the facts kept with it: constant time after the first call.
std::size_t text_length(const StValue& text) noexcept;
// Whether a text value's characters are all ASCII (from the same facts).
bool text_ascii(const StValue& text) noexcept;
// A new text value of x followed by y (neither may be a part of a text let go of meanwhile).
StValue joined_text(std::string_view x, std::string_view y);
// Tells a text value just made of ASCII characters alone that it is such: its facts are then
// known without reading it (a number's digits, a window or a join of ASCII texts).
void mark_text_ascii(const StValue& text) noexcept;
// The characters [begin, end) of a text value, both clamped. Constant time for ASCII text;
// for other valid UTF-8 it counts lead bytes eight at a time.
std::string_view text_window(const StValue& text, std::size_t begin, std::size_t end) noexcept;
// The number of characters before byte `pos` of a text value (pos at a character start).
std::size_t text_chars_before(const StValue& text, std::size_t pos) noexcept;
// Byte offset of character `index` (clamped to the end).
std::size_t utf8_offset(std::string_view text, std::size_t index) noexcept;
// The characters in [begin, end), both clamped to the text.
std::string_view utf8_window(std::string_view text, std::size_t begin, std::size_t end) noexcept;
// The code point at byte `pos` and the byte length of its sequence (an invalid byte is returned
// as itself, with length 1).
std::pair<char32_t, std::size_t> utf8_decode(std::string_view text, std::size_t pos) noexcept;
void utf8_append(std::string& out, char32_t cp);

}  // namespace velquor::logic
