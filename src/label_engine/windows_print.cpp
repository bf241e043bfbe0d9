/*
 * Sends raw bytes to a named Windows print queue, checks that a queue opens and lists the queues.
 * Names arrive as UTF-8 and are widened for the wide-character API; system texts come back through
 * narrow. Failed calls become exceptions whose reason is built by last_error, which has to run
 * before another API call replaces the error code.
 */
#include "label_engine/windows_print.h"

#ifdef _WIN32
#include <windows.h>
#include <winspool.h>

namespace velquor::label::spooler {
namespace {

std::wstring widen(const std::string& s) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    // Otherwise the first call measures and the second converts.
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    if (!w || !*w) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the count n includes the terminating null, so the string holds n - 1 bytes.
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::string last_error(const char* call) {
    // Read first, since the calls below can overwrite it.
    const DWORD code = GetLastError();
    wchar_t* buf = nullptr;
    // The system allocates the buffer, which LocalFree releases. If no message is found, buf stays
    // null and the text is empty.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = narrow(buf);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Gives for example: 5, 'OpenPrinter', 'Access is denied.'
    return std::to_string(code) + ", '" + call + "', '" + text + "'";
}

}  // namespace

void open_close(const std::string& printer_name) {
    std::wstring name = widen(printer_name);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) throw SpoolerFailure{last_error("OpenPrinter")};
    if (!ClosePrinter(h)) throw SpoolerFailure{last_error("ClosePrinter")};
}

void raw_job(const std::string& printer_name, const std::string& data) {
    std::wstring name = widen(printer_name);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) throw JobFailure{true, last_error("OpenPrinter")};
    // Errors after opening are stored and not thrown at once, so that EndDocPrinter and
    // ClosePrinter still run.
    std::string failure;
    wchar_t doc_name[] = L"Label";
    wchar_t data_type[] = L"RAW";
    // RAW has the spooler pass the bytes on without rendering them; the null means no output file.
    DOC_INFO_1W info{doc_name, nullptr, data_type};
    if (StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
        failure = last_error("StartDocPrinter");
    } else {
        if (!StartPagePrinter(h)) {
            failure = last_error("StartPagePrinter");
        } else {
            DWORD written = 0;
            if (!WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written))
                failure = last_error("WritePrinter");
            else if (!EndPagePrinter(h))
                failure = last_error("EndPagePrinter");
        }
        // EndDocPrinter stands first in the condition so that it runs after a failed page too; the
        // earlier error is kept because it is nearer the cause.
        if (!EndDocPrinter(h) && failure.empty()) failure = last_error("EndDocPrinter");
    }
    ClosePrinter(h);
    if (!failure.empty()) throw JobFailure{false, failure};
}

std::vector<std::string> printer_names() {
    DWORD needed = 0, count = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    // Asks for the buffer size. With nothing to list, needed and count stay 0 and the result is
    // empty.
    EnumPrintersW(flags, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    if (needed && !EnumPrintersW(flags, nullptr, 1, buf.data(), needed, &needed, &count))
        throw SpoolerFailure{last_error("EnumPrinters")};
    std::vector<std::string> names;
    // The name pointers lead into buf, so each name is copied out while it lives.
    const auto* info = reinterpret_cast<const PRINTER_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) names.push_back(narrow(info[i].pName));
    return names;
}

}  // namespace velquor::label::spooler

#else

namespace velquor::label::spooler {

// Without the spooler these are never reached: the transport checks HAVE_WINDOWS_PRINT first.
void open_close(const std::string&) { throw SpoolerFailure{"no print spooler on this system"}; }
void raw_job(const std::string&, const std::string&) { throw JobFailure{true, "no print spooler on this system"}; }
std::vector<std::string> printer_names() { return {}; }

}  // namespace velquor::label::spooler

#endif
