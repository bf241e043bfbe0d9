#include "logic/st/st_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"

namespace velquor::logic {

namespace {

// The blocks of the texts this thread let go of, for its next texts (a thread's own: no lock).
// Sanitized builds take every block from the allocator, so that a text used after its end is seen.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t KEPT_TEXT_BLOCKS = 0;
#else
constexpr std::size_t KEPT_TEXT_BLOCKS = 64;
#endif
struct TextBlocks {
    void* head = nullptr;
    std::size_t count = 0;
    bool alive = true;  // false once the thread's end has freed them: later texts go back at once
    ~TextBlocks() {
        alive = false;
        while (head) {
            void* next = *static_cast<void**>(head);
            ::operator delete(head);
            head = next;
        }
        count = 0;
    }
};
thread_local TextBlocks t_text_blocks;

// One shared empty text, never freed, so the default STRING value costs no allocation.
StringData* empty_string_data() {
    static StringData* const empty = [] {
        auto* d = new StringData(std::string());
        d->add_ref();  // held for the life of the process
        return d;
    }();
    return empty;
}

}  // namespace

void* StringData::operator new(std::size_t size) {
    TextBlocks& kept = t_text_blocks;
    if (size == sizeof(StringData) && kept.head) {
        void* p = kept.head;
        kept.head = *static_cast<void**>(p);
        --kept.count;
        return p;
    }
    return ::operator new(size);
}

void StringData::operator delete(void* p, std::size_t size) noexcept {
    TextBlocks& kept = t_text_blocks;
    if (size == sizeof(StringData) && kept.alive && kept.count < KEPT_TEXT_BLOCKS) {
        *static_cast<void**>(p) = kept.head;
        kept.head = p;
        ++kept.count;
        return;
    }
    ::operator delete(p);
}

namespace {

// Texts this thread let go of, whole, their characters' room kept for the next text made from
// characters held elsewhere (a window of another text): that one then takes no allocation.
constexpr std::size_t KEPT_TEXTS = KEPT_TEXT_BLOCKS == 0 ? 0 : 32;
constexpr std::size_t KEPT_TEXT_ROOM = 256;  // a text with more room goes back at once
struct KeptTexts {
    StringData* items[32];
    std::size_t count = 0;
    bool alive = true;
    ~KeptTexts() {
        alive = false;
        while (count > 0) delete items[--count];
    }
};
thread_local KeptTexts t_kept_texts;

// A text reaching its last reference. Inline where texts are let go of and made, as building
// text in a loop does on every pass.
[[gnu::always_inline]] inline void text_let_go(const StringData* d) noexcept {
    KeptTexts& kept = t_kept_texts;
    if (kept.alive && kept.count < KEPT_TEXTS && d->text.capacity() <= KEPT_TEXT_ROOM) {
        auto* m = const_cast<StringData*>(d);
        // Kept, not ended: its characters leave the count of live texts here.
        count_text_bytes(-static_cast<std::int64_t>(m->text.size()));
        m->text.clear();
        kept.items[kept.count++] = m;
        return;
    }
    delete d;
}

// A kept text made ready for new characters, or nullptr.
[[gnu::always_inline]] inline StringData* kept_text() noexcept {
    KeptTexts& kept = t_kept_texts;
    if (kept.count == 0) return nullptr;
    StringData* d = kept.items[--kept.count];
    d->info.store(0, std::memory_order_relaxed);
    return d;
}

Ref<StringData> make_text(std::string&& text) {
    if (text.empty()) return Ref<StringData>(empty_string_data());
    if (StringData* d = kept_text()) {
        d->text = std::move(text);
        count_text_bytes(static_cast<std::int64_t>(d->text.size()));
        return Ref<StringData>::adopt_new(d);
    }
    return Ref<StringData>::adopt_new(new StringData(std::move(text)));
}

Ref<StringData> make_text_of(std::string_view text) {
    if (text.empty()) return Ref<StringData>(empty_string_data());
    if (StringData* d = kept_text()) {
        try {
            d->text.assign(text.data(), text.size());
        } catch (...) {
            delete d;
            throw;
        }
        count_text_bytes(static_cast<std::int64_t>(d->text.size()));
        return Ref<StringData>::adopt_new(d);
    }
    return Ref<StringData>::adopt_new(new StringData(std::string(text)));
}

// The text of x followed by y, put straight into the room of a text let go of before where
// there is one: neither part is copied anywhere else first.
Ref<StringData> make_text_joined(std::string_view x, std::string_view y) {
    const std::size_t n = x.size() + y.size();
    if (n == 0) return Ref<StringData>(empty_string_data());
    if (StringData* d = kept_text()) {
        try {
            d->text.reserve(n);
            d->text.append(x).append(y);
        } catch (...) {
            delete d;
            throw;
        }
        count_text_bytes(static_cast<std::int64_t>(n));
        return Ref<StringData>::adopt_new(d);
    }
    std::string joined;
    joined.reserve(n);
    joined.append(x).append(y);
    return Ref<StringData>::adopt_new(new StringData(std::move(joined)));
}

constexpr double TWO_63 = 9223372036854775808.0;

// -1, 0 or 1; 2 when the two are unordered (a NaN).
int compare_int_real(std::int64_t i, double d) noexcept {
    if (std::isnan(d)) return 2;
    if (d >= TWO_63) return -1;
    if (d < -TWO_63) return 1;
    const double t = std::trunc(d);
    const auto ti = static_cast<std::int64_t>(t);
    if (i < ti) return -1;
    if (i > ti) return 1;
    const double frac = d - t;
    if (frac > 0) return -1;
    if (frac < 0) return 1;
    return 0;
}

int compare_real(double a, double b) noexcept {
    if (std::isnan(a) || std::isnan(b)) return 2;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Numeric order of two numbers or truth values.
int compare_numbers(const StValue& a, const StValue& b) noexcept {
    const bool ar = a.is_real(), br = b.is_real();
    if (!ar && !br) {
        const std::int64_t x = a.as_int(), y = b.as_int();  // truth values are held as 0 or 1
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ar && br) return compare_real(a.as_real(), b.as_real());
    if (ar) {
        const int c = compare_int_real(b.as_int(), a.as_real());
        return c == 2 ? 2 : -c;
    }
    return compare_int_real(a.as_int(), b.as_real());
}

// ordered_compare without a throw: false for two values that have no order.
bool ordered_or_not(const StValue& a, const StValue& b, int& c) noexcept {
    if (a.is_number() && b.is_number()) {
        c = compare_numbers(a, b);
        return true;
    }
    if (a.is_text() && b.is_text()) {
        const int r = a.as_text().compare(b.as_text());
        c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        return true;
    }
    return false;
}

std::string unorderable_text(const char* op, const StValue& a, const StValue& b) {
    return std::string("'") + op + "' not supported between instances of '" + std::string(type_name(a)) + "' and '" +
           std::string(type_name(b)) + "'";
}

[[noreturn]] void unorderable(const char* op, const StValue& a, const StValue& b) {
    throw StTypeError(unorderable_text(op, a, b));
}

int ordered_compare(const char* op, const StValue& a, const StValue& b) {
    int c = 0;
    if (!ordered_or_not(a, b, c)) [[unlikely]]
        unorderable(op, a, b);
    return c;
}

void append_hex(std::string& out, std::uint32_t v, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out.push_back(HEX[(v >> (4 * k)) & 0xF]);
}

[[noreturn]] void int_overflow() { throw StValueError("integer result out of the 64-bit range"); }

StValue arith(char op, const StValue& a, const StValue& b) {
    if (!a.is_number() || !b.is_number())
        throw StTypeError(std::string("unsupported operand type(s) for ") + op + ": '" +
                          std::string(type_name(a)) + "' and '" + std::string(type_name(b)) + "'");
    if (a.is_real() || b.is_real()) {
        const double x = a.is_real() ? a.as_real() : static_cast<double>(a.as_int());
        const double y = b.is_real() ? b.as_real() : static_cast<double>(b.as_int());
        return StValue(op == '+' ? x + y : x - y);
    }
    std::int64_t r = 0;
    const bool overflow = op == '+' ? __builtin_add_overflow(a.as_int(), b.as_int(), &r)
                                    : __builtin_sub_overflow(a.as_int(), b.as_int(), &r);
    if (overflow) int_overflow();
    return StValue(r);
}

void repr_into(std::string& out, const StValue& v);

void repr_real_into(std::string& out, double d) {
    char buf[40];
    out.append(buf, py_float_repr_to(d, buf));
}

void repr_into(std::string& out, const StValue& v) {
    switch (v.kind()) {
    case StValue::Kind::None: out += "None"; return;
    case StValue::Kind::Bool: out += v.as_bool() ? "True" : "False"; return;
    case StValue::Kind::Int: out += std::to_string(v.as_int()); return;
    case StValue::Kind::Real: repr_real_into(out, v.as_real()); return;
    case StValue::Kind::Text: out += repr_text(v.as_text()); return;
    case StValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const StValue& e : v.as_array().elements) {
            if (!first) out += ", ";
            first = false;
            repr_into(out, e);
        }
        out += ']';
        return;
    }
    case StValue::Kind::Struct: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : v.as_struct()) {
            if (!first) out += ", ";
            first = false;
            out += repr_text(name);
            out += ": ";
            repr_into(out, member);
        }
        out += '}';
        return;
    }
    case StValue::Kind::Fb:
        out += '<';
        out += v.as_fb().type_name();
        out += " instance>";
        return;
    }
}

