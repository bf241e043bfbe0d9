#pragma once
// The Windows print spooler, the one platform interface of the printer transport: raw jobs to a
// named print queue. On other systems HAVE_WINDOWS_PRINT is false and nothing here is called.
#include <string>
#include <vector>

namespace velquor::label {

#ifdef _WIN32
inline constexpr bool HAVE_WINDOWS_PRINT = true;
#else
inline constexpr bool HAVE_WINDOWS_PRINT = false;
#endif

// Names the missing component in "... is not installed; Windows printing is unavailable".
inline constexpr const char* WINDOWS_PRINT_COMPONENT = "The Windows print spooler (winspool)";

namespace spooler {

// A failure of one spooler call: the call's name and the system's text for the error.
struct SpoolerFailure {
    std::string reason;
};

// OpenPrinter and ClosePrinter: throws SpoolerFailure.
void open_close(const std::string& printer_name);
// One RAW job "Label": StartDoc, StartPage, WritePrinter of all bytes, EndPage, EndDoc (EndDoc also
// after a failed page), ClosePrinter always. Throws {true, reason} when OpenPrinter fails and
// {false, reason} when a later step fails.
struct JobFailure {
    bool at_open;
    std::string reason;
};
void raw_job(const std::string& printer_name, const std::string& data);
// EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, level 1): the queue names in the
// spooler's order. Throws SpoolerFailure.
std::vector<std::string> printer_names();

}  // namespace spooler
}  // namespace velquor::label
