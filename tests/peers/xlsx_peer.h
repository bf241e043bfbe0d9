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

// Edits the workbook at `file` in place with openpyxl (the description xlsx_edit.py takes).
inline void edit_xlsx(const Json& spec, const std::filesystem::path& file) {
    const std::filesystem::path spec_file = file.string() + ".edit.json";
    write_json_file(spec_file, spec);
    run_command(std::string(VELQUOR_PYTHON) + " " + xlsx_peer_script("xlsx_edit.py") + " '" + spec_file.string() +
                "' '" + file.string() + "'");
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

// The members of a workbook whose single sheet is `sheet_data` (the inside of <sheetData>).
inline Json xlsx_parts(const std::string& sheet_data, const std::string& shared = "", const std::string& styles = "",
                    const std::string& workbook_pr = "") {
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    Json parts = Json::object();
    parts["_rels/.rels"] = R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
                           rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    parts["xl/workbook.xml"] = "<workbook " + ns + R"( xmlns:r=")" + rel.substr(0, rel.size() - 1) + R"(">)" + workbook_pr +
                               R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // An absolute target for the sheet, relative ones for the others.
    parts["xl/_rels/workbook.xml.rels"] =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
        rel + R"(worksheet" Target="/xl/worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + rel +
        R"(sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type=")" + rel +
        R"(styles" Target="./styles.xml"/></Relationships>)";
    parts["xl/worksheets/sheet1.xml"] = "<worksheet " + ns + "><sheetData>" + sheet_data + "</sheetData></worksheet>";
    if (!shared.empty()) parts["xl/sharedStrings.xml"] = "<sst " + ns + ">" + shared + "</sst>";
    if (!styles.empty()) parts["xl/styles.xml"] = "<styleSheet " + ns + ">" + styles + "</styleSheet>";
    return parts;
}

inline Json dump_xlsx(const std::filesystem::path& file) {
    return json_loads(run_command(std::string(VELQUOR_PYTHON) + " " + xlsx_peer_script("xlsx_dump.py") + " '" +
                                  file.string() + "'"));
}

}  // namespace velquor::test