bool all_ascii8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

}  // namespace

// ---- StValue -----------------------------------------------------------------------------------

StValue::StValue(const char* text) : StValue(make_text_of(text ? std::string_view(text) : std::string_view())) {}
StValue::StValue(std::string_view text) : StValue(make_text_of(text)) {}
StValue::StValue(const std::string& text) : StValue(make_text_of(text)) {}
StValue::StValue(std::string&& text) : StValue(make_text(std::move(text))) {}
StValue::StValue(Ref<StringData> text) noexcept : _kind(Kind::Text), _p(text.detach()) {
    if (!_p) {
        _p = empty_string_data();
        _p->add_ref();
    }
}
StValue::StValue(Ref<ArrayValue> array) noexcept : _kind(array ? Kind::Array : Kind::None), _p(array.detach()) {}
StValue::StValue(Ref<StructValue> s) noexcept : _kind(s ? Kind::Struct : Kind::None), _p(s.detach()) {}
StValue::StValue(Ref<FbInstance> fb) noexcept : _kind(fb ? Kind::Fb : Kind::None), _p(fb.detach()) {}

Ref<ArrayValue> StValue::array_ref() const noexcept { return is_array() ? Ref<ArrayValue>(&as_array()) : Ref<ArrayValue>(); }
Ref<StructValue> StValue::struct_ref() const noexcept { return is_struct() ? Ref<StructValue>(&as_struct()) : Ref<StructValue>(); }
Ref<FbInstance> StValue::fb_ref() const noexcept { return is_fb() ? Ref<FbInstance>(&as_fb()) : Ref<FbInstance>(); }

