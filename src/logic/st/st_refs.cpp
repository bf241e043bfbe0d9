// Variable references of the ST interpreter: member and index steps read and stored in place,
// with the faults an element or a member that is not there gives. Where the steps lead is
// st_ref_locate.h, inline in the nodes that read through a reference.
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <span>
#include <type_traits>
#include <typeinfo>
#include "logic/st/st_nodes.h"
#include "logic/st/stdlib_functions.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic::detail {

namespace {

std::string not_array_text(const std::string& root) { return "'" + root + "' is not an array"; }
std::string out_of_bounds_text(const std::string& root, const StValue& index) {
    return "Array index " + str(index) + " out of bounds on '" + root + "'";
}



// A real index whose whole number lies past the 64-bit integers: past every array's bounds.
bool past_every_position(const StValue& index) noexcept {
    if (!index.is_real()) return false;
    const double x = index.as_real();
    return std::isfinite(x) && (x >= 9223372036854775808.0 || x < -9223372036854775808.0);
}



std::string wrong_kind_stored_text(const StValue& target, const StValue& value) {
    return "Cannot assign " + repr(value) + " to " + (target.is_struct() ? "a structure (UDT)" : "an array") +
           " -- assign its members individually or copy another variable of the same type";
}

// What an assignment stores where `target` now holds a structure or an array: only a value of
// the same kind, copied deeply. The refusal is given back where QUIET, thrown otherwise.
template <bool QUIET>
const char* store_checked(const ExecContext& ctx, StValue& target, StValue value) {
    if (target.is_struct() || target.is_array()) {
        const bool structure = target.is_struct();
        if ((structure && !value.is_struct()) || (!structure && !value.is_array())) {
            if constexpr (QUIET) return give_back(ctx, [&] { return wrong_kind_stored_text(target, value); });
            throw ScanFault(wrong_kind_stored_text(target, value));
        }
        target = deep_copy(value);
        return nullptr;
    }
    target = std::move(value);
    return nullptr;
}

constexpr const char* STORED_INSIDE_ITSELF =
    "Cannot store a value inside itself -- the value contains the structure, array or instance it would be stored in";

// refuse_cycle, given back where QUIET.
template <bool QUIET>
const char* cycle_refused(const StValue& value, const void* container) {
    if constexpr (QUIET) {
        if (container && (value.is_array() || value.is_struct() || value.is_fb()) && reaches(value, container))
            return STORED_INSIDE_ITSELF;
        return nullptr;
    } else {
        refuse_cycle(value, container);
        return nullptr;
    }
}

}  // namespace

std::string no_member_text(const std::string& root, const std::string& member) {
    return "'" + root + "' has no member '" + member + "'";
}

std::string unknown_member_text(const std::string& member) { return "Unknown member '" + member + "'"; }

[[noreturn]] void no_member(const std::string& root, const std::string& member) {
    throw ScanFault(no_member_text(root, member));
}

// The element of `array` that the index value names, or the out-of-bounds fault.
StValue& element(const std::string& root, StValue& array, const StValue& index) {
    if (!array.is_array()) throw ScanFault(not_array_text(root));
    ArrayValue& a = array.as_array();
    if (past_every_position(index)) throw ScanFault(out_of_bounds_text(root, index));
    const std::int64_t pos = position_at(a, index_int(index));
    if (pos < 0) throw ScanFault(out_of_bounds_text(root, index));
    return a.elements[static_cast<std::size_t>(pos)];
}

// element with its faults given back: the element into `out` and nullptr, or the fault.
const char* element_given_back(const ExecContext& ctx, const std::string& root, StValue& array, const StValue& index,
                               StValue*& out) {
    if (!array.is_array()) return give_back(ctx, [&] { return not_array_text(root); });
    ArrayValue& a = array.as_array();
    std::int64_t i = 0;
    if (index.is_int() || index.is_bool()) [[likely]]
        i = index.as_int();
    else if (past_every_position(index))
        return give_back(ctx, [&] { return out_of_bounds_text(root, index); });
    else if (const char* fault = index_int_given_back(ctx, index, i))
        return fault;
    const std::int64_t pos = position_at(a, i);
    if (pos < 0) return give_back(ctx, [&] { return out_of_bounds_text(root, index); });
    out = &a.elements[static_cast<std::size_t>(pos)];
    return nullptr;
}

