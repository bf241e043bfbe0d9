#pragma once
// The one error of the Structured Text parser: where (line and column, both from 1; 0 when no
// position is known) and what. Its text is "line L, column C: message".
#include <exception>
#include <stdexcept>
#include <string>

namespace velquor::logic {

class ParseError : public std::runtime_error {
public:
    ParseError(int line, int column, std::string message, std::exception_ptr cause = nullptr)
        : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                             ": " + message),
          _line(line), _column(column), _message(std::move(message)), _cause(std::move(cause)) {}

    int line() const { return _line; }
    int column() const { return _column; }
    // One line describing the problem, without position.
    const std::string& message() const { return _message; }
    // The failure this error was made from, when there was one (kept for diagnostics).
    std::exception_ptr cause() const { return _cause; }

private:
    int _line;
    int _column;
    std::string _message;
    std::exception_ptr _cause;
};

}  // namespace velquor::logic