void StValue::release() noexcept {
    if (!_p->release_ref()) return;
    switch (_kind) {
    case Kind::Text: text_let_go(static_cast<const StringData*>(_p)); break;
    case Kind::Array: delete static_cast<const ArrayValue*>(_p); break;
    case Kind::Struct: delete static_cast<const StructValue*>(_p); break;
    case Kind::Fb: delete static_cast<const FbInstance*>(_p); break;
    default: break;
    }
}

// ---- Structures and arrays ---------------------------------------------------------------------

// The layouts structures hold now, by their names. A layout's count drops to zero only under the
// table's lock, where it also leaves the table, so a lookup never finds one being freed.
struct StructLayoutTable {
    std::mutex mutex;
    std::unordered_map<std::string_view, const StructLayout*> by_key;

    // Never destroyed: structures may outlive the statics.
    static StructLayoutTable& instance() {
        static auto* table = new StructLayoutTable;
        return *table;
    }
};

const StructLayout* StructLayout::of(std::vector<std::string>&& names) {
    if (names.empty()) return nullptr;
    std::string key;
    for (const std::string& n : names) {
        key += std::to_string(n.size());
        key += ':';
        key += n;
    }
    StructLayoutTable& table = StructLayoutTable::instance();
    const std::lock_guard lock(table.mutex);
    if (const auto it = table.by_key.find(key); it != table.by_key.end()) {
        it->second->hold();
        return it->second;
    }
    const auto* made = new StructLayout(std::move(key), std::move(names));
    table.by_key.emplace(made->_key, made);
    return made;
}

