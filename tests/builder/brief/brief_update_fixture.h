/*
 * Sets up on disk the states that a brief update compares, and keeps their paths and contents in
 * public fields for the tests. The constructor does all the work, and its order matters. Revision
 * 1 is written and built into a project, the project file is read back, edited and overwritten,
 * and only then does revision 2 replace brief.json while revision 1 goes into the history folder.
 * The names of the edited tag, the edited user and the call before Pumps are recorded on the way,
 * so tests need not know what the build called them.
 */
#pragma once
// A project made from revision 1 of the full fixture brief and written as the importer writes it,
// then edited as a user would (a routine "Pumps" called from Main, a tag description, a user's
// password), and revision 2 of the brief beside it with revision 1 kept in its history.
#include <filesystem>
#include <string>

#include "brief_build_fixture.h"
#include "core/json_codec.h"
#include "builder/brief/builder.h"
#include "core/password_hash.h"
#include "support/temp_dir.h"

namespace velquor::brief_test {

// The project file gets only the hash and salt of this password; the plain text is kept for tests
// that need it.
inline constexpr const char* USER_PASSWORD = "Pump-room 7";

struct UpdateFixture {
    // Must stay declared before the two paths below, whose initializers use it.
    test::TempDir tmp;
    std::filesystem::path brief_dir = tmp / "Cell_Brief";
    std::filesystem::path project_dir = tmp / "Cell";
    std::string project;
    Json rev1, rev2;
    std::string call_before_pumps;  // the call that Pumps follows in Main
    std::string edited_tag;
    std::string edited_user;

    // With if_around_pumps the call to Pumps sits inside an IF block, so Main is no longer a plain
    // list of comments and calls.
    explicit UpdateFixture(bool if_around_pumps = false) {
        std::filesystem::create_directories(brief_dir / "history");
        rev1 = full_brief();
        rev1["revision"] = 1;
        rev1["revision_note"] = "first";
        write_json_file(brief_dir / "brief.json", rev1, DumpOptions{1, true, std::nullopt, std::nullopt});
        auto built = brief::build_project(rev1, brief_dir.string());
        project = brief::write_project(built.project, built.report, built.applied, rev1, project_dir.string(), "Cell");

        Json p = read_json_file(project);
        std::int64_t top = 0;
        // The new routine takes the highest id in the project plus one, so it cannot clash with a
        // built routine.
        for (const Json& r : p["logic_routines"]) top = std::max(top, r["routine_id"].get<std::int64_t>());
        p["logic_routines"].push_back(brief::routine(top + 1, "Pumps", "// The pumps follow the line.\n", Json::array()));
        for (Json& r : p["logic_routines"]) {
            if (!r.value("is_main", false)) continue;
            std::string src = r["source"];
            const std::size_t first = src.find("CALL ");
            const std::size_t end = src.find('\n', first);
            // The called name lies between "CALL " (five characters) and the next semicolon. This
            // needs a Main with at least one call that ends in a semicolon and a line break.
            call_before_pumps = src.substr(first + 5, src.find(';', first) - first - 5);
            // Inserting after the line break puts Pumps directly behind the first call, ahead of
            // the calls that follow it.
            src.insert(end + 1, if_around_pumps ? "IF TRUE THEN\n  CALL Pumps;\nEND_IF;\n" : "CALL Pumps;\n");
            r["source"] = src;
        }
        for (Json& t : p["tags"])
            if (edited_tag.empty() && t["name"].get<std::string>().find("Batch_Count") != std::string::npos) {
                edited_tag = t["name"];
                t["description"] = "Bottles in this batch (set on site)";
            }
        Json& user = p["security"]["users"][0];
        edited_user = user["username"];
        const auto [hash, salt] = hash_password(USER_PASSWORD);
        user["password_hash"] = hash;
        user["salt"] = salt;
        write_json_file(project, p);

        // Revision 2 starts as a full copy, so it differs from revision 1 only by the changes
        // below: additions in several sections and one changed description.
        rev2 = rev1;
        rev2["revision"] = 2;
        rev2["revision_note"] = "Air supply";
        rev2["changes_text"] = Json::array({"Air pressure tag", "Rinse sequence"});
        rev2["tags"]["tags"].push_back(Json{{"name", "Air_Pressure"}, {"data_type", "REAL"}, {"description", "Supply air"}});
        rev2["tags"]["tags"][0]["description"] = "Bottles per batch";
        rev2["alarms"]["items"].push_back(Json{{"message", "Low air"}, {"priority", "Med"}});
        rev2["sequences"]["items"].push_back(Json::parse(
            R"({"name": "Rinse", "steps": [{"name": "Spray", "transition": "INPUTS.Guard_Closed", "timeout_s": 2}]})"));
        rev2["security"]["groups"].push_back(Json{{"group", "Maintenance"}});
        const DumpOptions one{1, true, std::nullopt, std::nullopt};
        write_json_file(brief_dir / "history" / "brief_rev_001.json", rev1, one);
        // Overwrites revision 1 in brief.json; from here on its only file is the one in history.
        write_json_file(brief_dir / "brief.json", rev2, one);
    }
};

}  // namespace velquor::brief_test
