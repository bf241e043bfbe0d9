// The alarm log store: its saved form in the project, read back by python3's json, and the
// in-place operations that every holder of a log shares.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "session/project/project_document.h"
#include "session/data/alarm_log_store.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// Loads two logs from text and writes them back, so that defaults, unknown keys and a null log are
// checked in both directions.
TEST(AlarmLogStore, EntriesKeepTheirKeyOrderDefaultsAndUnknownKeys) {
    // The first entry gives its keys out of the saved order and leaves four out, the second gives
    // none at all, and "w2" is null instead of a list.
    const Json saved = json_loads(R"({"w1": [{"ack": true, "note": "kept", "message": "Hot"}, {}], "w2": null})");
    const AlarmLogStore store = alarm_log_store_from_json(saved);
    ASSERT_EQ(store.size(), 2u);
    ASSERT_EQ(store.at("w1")->size(), 2u);
    EXPECT_TRUE(store.at("w2")->empty());
    const AlarmLogEntry& first = *store.at("w1")->entries()[0];
    EXPECT_EQ(first.message, "Hot");
    EXPECT_TRUE(first.ack);
    EXPECT_FALSE(first.active);
    const AlarmLogEntry& blank = *store.at("w1")->entries()[1];
    EXPECT_EQ(blank.priority, "Med");
    EXPECT_EQ(blank.occurred_at, "");

    // Both sides pass through json_dumps, so the comparison is of text and includes key order. The
    // known keys come out in their fixed order, "note" follows them, missing fields are written
    // with their defaults, and the null log returns as an empty list.
    EXPECT_EQ(json_dumps(alarm_log_store_to_json(store)),
              json_dumps(json_loads(R"({"w1": [{"message": "Hot", "occurred_at": "", "active": false,
                  "priority": "Med", "group": "", "ack": true, "note": "kept"},
                  {"message": "", "occurred_at": "", "active": false, "priority": "Med", "group": "", "ack": false}],
                  "w2": []})")));

    // One wrong shape for each level: the store is a list, a log is a number, an entry is a
    // number.
    for (const char* bad : {R"([])", R"({"w": 5})", R"({"w": [3]})"})
        EXPECT_THROW(alarm_log_store_from_json(json_loads(bad)), AlarmLogFormatError) << bad;
    // A plain EXPECT_THROW could not look at the message, which has to name the part of the
    // project that failed to load.
    try {
        project_from_document(json_loads(R"({"screens": [{}], "alarm_log_store": {"w": [3]}})"), "p.hmi");
        ADD_FAILURE() << "a log entry that is no map loaded";
    } catch (const ProjectDocumentError& e) {
        EXPECT_NE(std::string(e.what()).find("alarm_log_store"), std::string::npos) << e.what();
    }
}

// Entries are told apart by address, and the change count moves only when a call really changed
// something, so a holder can compare counts to see whether its copy is stale.
TEST(AlarmLogStore, LogsChangeInPlaceAndCountTheirChanges) {
    AlarmLog log;
    const auto a = std::make_shared<AlarmLogEntry>();
    const auto b = std::make_shared<AlarmLogEntry>();
    const auto c = std::make_shared<AlarmLogEntry>();
    for (const auto& e : {a, b, c}) log.append(e);
    std::uint64_t seen = log.change_count();
    log.set_ack(*b, false);  // no change, no count
    EXPECT_EQ(log.change_count(), seen);
    log.set_ack(*b, true);
    EXPECT_GT(log.change_count(), seen);
    seen = log.change_count();
    // Three entries are under the limit of 5, so nothing is dropped and the count stays.
    EXPECT_EQ(log.trim_to(5), 0u);
    EXPECT_EQ(log.change_count(), seen);
    // A null pointer in the set matches no entry; the result counts just the one removed.
    EXPECT_EQ(log.remove({c.get(), nullptr}), 1u);
    EXPECT_EQ(log.index_of(c.get()), -1);
    // Trimming drops from the front: a and b are left, the limit is 1, a goes and b moves to index
    // 0.
    EXPECT_EQ(log.trim_to(1), 1u);
    EXPECT_EQ(log.index_of(b.get()), 0);

    AlarmLogStore store;
    // The first request for a name creates its log and later ones return the same object, which is
    // how holders come to share it.
    const AlarmLogPtr made = log_for(store, "x");
    EXPECT_EQ(log_for(store, "x"), made);
    EXPECT_NE(AlarmLog().serial(), made->serial());

    // Pairs of input and result: below 10 is raised to 10, above 5000 is lowered to 5000, and 200
    // stays.
    const std::pair<long long, int> caps[] = {{-1, 10}, {0, 10}, {9, 10}, {200, 200}, {5000, 5000}, {9000, 5000}};
    for (const auto& [n, cap] : caps) EXPECT_EQ(clamp_max_log_entries(n), cap) << n;
}

TEST(AlarmLogStore, AProjectSavedAndReopenedKeepsTheLog) {
    TempDir dir;
    ProjectState state = blank_project_state(nullptr, Json::array());
    const AlarmLogPtr log = log_for(state.alarm_log_store, "banner-1");
    auto e = std::make_shared<AlarmLogEntry>();
    e->message = "Druck \u00fcberschritten";
    e->occurred_at = "2026-03-04 05:06:07";
    e->active = true;
    e->priority = "High";
    e->group = "Line 1";
    log->append(e);
    // A copy, not the same pointer: changing a shared entry would also change the row already
    // appended.
    auto cleared = std::make_shared<AlarmLogEntry>(*e);
    cleared->active = false;
    cleared->ack = true;
    log->append(cleared);
    const auto file = dir / "p.hmi";
    write_json_file(file, project_to_document(state));

    // The script prints True for the key order, and the message as hex so that the output does not
    // depend on the console's encoding.
    write_file(dir / "read.py",
               "import json, sys\n"
               "store = json.load(open(sys.argv[1]))['alarm_log_store']\n"
               "for wid, entries in store.items():\n"
               "    for e in entries:\n"
               "        print(wid, list(e.keys()) == ['message', 'occurred_at', 'active', 'priority', 'group', 'ack'],\n"
               "              e['message'].encode('utf-8').hex(), e['occurred_at'], e['active'], e['priority'],\n"
               "              e['group'].replace(' ', '_'), e['ack'])\n");
    const std::string out = run_python_script((dir / "read.py").string(), {file.string()});
    // The UTF-8 bytes of the message above; the u umlaut is the pair c3 bc.
    const std::string msg_hex = "447275636b20c3bc62657273636872697474656e";
    EXPECT_EQ(out, "banner-1 True " + msg_hex + " 2026-03-04 05:06:07 True High Line_1 False\n" +
                       "banner-1 True " + msg_hex + " 2026-03-04 05:06:07 False High Line_1 True\n");

    // The same file is then read by the project's own loader, so both readers have to agree on it.
    const ProjectLoadResult again = project_from_document(read_json_file(file), "p.hmi");
    const AlarmLogPtr back = again.state.alarm_log_store.at("banner-1");
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->entries()[0]->message, e->message);
    EXPECT_TRUE(back->entries()[1]->ack);
    EXPECT_FALSE(back->entries()[1]->active);
}

}  // namespace
}  // namespace velquor::test