// Cold: only the machine code's rare refusals call it.
[[gnu::cold]] const char* position_given_back(const ExecContext& ctx, const std::string& root, const StValue& index,
                                              std::int64_t lower, std::int64_t count, std::int64_t& pos) {
    std::int64_t i = 0;
    if (index.is_int() || index.is_bool())
        i = index.as_int();
    else if (past_every_position(index))
        return give_back(ctx, [&] { return out_of_bounds_text(root, index); });
    else if (const char* fault = index_int_given_back(ctx, index, i))
        return fault;
    if (__builtin_sub_overflow(i, lower, &pos) || pos < 0 || pos >= count)
        return give_back(ctx, [&] { return out_of_bounds_text(root, index); });
    return nullptr;
}

bool reaches(const StValue& v, const void* object) {
    if (!(v.is_array() || v.is_struct() || v.is_fb())) return false;
    std::vector<const StValue*> stack{&v};
    std::unordered_set<const void*> seen;
    while (!stack.empty()) {
        const StValue* cur = stack.back();
        stack.pop_back();
        const void* id = cur->is_array()    ? static_cast<const void*>(&cur->as_array())
                         : cur->is_struct() ? static_cast<const void*>(&cur->as_struct())
                         : cur->is_fb()     ? static_cast<const void*>(&cur->as_fb())
                                            : nullptr;
        if (!id) continue;
        if (id == object) return true;
        if (!seen.insert(id).second) continue;
        if (cur->is_array()) {
            for (const StValue& e : cur->as_array().elements) stack.push_back(&e);
        } else if (cur->is_struct()) {
            for (const StValue& m : cur->as_struct().values()) stack.push_back(&m);
        } else {
            const FbInstance& fb = cur->as_fb();
            for (std::size_t i = 0; i < fb.member_count(); ++i) stack.push_back(&fb.member(i));
        }
    }
    return false;
}

void throw_stored_inside_itself() { throw ScanFault(STORED_INSIDE_ITSELF); }

std::int64_t index_int(const StValue& v) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    return to_int(v);
}

const char* index_int_given_back(const ExecContext& ctx, const StValue& v, std::int64_t& out) {
    if (v.is_int() || v.is_bool()) {
        out = v.as_int();
        return nullptr;
    }
    // No whole number (a text, say): to_int's fault, its text made only where it is wanted.
    std::string why;
    if (try_to_int(v, out, fault_text_wanted(ctx) ? &why : nullptr) == ThrownAs::nothing) return nullptr;
    return give_back(ctx, [&] { return std::move(why); });
}

std::optional<std::size_t> RefNode::member_of(const FbInstance& fb, const Step& step) const {
    if (!resolve_members) return fb.find_member(step.member);
    const void* layout = fb.member_layout();
    if (step.layout == layout) return step.position;
    const auto idx = fb.find_member(step.member);
    if (idx) {
        step.layout = layout;
        step.position = *idx;
        step.offset = -1;  // member_found works it out for the new layout
    }
    return idx;
}

StValue* RefNode::member_found(FbInstance& fb, const Step& step) const {
    const auto idx = member_of(fb, step);
    if (!idx) return nullptr;
    StValue* member = &fb.member(*idx);
    if (resolve_members) {
        const std::ptrdiff_t off = reinterpret_cast<const char*>(member) - reinterpret_cast<const char*>(&fb);
        step.offset = off >= 0 && static_cast<std::size_t>(off) + sizeof(StValue) <= fb.inline_member_bytes() ? off : -1;
    }
    return member;
}

StValue RefNode::eval(ExecContext& ctx) const { return locate(ctx); }

const char* RefNode::try_eval(ExecContext& ctx, StValue& out) const {
    StValue* at = nullptr;
    if (const char* fault = quiet ? locate_in<true>(ctx, at) : locate_in<false>(ctx, at)) return fault;
    out = *at;
    return nullptr;
}



std::string RefNode::written_for(const ExecContext& ctx, const StValue* target) const {
    const Scope::Slot& s = ctx.scope->entries()[static_cast<std::size_t>(slot)];
    std::string out = name;
    if (!s.defined || !reaches_target(s.value, 0, target, out)) return name;
    return out;
}

