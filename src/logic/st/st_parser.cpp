/*
 * Runs the grammar over one source text and moves the finished tree out of a driver that lives
 * only for that call. Constant initial values are checked in a second pass, once the tree is
 * complete. Calls share only the installed check, which a mutex guards; parse_udt never consults
 * it.
 */
#include "logic/st/st_parser.h"

#include <memory>
#include <mutex>

#include "logic/st/scan_fault.h"
#include "logic/st/st_driver.h"
#include "st_grammar.hpp"

namespace velquor::logic {

namespace {

std::mutex initializer_check_mutex;
std::shared_ptr<const InitializerCheck> initializer_check;

// Returns a shared owner, so the mutex is free while the check runs and a check replaced meanwhile
// lives until its last user finishes.
std::shared_ptr<const InitializerCheck> current_initializer_check() {
    std::lock_guard lock(initializer_check_mutex);
    return initializer_check;
}

void parse_with(detail::StDriver& driver) {
    grammar::StGrammar parser(driver);
    // Errors surface as exceptions; a clean return means the source unit is complete.
    parser.parse();
    // Reached only when the parse returns normally, so an error thrown by the parse itself takes
    // precedence over the deferred one.
    if (driver.deferred) throw *driver.deferred;
}

void check_initializers(std::initializer_list<const std::vector<VarDecl>*> lists) {
    std::shared_ptr<const InitializerCheck> check;
    for (const auto* list : lists) {
        for (const VarDecl& decl : *list) {
            if (!decl.init) continue;
            // Fetched at the first initial value and then kept: one call uses the same check
            // throughout, even if another is installed meanwhile.
            if (!check) {
                check = current_initializer_check();
                if (!check || !*check) return;
            }
            try {
                (*check)(decl);
            } catch (const ScanFault& fault) {
                throw ParseError(decl.line, 1, fault.message(), std::current_exception());
            }
        }
    }
}

}  // namespace

void set_initializer_check(InitializerCheck check) {
    // An empty function is stored as null, which turns checking off.
    auto shared = check ? std::make_shared<const InitializerCheck>(std::move(check)) : nullptr;
    std::lock_guard lock(initializer_check_mutex);
    initializer_check = std::move(shared);
}

RoutineAst parse_routine_tree(std::string_view source) {
    detail::StDriver driver(source, detail::Unit::Routine);
    parse_with(driver);
    return std::move(driver.routine);
}

void check_routine_initializers(const RoutineAst& routine) {
    check_initializers({&routine.var_input, &routine.var_output, &routine.var_inout, &routine.var_local});
}

RoutineAst parse_routine(std::string_view source) {
    RoutineAst routine = parse_routine_tree(source);
    check_routine_initializers(routine);
    return routine;
}

UdtDecl parse_udt(std::string_view source) {
    detail::StDriver driver(source, detail::Unit::Udt);
    parse_with(driver);
    return std::move(driver.udt);
}

FunctionBlockAst parse_function_block(std::string_view source) {
    detail::StDriver driver(source, detail::Unit::FunctionBlock);
    parse_with(driver);
    FunctionBlockAst& fb = driver.function_block;
    check_initializers({&fb.var_input, &fb.var_output, &fb.var_local});
    // fb is a reference into the driver, so without the move the tree would be copied.
    return std::move(fb);
}

}  // namespace velquor::logic
