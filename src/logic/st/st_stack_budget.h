#pragma once
// The stack a run of a routine needs, known before it runs. Every statement nested in another,
// every nested expression, each CALL and each function block body takes frames of the thread
// that scans, so the deepest path through the routines (CALLs nested up to MAX_CALL_DEPTH deep,
// each routine as deeply nested as the parser lets it be) must fit the smallest stack the engine
// runs on. The engine refuses, at load, a routine whose deepest run would not.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/st/st_ast.h"

namespace velquor::logic {

// The most levels of nesting one run of a routine may reach: statements inside statements,
// expressions inside expressions, CALLs and function block bodies, all counted together. A level
// takes up to about 170 bytes of stack in this tree's builds, so the deepest run takes about half
// of a 1 MB stack (a Windows main thread's) and leaves the rest to the event loop that starts
// the scan. (Sanitized builds' frames are many times larger.)
inline constexpr int MAX_SCAN_NESTING = 3000;

// The levels each kind of nesting counts, so that one level is about the same share of the
// stack whatever nests (their frames differ in size): a statement's body inside the statement,
// one step of an expression, a CALLed routine's body, a function block's body or update.
inline constexpr int STATEMENT_LEVELS = 2;
inline constexpr int EXPRESSION_LEVELS = 3;
inline constexpr int CALL_LEVELS = 4;
inline constexpr int BLOCK_LEVELS = 5;

// How deep one body nests, and where it CALLs other routines.
struct BodyNesting {
    int levels = 0;  // the deepest level inside the body (its top statements are STATEMENT_LEVELS)
    std::vector<std::pair<std::string, int>> calls;  // routine name, level of the CALL statement
};

// The levels the call of a function block instance adds below the calling statement (see
// block_call_levels); 0 for a name that is no block instance.
using BlockLevels = std::function<int(const std::string& instance)>;

// What the call of a block adds below its statement: a built-in block's update (no body), or
// the body of a user block whose measure_nesting levels are `body_levels`.
inline int block_call_levels(std::optional<int> body_levels) {
    return body_levels ? BLOCK_LEVELS - STATEMENT_LEVELS + *body_levels : BLOCK_LEVELS;
}

// The nesting of `body`, a routine's or a function block's.
BodyNesting measure_nesting(const std::vector<Stmt>& body, const BlockLevels& block_levels);

// For every routine, the deepest level a run that starts in it can reach with at most
// `max_calls` CALLs nested, through the routines of the map (a CALL of any other name faults
// and goes no deeper).
std::map<std::string, int> deepest_runs(const std::map<std::string, BodyNesting>& routines, int max_calls);

}  // namespace velquor::logic