void StructLayout::drop() const noexcept {
    std::uint32_t refs = _refs.load(std::memory_order_relaxed);
    while (refs > 1)
        if (_refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    StructLayoutTable& table = StructLayoutTable::instance();
    const std::lock_guard lock(table.mutex);
    if (_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    table.by_key.erase(_key);
    delete this;
}

namespace {

// The names of `members`, their values left in place.
std::vector<std::string> names_of(std::vector<StructValue::Member>& members) {
    std::vector<std::string> names;
    names.reserve(members.size());
    for (auto& m : members) names.push_back(std::move(m.first));
    return names;
}

std::vector<StValue> values_of(std::vector<StructValue::Member>& members) {
    std::vector<StValue> values;
    values.reserve(members.size());
    for (auto& m : members) values.push_back(std::move(m.second));
    return values;
}

}  // namespace

StructValue::StructValue(std::vector<Member> members)
    : _values(values_of(members)), _layout(StructLayout::of(names_of(members))) {}

StructValue::StructValue(std::vector<StValue> values, const StructLayout* layout) noexcept
    : _values(std::move(values)), _layout(layout) {
    if (_layout) _layout->hold();
}

StructValue::StructValue(const StructValue& other) : RefCounted(other), _values(other._values), _layout(other._layout) {
    if (_layout) _layout->hold();
}

StructValue::~StructValue() {
    if (_layout) _layout->drop();
}

Ref<StructValue> StructValue::with_values(std::vector<StValue> values) const {
    values.resize(_values.size());  // one for each name, whatever was passed
    return Ref<StructValue>(new StructValue(std::move(values), _layout));
}

StValue* StructValue::find(std::string_view name) noexcept {
    if (!_layout) return nullptr;
    const std::size_t i = _layout->index_of(name);
    return i < _values.size() ? &_values[i] : nullptr;
}

const StValue* StructValue::find(std::string_view name) const noexcept {
    return const_cast<StructValue*>(this)->find(name);
}

void StructValue::set(std::string_view name, StValue value) {
    if (StValue* v = find(name)) {
        *v = std::move(value);
        return;
    }
    // Room first and the layout next, so a failure of either leaves the structure as it was.
    _values.reserve(_values.size() + 1);
    std::vector<std::string> names;
    names.reserve(_values.size() + 1);
    if (_layout) names = _layout->names();
    names.emplace_back(name);
    const StructLayout* wider = StructLayout::of(std::move(names));
    _values.push_back(std::move(value));
    if (_layout) _layout->drop();
    _layout = wider;
}

StValue StructValue::get(std::string_view name, const StValue& fallback) const {
    const StValue* v = find(name);
    return v ? *v : fallback;
}

Ref<ArrayValue> make_array(std::vector<StValue> elements, std::int64_t lower) {
    return make_ref<ArrayValue>(std::move(elements), lower);
}

Ref<StructValue> make_struct(std::vector<StructValue::Member> members) {
    return make_ref<StructValue>(std::move(members));
}

std::optional<std::size_t> FbInstance::find_member(std::string_view name) const {
    const std::size_t n = member_count();
    for (std::size_t i = 0; i < n; ++i)
        if (member_name(i) == name) return i;
    return std::nullopt;
}

StValue* FbInstance::member_ptr(std::string_view name) {
    const auto i = find_member(name);
    return i ? &member(*i) : nullptr;
}

// ---- Python rules --------------------------------------------------------------------------------

namespace {

bool truthy_of_other(const StValue& v) noexcept {
    switch (v.kind()) {
    case StValue::Kind::None: return false;
    case StValue::Kind::Bool:
    case StValue::Kind::Int: return v.as_int() != 0;
    case StValue::Kind::Real: return v.as_real() != 0.0;
    case StValue::Kind::Text: return !v.as_text().empty();
    case StValue::Kind::Array: return !v.as_array().elements.empty();
    case StValue::Kind::Struct: return !v.as_struct().empty();
    case StValue::Kind::Fb: return true;
    }
    return false;
}

}  // namespace

// Truth values and integers, what timer inputs and conditions nearly always hold, first. (Kept
// out of line: inlined into the timers it made their update slower.)
bool truthy(const StValue& v) noexcept {
    return v.is_bool() || v.is_int() ? v.as_int() != 0 : truthy_of_other(v);
}

std::string_view type_name(const StValue& v) noexcept {
    switch (v.kind()) {
    case StValue::Kind::None: return "NoneType";
    case StValue::Kind::Bool: return "bool";
    case StValue::Kind::Int: return "int";
    case StValue::Kind::Real: return "float";
    case StValue::Kind::Text: return "str";
    case StValue::Kind::Array: return "ArrayValue";
    case StValue::Kind::Struct: return "StructValue";
    case StValue::Kind::Fb: return v.as_fb().type_name();
    }
    return "object";
}

std::string repr_text(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto [cp, len] = utf8_decode(text, pos);
        const bool invalid = len == 1 && cp >= 0x80;
        if (invalid) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else {
            append_py_repr_char(out, cp, quote);
        }
        pos += len;
    }
    out += quote;
    return out;
}

std::string repr(const StValue& v) {
    std::string out;
    repr_into(out, v);
    return out;
}

std::string str(const StValue& v) {
    if (v.is_text()) return v.as_text();
    return repr(v);
}

std::string_view strip_py_whitespace(std::string_view text) noexcept {
    // An invalid byte decodes as itself; it is never white space, even where its value is NEL's.
    const auto space_at = [&](std::size_t pos) {
        const auto [cp, len] = utf8_decode(text, pos);
        return std::pair<bool, std::size_t>{(len > 1 || cp < 0x80) && is_py_whitespace(cp), len};
    };
    std::size_t b = 0;
    while (b < text.size()) {
        const auto [space, len] = space_at(b);
        if (!space) break;
        b += len;
    }
    std::size_t e = b, pos = b;
    while (pos < text.size()) {
        const auto [space, len] = space_at(pos);
        pos += len;
        if (!space) e = pos;
    }
    return text.substr(b, e - b);
}

namespace {

// The blanks that int() allows around a number: ASCII space, tab and line breaks and
// the non-ASCII white space, but not the ASCII separators 0x1C to 0x1F. Nothing when one of those
// is left at either end.
std::optional<std::string_view> strip_number_blanks(std::string_view text) {
    const std::string_view s = strip_py_whitespace(text);
    const auto separator = [](char c) { return c >= '\x1c' && c <= '\x1f'; };
    if (!s.empty() && (separator(s.front()) || separator(s.back()))) return std::nullopt;
    // Separators inside the stretch that was stripped are not blanks either.
    const std::size_t lead = static_cast<std::size_t>(s.data() - text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == lead) i += s.size();
        if (i < text.size() && separator(text[i])) return std::nullopt;
    }
    return s;
}

}  // namespace

