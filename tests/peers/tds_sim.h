#pragma once
// The TDS simulator (tests/peers/tds_sim.py) as a child process on 127.0.0.1: started with a
// rule set on a port the system picks, its request log read back as JSON entries.
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "peers/modbus_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {

inline std::string tds_sim_script() { return std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/tds_sim.py"; }

// A rule set with one typed result set ("FROM dbo.Typed", two rows, one of each column type the
// client decodes), a count ("^UPDATE": 3 rows) and a refusal ("nope": 208).
inline Json typed_rows_rules() {
    return Json::parse(R"j({"rules": [
      {"match": "FROM dbo\\.Typed",
       "columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar"},
                   {"name": "price", "type": "decimal(10,2)"}, {"name": "at", "type": "datetime"},
                   {"name": "g", "type": "uniqueidentifier"}, {"name": "x", "type": "float"},
                   {"name": "ok", "type": "bit"}, {"name": "big", "type": "bigint"},
                   {"name": "day", "type": "date"}, {"name": "blob", "type": "varbinary"}],
       "rows": [[1, "Grüße", 12.5, "2024-03-01T10:20:30", "6F9619FF-8B86-D011-B42D-00C04FC964FF", null, true,
                 9007199254740993, "2024-02-29", "00ff10"],
                [2, "", -1.25, "1999-12-31T23:59:59", "00000000-0000-0000-0000-000000000001", 2.5, false, 0, null,
                 null]]},
      {"match": "^UPDATE", "count": 3},
      {"match": "nope", "error": {"number": 208, "message": "Invalid object name 'nope'."}}]})j");
}

class TdsSim {
public:
    // `rules`: the rule file's object ({"rules": [...]}); `user` empty accepts any login.
    explicit TdsSim(const Json& rules = Json::object(), const std::string& user = "sa",
                    const std::string& password = "secret", const std::vector<std::string>& extra = {}) {
        write_file(_dir / "rules.json", rules.dump());
        std::vector<std::string> argv{VELQUOR_PYTHON, tds_sim_script(), "--rules", (_dir / "rules.json").string(),
                                      "--log", log_path()};
        if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--password", password});
        argv.insert(argv.end(), extra.begin(), extra.end());
        _peer = std::make_unique<PeerProcess>(argv);
        // python3 starts slowly on a busy machine.
        const auto line = _peer->read_line(std::chrono::milliseconds(60000));
        if (!line || line->rfind("PORT ", 0) != 0) throw std::runtime_error("the TDS simulator did not start");
        _port = std::stoi(line->substr(5));
    }

    int port() const { return _port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string log_path() const { return (_dir / "requests.jsonl").string(); }

    // Every logged request so far, or those of one kind ("login", "batch", "rpc", ...).
    std::vector<Json> requests(const std::string& kind = {}) const {
        std::vector<Json> out;
        std::ifstream in(log_path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            if (kind.empty() || j.value("kind", "") == kind) out.push_back(std::move(j));
        }
        return out;
    }
    void clear_log() const { write_file(log_path(), ""); }

private:
    TempDir _dir;
    std::unique_ptr<PeerProcess> _peer;
    int _port = 0;
};

}  // namespace velquor::test