bool RefNode::reaches_target(const StValue& cur, std::size_t step, const StValue* target, std::string& out) const {
    if (step == steps.size()) return &cur == target;
    const Step& st = steps[step];
    const std::size_t mark = out.size();
    if (!st.index) {
        const StValue* next = nullptr;
        if (cur.is_struct()) next = cur.as_struct().find(st.member);
        else if (cur.is_fb()) next = member_in(cur.as_fb(), st);
        if (!next) return false;
        out += '.';
        out += st.member;
        if (reaches_target(*next, step + 1, target, out)) return true;
        out.resize(mark);
        return false;
    }
    if (!cur.is_array()) return false;
    const ArrayValue& a = cur.as_array();
    const auto index_text = [&](std::size_t i) { out += '[' + std::to_string(a.lower + static_cast<std::int64_t>(i)) + ']'; };
    if (step + 1 == steps.size()) {
        // The last step: the element is the target itself, found by its place.
        const StValue* first = a.elements.data();
        if (target < first || target >= first + a.elements.size()) return false;
        index_text(static_cast<std::size_t>(target - first));
        return true;
    }
    for (std::size_t i = 0; i < a.elements.size(); ++i) {
        index_text(i);
        if (reaches_target(a.elements[i], step + 1, target, out)) return true;
        out.resize(mark);
    }
    return false;
}

void RefNode::assign(ExecContext& ctx, StValue value) const { assign_in<false>(ctx, value); }

const char* RefNode::try_assign(ExecContext& ctx, StValue value) const {
    return quiet ? assign_in<true>(ctx, value) : assign_in<false>(ctx, value);
}



template <bool QUIET>
const char* RefNode::assign_in(ExecContext& ctx, StValue& value) const {
    if constexpr (QUIET)
        if (!ctx.scope->defined(slot)) [[unlikely]]
            return unknown_variable(ctx, slot);
    StValue* cur = &ctx.scope->get_mut(slot);
    const void* container = nullptr;  // the structure, array or instance that holds the target
    const std::size_t n = steps.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Step& st = steps[k];
        const bool last = k + 1 == n;
        if (!st.index) {
            if (cur->is_struct()) {
                container = &cur->as_struct();
                StValue* p = cur->as_struct().find(st.member);
                if (!p) {
                    if constexpr (QUIET) return give_back(ctx, [&] { return unknown_member_text(st.member); });
                    throw ScanFault(unknown_member_text(st.member));
                }
                cur = p;
            } else if (cur->is_fb()) {
                FbInstance& fb = cur->as_fb();
                container = &fb;
                const auto idx = member_of(fb, st);
                if (!idx) {
                    if constexpr (QUIET) return give_back(ctx, [&] { return no_member_text(name, st.member); });
                    no_member(name, st.member);
                }
                if (last) {
                    if (const char* fault = cycle_refused<QUIET>(value, container)) return fault;
                    fb.set_member(*idx, std::move(value));
                    return nullptr;
                }
                cur = &fb.member(*idx);
            } else {
                if constexpr (QUIET) return give_back(ctx, [&] { return no_member_text(name, st.member); });
                no_member(name, st.member);
            }
        } else if constexpr (QUIET) {
            container = cur->is_array() ? &cur->as_array() : nullptr;
            if (StValue* at = plain_element(ctx, *cur, st)) [[likely]] {
                cur = at;
                continue;
            }
            StValue iv;
            if (const char* fault = st.index->try_eval(ctx, iv)) return fault;
            if (const char* fault = element_given_back(ctx, name, *cur, iv, cur)) return fault;
        } else {
            const StValue iv = st.index->eval(ctx);
            container = cur->is_array() ? &cur->as_array() : nullptr;
            cur = &element(name, *cur, iv);
        }
    }
    // Structures and arrays are stored as copies; anything else is stored as it is and must not
    // end up inside itself.
    if (container && !cur->is_struct() && !cur->is_array())
        if (const char* fault = cycle_refused<QUIET>(value, container)) return fault;
    return store_checked<QUIET>(ctx, *cur, std::move(value));
}

std::unique_ptr<RefNode> compile_ref(const VarRef& ref, ScopeLayout& layout) {
    auto node = std::make_unique<RefNode>();
    node->slot = layout.slot_of(ref.name);
    node->name = ref.name;
    node->resolve_members = lowering_compiled();
    // An element or member that is not there is given back, not thrown (compiled lowering): a
    // loop over a table with a bad index faults on every pass. The tree walker keeps the throw.
    // So is a variable left unknown, and a value of the wrong kind stored into a structure or an array.
    node->quiet = lowering_compiled();
    for (const Trailer& t : ref.trailers) {
        RefNode::Step step;
        if (const auto* m = std::get_if<MemberTrailer>(&t)) {
            step.member = m->name;
        } else {
            step.index = compile_expr(*std::get<IndexTrailer>(t).index_expr, layout);
            node->quiet = node->quiet || step.index->quiet_faults();
            if (lowering_compiled()) step.index_slot = plain_variable_slot(*step.index);
        }
        node->steps.push_back(std::move(step));
    }
    return node;
}

}  // namespace velquor::logic::detail