std::optional<double> parse_real_text(std::string_view text) { return float_from_text(text); }

std::optional<std::int64_t> parse_int_text(std::string_view text) {
    const auto s = strip_number_blanks(text);
    return s ? int_from_text(*s) : std::nullopt;
}

namespace {

// What try_to_real tells for a value it cannot convert. Out of line: the texts are made here.
[[gnu::noinline, gnu::cold]] ThrownAs real_failure(const StValue& v, std::string* why) {
    if (v.is_text()) {
        if (why) *why = "could not convert string to float: " + repr_text(v.as_text());
        return ThrownAs::value_error;
    }
    if (why) *why = "float() argument must be a string or a real number, not '" + std::string(type_name(v)) + "'";
    return ThrownAs::type_error;
}

// What try_to_int tells for a value it cannot convert.
[[gnu::noinline, gnu::cold]] ThrownAs int_failure(const StValue& v, std::string* why) {
    switch (v.kind()) {
    case StValue::Kind::Real: {
        if (!why) return ThrownAs::value_error;
        const double d = v.as_real();
        if (std::isnan(d)) *why = "cannot convert float NaN to integer";
        else if (std::isinf(d)) *why = "cannot convert float infinity to integer";
        else *why = "cannot convert float " + py_float_repr(d) + " to a 64-bit integer";
        return ThrownAs::value_error;
    }
    case StValue::Kind::Text: {
        if (!why) return ThrownAs::value_error;
        // Tell a whole number that is too large from text that is no number at all.
        std::string_view s = strip_py_whitespace(v.as_text());
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
        const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) *why = "integer " + repr_text(v.as_text()) + " is out of the 64-bit range";
        else *why = "invalid literal for int() with base 10: " + repr_text(v.as_text());
        return ThrownAs::value_error;
    }
    default:
        if (why)
            *why = "int() argument must be a string, a bytes-like object or a real number, not '" +
                   std::string(type_name(v)) + "'";
        return ThrownAs::type_error;
    }
}

}  // namespace

ThrownAs try_to_real_rest(const StValue& v, double& out, std::string* why) {
    if (v.is_text())
        if (auto d = parse_real_text(v.as_text())) {
            out = *d;
            return ThrownAs::nothing;
        }
    return real_failure(v, why);
}

ThrownAs try_to_int_rest(const StValue& v, std::int64_t& out, std::string* why) {
    if (v.is_real()) {
        // Truncated toward zero, a real fits 64 bits exactly where it lies in [-2^63, 2^63); NaN
        // and the infinities fail the test too.
        const double d = v.as_real();
        if (d >= -TWO_63 && d < TWO_63) {
            out = static_cast<std::int64_t>(d);
            return ThrownAs::nothing;
        }
    } else if (v.is_text()) {
        if (auto i = parse_int_text(v.as_text())) {
            out = *i;
            return ThrownAs::nothing;
        }
    }
    return int_failure(v, why);
}

void throw_as(ThrownAs kind, std::string why) {
    switch (kind) {
    case ThrownAs::nothing: return;
    case ThrownAs::value_error: throw StValueError(why);
    case ThrownAs::type_error: throw StTypeError(why);
    }
}

double to_real(const StValue& v) {
    if (v.is_real()) return v.as_real();
    if (v.is_int() || v.is_bool()) return static_cast<double>(v.as_int());
    double out = 0.0;
    std::string why;
    const ThrownAs failed = try_to_real(v, out, &why);
    throw_as(failed, std::move(why));
    return out;
}

std::int64_t to_int(const StValue& v) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    std::int64_t out = 0;
    std::string why;
    const ThrownAs failed = try_to_int(v, out, &why);
    throw_as(failed, std::move(why));
    return out;
}

