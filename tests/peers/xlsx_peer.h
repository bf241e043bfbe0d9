#pragma once
// openpyxl as the tests' peer for workbooks, through Debian's python3: xlsx_make.py builds a
// hand-typed workbook from a JSON description, xlsx_dump.py prints what openpyxl sees in one.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/json.h"
#include "core/json_codec.h"

namespace velquor::test {

inline std::string xlsx_peer_script(const char* name) {
    return std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/" + name;
}

// The command's standard output; throws when it does not exit with 0.
inline std::string run_command(const std::string& cmd) {
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + cmd);
    std::string out;
    char buf[65536];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    if (pclose(pipe) != 0) throw std::runtime_error("failed: " + cmd);
    return out;
}

// Writes `spec` (the description xlsx_make.py takes) as a workbook at `out`.
inline void make_xlsx(const Json& spec, const std::filesystem::path& out) {
    const std::filesystem::path spec_file = out.string() + ".json";
    write_json_file(spec_file, spec);
    run_command(std::string(VELQUOR_PYTHON) + " " + xlsx_peer_script("xlsx_make.py") + " '" + spec_file.string() +
                "' '" + out.string() + "'");
}

// One sheet, the active one, of the given rows.
inline void make_sheet(const Json& rows, const std::filesystem::path& out, const std::string& title = "TAGS_List") {
    make_xlsx(Json{{"sheets", Json::array({Json{{"title", title}, {"rows", rows}}})}, {"active", 0}}, out);
}

// A zip archive of the given members (zip_make.py's description).
inline void make_zip(const Json& members, const std::filesystem::path& out) {
    const std::filesystem::path spec_file = out.string() + ".json";
    write_json_file(spec_file, members);
    run_command(std::string(VELQUOR_PYTHON) + " " + xlsx_peer_script("zip_make.py") + " '" + spec_file.string() +
                "' '" + out.string() + "'");
}

inline Json dump_xlsx(const std::filesystem::path& file) {
    return json_loads(run_command(std::string(VELQUOR_PYTHON) + " " + xlsx_peer_script("xlsx_dump.py") + " '" +
                                  file.string() + "'"));
}

}  // namespace velquor::test
