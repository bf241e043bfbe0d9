#pragma once
// The reference the workbook benchmarks compare their imports with: openpyxl (through
// /usr/bin/python3) reading the same file.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velquor::bench {

// openpyxl's read-only, data-only read of the active sheet into value rows: best of three, in
// seconds.
inline double openpyxl_read_s(const std::filesystem::path& file) {
    const std::string script =
        "import sys, time, openpyxl\n"
        "best = 1e9\n"
        "for _ in range(3):\n"
        "    t = time.perf_counter()\n"
        "    wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)\n"
        "    rows = list(wb.active.iter_rows(values_only=True))\n"
        "    wb.close()\n"
        "    best = min(best, time.perf_counter() - t)\n"
        "print(best)\n";
    const std::filesystem::path py = file.parent_path() / "read.py";
    std::FILE* out = std::fopen(py.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + py.string());
    std::fputs(script.c_str(), out);
    std::fclose(out);
    const std::string cmd = std::string(VELQUOR_PYTHON) + " '" + py.string() + "' '" + file.string() + "'";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python");
    double s = -1;
    if (std::fscanf(pipe, "%lf", &s) != 1) s = -1;
    if (pclose(pipe) != 0 || s < 0) throw std::runtime_error("python timing run failed");
    return s;
}

}  // namespace velquor::bench