bool py_eq(const StValue& a, const StValue& b) noexcept {
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case StValue::Kind::None: return true;
    case StValue::Kind::Text: return a.as_text() == b.as_text();
    case StValue::Kind::Array: {
        const auto& x = a.as_array().elements;
        const auto& y = b.as_array().elements;
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!py_eq(x[i], y[i])) return false;
        return true;
    }
    case StValue::Kind::Struct: {
        const StructValue& x = a.as_struct();
        const StructValue& y = b.as_struct();
        if (x.size() != y.size()) return false;
        for (const auto& [name, value] : x) {
            const StValue* other = y.find(name);
            if (!other || !py_eq(value, *other)) return false;
        }
        return true;
    }
    case StValue::Kind::Fb: return &a.as_fb() == &b.as_fb();
    default: return false;
    }
}

bool py_lt_any(const StValue& a, const StValue& b) { return ordered_compare("<", a, b) == -1; }
bool py_le_any(const StValue& a, const StValue& b) {
    const int c = ordered_compare("<=", a, b);
    return c == -1 || c == 0;
}
bool py_gt_any(const StValue& a, const StValue& b) { return ordered_compare(">", a, b) == 1; }

ThrownAs try_py_lt_any(const StValue& a, const StValue& b, bool& out, std::string* why) {
    int c = 0;
    if (!ordered_or_not(a, b, c)) {
        if (why) *why = unorderable_text("<", a, b);
        return ThrownAs::type_error;
    }
    out = c == -1;
    return ThrownAs::nothing;
}

ThrownAs try_py_gt_any(const StValue& a, const StValue& b, bool& out, std::string* why) {
    int c = 0;
    if (!ordered_or_not(a, b, c)) {
        if (why) *why = unorderable_text(">", a, b);
        return ThrownAs::type_error;
    }
    out = c == 1;
    return ThrownAs::nothing;
}
bool py_ge_any(const StValue& a, const StValue& b) {
    const int c = ordered_compare(">=", a, b);
    return c == 1 || c == 0;
}

ThrownAs try_py_le_any(const StValue& a, const StValue& b, bool& out, std::string* why) {
    int c = 0;
    if (!ordered_or_not(a, b, c)) {
        if (why) *why = unorderable_text("<=", a, b);
        return ThrownAs::type_error;
    }
    out = c == -1 || c == 0;
    return ThrownAs::nothing;
}

ThrownAs try_py_ge_any(const StValue& a, const StValue& b, bool& out, std::string* why) {
    int c = 0;
    if (!ordered_or_not(a, b, c)) {
        if (why) *why = unorderable_text(">=", a, b);
        return ThrownAs::type_error;
    }
    out = c == 1 || c == 0;
    return ThrownAs::nothing;
}

namespace {

// arith without a throw.
ThrownAs try_arith(char op, const StValue& a, const StValue& b, StValue& out, std::string* why) {
    if (!a.is_number() || !b.is_number()) {
        if (why)
            *why = std::string("unsupported operand type(s) for ") + op + ": '" + std::string(type_name(a)) + "' and '" +
                   std::string(type_name(b)) + "'";
        return ThrownAs::type_error;
    }
    if (a.is_real() || b.is_real()) {
        out = arith(op, a, b);
        return ThrownAs::nothing;
    }
    std::int64_t r = 0;
    const bool overflow = op == '+' ? __builtin_add_overflow(a.as_int(), b.as_int(), &r)
                                    : __builtin_sub_overflow(a.as_int(), b.as_int(), &r);
    if (overflow) {
        if (why) *why = "integer result out of the 64-bit range";
        return ThrownAs::value_error;
    }
    out = StValue(r);
    return ThrownAs::nothing;
}

}  // namespace

ThrownAs try_py_add_any(const StValue& a, const StValue& b, StValue& out, std::string* why) { return try_arith('+', a, b, out, why); }
ThrownAs try_py_sub_any(const StValue& a, const StValue& b, StValue& out, std::string* why) { return try_arith('-', a, b, out, why); }

StValue py_add_any(const StValue& a, const StValue& b) { return arith('+', a, b); }
StValue py_sub_any(const StValue& a, const StValue& b) { return arith('-', a, b); }

StValue deep_copy(const StValue& v) {
    switch (v.kind()) {
    case StValue::Kind::Array: {
        const ArrayValue& a = v.as_array();
        std::vector<StValue> elements;
        elements.reserve(a.elements.size());
        for (const StValue& e : a.elements) elements.push_back(deep_copy(e));
        return StValue(make_array(std::move(elements), a.lower));
    }
    case StValue::Kind::Struct: {
        std::vector<StValue> values;
        values.reserve(v.as_struct().size());
        for (const StValue& value : v.as_struct().values()) values.push_back(deep_copy(value));
        return StValue(v.as_struct().with_values(std::move(values)));
    }
    case StValue::Kind::Fb: return StValue(v.as_fb().clone());
    default: return v;
    }
}

