#pragma once
// Starting an operating-system power command: a fixed argument vector, no shell. Qt-free.
#include <optional>
#include <string>
#include <vector>

namespace velquor {

// Starts argv[0] found on PATH with the given arguments and does not wait for it to finish.
// A command that cannot be started, or that ends with a failure within `early_ms`, gives its
// error text; a command still running then, or ended with success, gives nothing.
std::optional<std::string> start_power_command(const std::vector<std::string>& argv, int early_ms = 300);

}  // namespace velquor
