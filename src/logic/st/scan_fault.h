#pragma once
// The logic runtime's fault: a message and the source line it concerns (0 when not known). Its
// text form is the message alone.
#include <stdexcept>
#include <string>
#include <utility>

namespace velquor::logic {

class ScanFault : public std::runtime_error {
public:
    explicit ScanFault(std::string message, int line = 0)
        : std::runtime_error(message), _message(std::move(message)), _line(line) {}

    const std::string& message() const { return _message; }
    int line() const { return _line; }

private:
    std::string _message;
    int _line;
};

}  // namespace velquor::logic