StValue from_json(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return StValue();
    case Json::value_t::boolean: return StValue(j.get<bool>());
    case Json::value_t::number_integer: return StValue(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw StValueError("integer " + std::to_string(u) + " is out of the 64-bit range");
        return StValue(static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float: return StValue(j.get<double>());
    case Json::value_t::string: return StValue(j.get<std::string>());
    case Json::value_t::array: {
        std::vector<StValue> elements;
        elements.reserve(j.size());
        for (const Json& e : j) elements.push_back(from_json(e));
        return StValue(make_array(std::move(elements)));
    }
    case Json::value_t::object: {
        std::vector<StructValue::Member> members;
        members.reserve(j.size());
        for (auto it = j.begin(); it != j.end(); ++it) members.emplace_back(it.key(), from_json(it.value()));
        return StValue(make_struct(std::move(members)));
    }
    default: throw StValueError("value has no ST form");
    }
}

Json to_json(const StValue& v) {
    switch (v.kind()) {
    case StValue::Kind::None: return Json();
    case StValue::Kind::Bool: return Json(v.as_bool());
    case StValue::Kind::Int: return Json(v.as_int());
    case StValue::Kind::Real: return Json(v.as_real());
    case StValue::Kind::Text: return Json(v.as_text());
    case StValue::Kind::Array: {
        Json out = Json::array();
        for (const StValue& e : v.as_array().elements) out.push_back(to_json(e));
        return out;
    }
    case StValue::Kind::Struct: {
        Json out = Json::object();
        for (const auto& [name, value] : v.as_struct()) out[name] = to_json(value);
        return out;
    }
    case StValue::Kind::Fb: {
        Json out = Json::object();
        const FbInstance& fb = v.as_fb();
        for (std::size_t i = 0; i < fb.member_count(); ++i) out[std::string(fb.member_name(i))] = to_json(fb.member(i));
        return out;
    }
    }
    return Json();
}

// ---- UTF-8 ---------------------------------------------------------------------------------------

std::pair<char32_t, std::size_t> utf8_decode(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t left = text.size() - pos;
    const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < left && byte(pos + k) >= lo && byte(pos + k) <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (cont(1)) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(pos + 1) & 0x3F)), 2};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (cont(1, lo, hi) && cont(2))
            return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F)), 3};
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (cont(1, lo, hi) && cont(2) && cont(3))
            return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) |
                                          ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F)),
                    4};
    }
    return {b0, 1};
}

std::size_t utf8_length(std::string_view text) noexcept {
    std::size_t n = 0, pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        if (pos + 8 <= size && all_ascii8(text.data() + pos)) {
            pos += 8;
            n += 8;
            continue;
        }
        pos += utf8_decode(text, pos).second;
        ++n;
    }
    return n;
}

std::size_t utf8_offset(std::string_view text, std::size_t index) noexcept {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (index > 0 && pos < size) {
        if (index >= 8 && pos + 8 <= size && all_ascii8(text.data() + pos)) {
            pos += 8;
            index -= 8;
            continue;
        }
        pos += utf8_decode(text, pos).second;
        --index;
    }
    return pos;
}

std::string_view utf8_window(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    if (end <= begin) return {};
    const std::size_t b = utf8_offset(text, begin);
    const std::size_t e = b + utf8_offset(text.substr(b), end - begin);
    return text.substr(b, e - b);
}

