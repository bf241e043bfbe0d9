#pragma once
// The Structured Text front end: routine, UDT and function-block source text to syntax trees, or
// one positioned ParseError. Stateless between calls and free of locks: any thread may parse.
#include <functional>
#include <string_view>

#include "logic/st/st_ast.h"
#include "logic/st/st_parse_error.h"

namespace velquor::logic {

// Variable blocks, then statements, up to the end of the text; no header.
RoutineAst parse_routine(std::string_view source);
// The two halves of parse_routine, for a caller that builds many routines' trees on several
// threads and then checks their initial values on its own thread (where the values' functions
// see that thread's clock), routine by routine in its own order. parse_routine is exactly
// parse_routine_tree followed by check_routine_initializers.
RoutineAst parse_routine_tree(std::string_view source);
void check_routine_initializers(const RoutineAst& routine);
// TYPE name : STRUCT members END_STRUCT END_TYPE; exactly one type.
UdtDecl parse_udt(std::string_view source);
// FUNCTION_BLOCK name, variable blocks, statements, END_FUNCTION_BLOCK.
FunctionBlockAst parse_function_block(std::string_view source);

// The check of constant initial values (":= value" in a declaration), run once per declaration
// that has one, after the whole source has parsed: in a routine over VAR_INPUT, VAR_OUTPUT,
// VAR_IN_OUT and then VAR declarations, in a function block over VAR_INPUT, VAR_OUTPUT and VAR.
// The logic runtime installs it (it evaluates the value as the engine will, with empty UDT and
// function-block registries, and throws ScanFault when the value is refused); a ScanFault becomes
// ParseError at the declaration's line, column 1, with the fault's message. Without an installed
// check, initial values are not checked at parse time. Other exceptions pass through.
using InitializerCheck = std::function<void(const VarDecl&)>;
void set_initializer_check(InitializerCheck check);

}  // namespace velquor::logic
