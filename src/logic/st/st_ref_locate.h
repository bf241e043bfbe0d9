#pragma once
// Where a variable reference's steps lead: inline in every node that reads through one, as an
// element or a member is read on every pass of a loop. The faults they meet are made out of line
// (st_refs.cpp).
#include <cstdint>
#include <string>

#include "logic/st/st_nodes.h"

namespace velquor::logic::detail {

std::string no_member_text(const std::string& root, const std::string& member);
std::string unknown_member_text(const std::string& member);
[[noreturn]] void no_member(const std::string& root, const std::string& member);
// The element of `array` that the index value names, or the out-of-bounds fault thrown.
StValue& element(const std::string& root, StValue& array, const StValue& index);
// element with its faults given back: the element into `out` and nullptr, or the fault.
const char* element_given_back(const ExecContext& ctx, const std::string& root, StValue& array, const StValue& index,
                               StValue*& out);

// Where in `array` the index points, or -1 when that is out of bounds.
inline std::int64_t position_at(const ArrayValue& a, std::int64_t i) {
    std::int64_t pos = 0;
    if (__builtin_sub_overflow(i, a.lower, &pos) || pos < 0 || static_cast<std::uint64_t>(pos) >= a.elements.size())
        return -1;
    return pos;
}

// The element a plain variable's integer index names within an array's bounds, read in place;
// nullptr for any other case (the index's node and element_given_back then take it).
[[gnu::always_inline]] inline StValue* plain_element(const ExecContext& ctx, StValue& cur, const RefNode::Step& st) {
    if (st.index_slot < 0 || !cur.is_array()) return nullptr;
    const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(st.index_slot)];
    if (!s.defined || !s.value.is_int()) return nullptr;
    ArrayValue& a = cur.as_array();
    const std::int64_t pos = position_at(a, s.value.as_int());
    return pos < 0 ? nullptr : &a.elements[static_cast<std::size_t>(pos)];
}

template <bool QUIET>
[[gnu::aligned(64)]] const char* RefNode::locate_in(ExecContext& ctx, StValue*& out) const {
    if constexpr (QUIET)
        if (!ctx.scope->defined(slot)) [[unlikely]]
            return unknown_variable(ctx, slot);
    StValue* cur = &ctx.scope->get_mut(slot);
    for (const Step& st : steps) {
        if (!st.index) {
            if (cur->is_struct()) {
                StValue* p = cur->as_struct().find(st.member);
                if (!p) {
                    if constexpr (QUIET) return give_back(ctx, [&] { return unknown_member_text(st.member); });
                    throw ScanFault(unknown_member_text(st.member));
                }
                cur = p;
            } else if (StValue* member = cur->is_fb() ? member_in(cur->as_fb(), st) : nullptr) {
                cur = member;
            } else {
                if constexpr (QUIET) return give_back(ctx, [&] { return no_member_text(name, st.member); });
                no_member(name, st.member);
            }
        } else if constexpr (QUIET) {
            if (StValue* at = plain_element(ctx, *cur, st)) [[likely]] {
                cur = at;
                continue;
            }
            StValue iv;
            if (const char* fault = st.index->try_eval(ctx, iv)) return fault;
            if (const char* fault = element_given_back(ctx, name, *cur, iv, cur)) return fault;
        } else {
            const StValue iv = st.index->eval(ctx);
            cur = &element(name, *cur, iv);
        }
    }
    out = cur;
    return nullptr;
}

inline const StValue& RefNode::locate(ExecContext& ctx) const {
    StValue* cur = nullptr;
    locate_in<false>(ctx, cur);
    return *cur;
}

inline const char* RefNode::try_locate(ExecContext& ctx, const StValue*& out) const {
    StValue* cur = nullptr;
    const char* fault = quiet ? locate_in<true>(ctx, cur) : locate_in<false>(ctx, cur);
    out = cur;
    return fault;
}

inline int BoolChain::leaf_truth(ExecContext& ctx, const Scope::Slot* slots, const Leaf& leaf) const {
    const Scope::Slot& s = slots[leaf.slot];
    if (!s.defined) [[unlikely]]
        return -1;
    const StValue* v = &s.value;
    if (leaf.ref) {
        // An instance's own member, the usual case, by where the step last found it.
        if (v->is_fb() && leaf.ref->steps.size() == 1) [[likely]] {
            v = leaf.ref->member_in(v->as_fb(), leaf.ref->steps.front());
            if (!v) return -1;
        } else if (leaf.ref->try_locate(ctx, v)) {
            return -1;
        }
    }
    if (!v->is_bool()) [[unlikely]] {
        other_kinds.store(true, std::memory_order_relaxed);
        return -1;
    }
    return v->as_bool() ? 1 : 0;
}

inline int BoolChain::answer(ExecContext& ctx) const {
    if (other_kinds.load(std::memory_order_relaxed)) [[unlikely]]
        return -1;
    const Scope::Slot* slots = ctx.scope->entries().data();
    int set = ones;
    for (const Leaf& leaf : leaves) {
        const int truth = leaf_truth(ctx, slots, leaf);
        if (truth < 0) [[unlikely]]
            return -1;
        set += truth;
    }
    switch (kind) {
    case Kind::Or: return set > 0 ? 1 : 0;
    case Kind::And: return set == count ? 1 : 0;
    case Kind::Xor: return set & 1;
    }
    return -1;
}

inline int BoolChain::table_answer(ExecContext& ctx) const {
    if (other_kinds.load(std::memory_order_relaxed)) [[unlikely]]
        return -1;
    if (!plain) [[unlikely]]
        return members_table_answer(ctx);
    // Variables alone: a truth value in a slot is a defined one, so one test a leaf, and no call.
    const Scope::Slot* slots = ctx.scope->entries().data();
    unsigned bits = 0, bit = 1;
    for (const Leaf& leaf : leaves) {
        const StValue& v = slots[leaf.slot].value;
        if (!v.is_bool()) [[unlikely]]
            return other_kind(slots[leaf.slot]);
        bits |= v.as_bool() ? bit : 0;
        bit <<= 1;
    }
    return static_cast<int>((table >> bits) & 1);
}

}  // namespace velquor::logic::detail