namespace {

constexpr std::uint64_t INFO_DONE = 1ULL << 63;
constexpr std::uint64_t INFO_VALID = 1ULL << 62;
constexpr std::uint64_t INFO_ASCII = 1ULL << 61;
constexpr std::uint64_t INFO_COUNT = INFO_ASCII - 1;

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Continuation bytes (10xxxxxx) of an 8-byte word, as their high bits.
std::uint64_t continuation_bits(std::uint64_t w) noexcept { return w & ~(w << 1) & HIGH_BITS; }
// How many such bits: the bytes summed by one multiplication (no popcount instruction needed).
std::size_t count_high_bits(std::uint64_t bits) noexcept {
    return static_cast<std::size_t>(((bits >> 7) * 0x0101010101010101ULL) >> 56);
}

std::uint64_t text_info(const StringData& d) noexcept {
    std::uint64_t info = d.info.load(std::memory_order_relaxed);
    if (info) return info;
    const std::string_view s = d.text;
    bool ascii = true, valid = true;
    std::size_t n = 0, pos = 0;
    while (pos < s.size()) {
        if (pos + 8 <= s.size() && all_ascii8(s.data() + pos)) {
            pos += 8;
            n += 8;
            continue;
        }
        const auto [cp, len] = utf8_decode(s, pos);
        if (cp >= 0x80) ascii = false;
        if (len == 1 && cp >= 0x80) valid = false;
        pos += len;
        ++n;
    }
    info = INFO_DONE | (valid ? INFO_VALID : 0) | (ascii ? INFO_ASCII : 0) | (n & INFO_COUNT);
    d.info.store(info, std::memory_order_relaxed);  // the same for every thread that works it out
    return info;
}

// Byte offset of the character `k` characters on from byte `pos`, in valid UTF-8: counts lead
// bytes, a word at a time while whole words can be skipped.
std::size_t valid_offset(std::string_view s, std::size_t pos, std::size_t k) noexcept {
    const std::size_t n = s.size();
    while (k >= 8 && pos + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + pos, 8);
        const std::size_t leads = 8 - count_high_bits(continuation_bits(w));
        if (leads > k) break;
        k -= leads;
        pos += 8;
    }
    for (; pos < n; ++pos) {
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) continue;
        if (k == 0) return pos;
        --k;
    }
    return n;
}

}  // namespace

std::size_t text_length(const StValue& text) noexcept {
    return static_cast<std::size_t>(text_info(text.text_data()) & INFO_COUNT);
}

bool text_ascii(const StValue& text) noexcept { return (text_info(text.text_data()) & INFO_ASCII) != 0; }

StValue joined_text(std::string_view x, std::string_view y) { return StValue(make_text_joined(x, y)); }

void mark_text_ascii(const StValue& text) noexcept {
    const StringData& d = text.text_data();
    if (d.text.empty()) return;  // the one shared empty text
    d.info.store(INFO_DONE | INFO_VALID | INFO_ASCII | (d.text.size() & INFO_COUNT), std::memory_order_relaxed);
}

std::string_view text_window(const StValue& text, std::size_t begin, std::size_t end) noexcept {
    const StringData& d = text.text_data();
    const std::uint64_t info = text_info(d);
    const auto n = static_cast<std::size_t>(info & INFO_COUNT);
    if (end > n) end = n;
    if (begin >= end) return {};
    const std::string_view s = d.text;
    if (info & INFO_ASCII) return s.substr(begin, end - begin);
    if (!(info & INFO_VALID)) return utf8_window(s, begin, end);
    const std::size_t b = valid_offset(s, 0, begin);
    const std::size_t e = valid_offset(s, b, end - begin);
    return s.substr(b, e - b);
}

std::size_t text_chars_before(const StValue& text, std::size_t pos) noexcept {
    const StringData& d = text.text_data();
    const std::uint64_t info = text_info(d);
    const std::string_view s = std::string_view(d.text).substr(0, pos);
    if (info & INFO_ASCII) return s.size();
    if (!(info & INFO_VALID)) return utf8_length(s);
    std::size_t conts = 0, i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        conts += count_high_bits(continuation_bits(w));
    }
    for (; i < s.size(); ++i) conts += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    return s.size() - conts;
}

void utf8_append(std::string& out, char32_t cp) { append_utf8(out, static_cast<std::uint32_t>(cp)); }

}  // namespace velquor::logic

namespace velquor::logic {

namespace {
__extension__ typedef unsigned __int128 Wide128;
}  // namespace

double integer_true_division_wide(std::int64_t a, std::int64_t b) noexcept {
    const bool negative = (a < 0) != (b < 0);
    const auto magnitude = [](std::int64_t v) {
        return v < 0 ? static_cast<Wide128>(-(v + 1)) + 1 : static_cast<Wide128>(v);
    };
    const Wide128 x = magnitude(a), y = magnitude(b);
    const auto bits = [](Wide128 v) {
        int n = 0;
        while (v) {
            ++n;
            v >>= 1;
        }
        return n;
    };
    // The quotient to at least 55 bits, and whether anything is left below them.
    const int shift = std::max(0, 55 + bits(y) - bits(x));
    const Wide128 q = (x << shift) / y;
    const bool sticky = (x << shift) % y != 0;
    const int extra = bits(q) - 53;
    std::uint64_t mantissa = static_cast<std::uint64_t>(q >> extra);
    const Wide128 rest = q & ((static_cast<Wide128>(1) << extra) - 1);
    const Wide128 half = static_cast<Wide128>(1) << (extra - 1);
    // To the nearest, a tie to the even one.
    if (rest > half || (rest == half && (sticky || (mantissa & 1)))) ++mantissa;
    const double r = std::ldexp(static_cast<double>(mantissa), extra - shift);
    return negative ? -r : r;
}

}  // namespace velquor::logic
