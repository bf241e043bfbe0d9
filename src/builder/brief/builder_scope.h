#pragma once
// What the generated routines declare, read back from their own text: the logic compiles every
// routine's variables into one scope, so a name two routines declare is one variable, with the
// block (and so the tag direction) of the first routine that declares it.
#include <string>
#include <vector>

#include "core/json.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

struct Declared {
    enum class Kind { Input, Output, InOut, Local };
    std::string name;
    Kind kind = Kind::Local;
    int line = 0;  // 1-based, in the routine's source
};

// The declarations of one routine's source, in source order; none when its header does not parse.
std::vector<Declared> declared_in(const std::string& source);
// Those of every routine, in the routines' order.
std::vector<std::vector<Declared>> declared_in_each(const Json& routines);

// Every VAR_INPUT declaration of a variable that another routine declares VAR_OUTPUT or
// VAR_IN_OUT is made VAR_IN_OUT: otherwise a reader earlier in the list would make the variable
// an input of the one scope, and the writer's value would never reach its tag (a step action on
// a tag that a start condition reads). Reading routines do not change the variable, so an in-out
// declaration writes nothing of theirs: a value is written back only when it changed in the scan.
// STARTUP and SHUTDOWN, which write their own outputs whatever they hold, are left as they are.
// `decls`: declared_in_each of the routines.
void in_out_where_written(Json& routines, const std::vector<std::vector<Declared>>& decls);

// The names the routines declare that meet an undotted tag or a tag group of the brief (`names`,
// as the build named them) without letter case, but are not that tag's own variable (one of that
// name bound to that tag alone): lower-cased name -> which routine declares it.
ReservedNames names_met(const Json& routines, const std::vector<std::vector<Declared>>& decls, const BriefNames& names);

}  // namespace velquor::brief
