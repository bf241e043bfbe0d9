#pragma once
// The unhandled-failure hook: every failure that no code handles ends up in `_excepthook`, which
// logs it on "velquor.crash", then shows it in an "Unhandled Error" box, and writes it to standard
// error. Stacks come from the point where the exception was thrown where that can be had.
#include <exception>
#include <string>

namespace velquor {

struct FailureReport {
    std::string kind;     // the exception's type, demangled
    std::string message;  // what(), may be empty
    std::string report;   // stack, innermost call last, then "kind: message"
};

// The report of the exception being handled (call inside a catch block).
FailureReport describe_exception(const std::exception_ptr& error);

// Logs, shows (GUI thread, one box at a time) and prints the failure. Never throws.
void _excepthook(const FailureReport& failure) noexcept;

// Makes `_excepthook` the handler of failures that escape everything (std::terminate).
void install_excepthook();

// The stack of the current thread as report lines, innermost call last, skipping `skip` frames.
std::string format_current_stack(int skip = 0);

}  // namespace velquor
