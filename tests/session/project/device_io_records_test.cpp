// The Data Exchange device records without widgets: new records as the project file holds them,
// copy names and copies, the device prefix of imported tags and its reverse, stored values as the
// editor reads them, and the status texts from the device manager's answers.
#include <gtest/gtest.h>

#include <regex>

#include "core/json_codec.h"
#include "session/project/device_io_dialog_records.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

using namespace velquor::device_io;

// Calls the record functions directly on small JSON values and compares what they return, with no
// device involved. Records from _new_module are the base of the first two record tests, and
// copy_module is checked as a whole on top of the naming and prefix rules that have tests of their
// own: the new name it picks is also the prefix of the copied tags. Each test builds its own
// input, so they can run in any order. The first one also needs a Python interpreter, which reads
// the saved record back.
TEST(DeviceIoRecords, NewModuleWrittenByTheCodecHasExactlyTheTwelveKeysInOrder) {
    const Json a = _new_module();
    Json b = _new_module();
    EXPECT_NE(a["device_id"], b["device_id"]);
    // No shared containers: changing one record's lists leaves the other alone.
    b["connection"]["host"] = "10.0.0.9";
    b["process_bytes"].push_back(Json::object());
    EXPECT_EQ(a["connection"]["host"], "127.0.0.1");
    EXPECT_TRUE(a["process_bytes"].empty());

    TempDir dir;
    write_json_file(dir / "m.json", a, DumpOptions{});
    const std::string script = (dir / "check.py").string();
    {
        // The inner block closes the stream, so the script is completely on disk before Python
        // starts.
        std::ofstream out(script);
        out << "import json, sys\n"
               "m = json.load(open(sys.argv[1]))\n"
               "print(','.join(m.keys()))\n"
               "print(type(m['poll_interval_ms']).__name__, type(m['connection']['port']).__name__,"
               " m['connection'], m['enabled'])\n";
    }
    const std::string printed = run_python_script(script, {(dir / "m.json").string()});
    // Python keeps the keys in file order, so the joined line proves order as well as presence.
    // The type names show that the numbers were not written as strings or fractions.
    EXPECT_EQ(printed,
              "device_id,name,enabled,interface,protocol,connection,poll_interval_ms,poll_enable_tag,process_bytes,"
              "config_bytes,imported_tags,imported_file_path\n"
              "int int {'host': '127.0.0.1', 'port': 502, 'unit_id': 1} True\n");
    // regex_match has to cover the whole id, so a ninth digit or an upper-case one fails.
    const std::regex id_form("dev_[0-9a-f]{8}");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(_new_device_id(), id_form));
}

// A trailing number is counted up until the name is free, keeping its zero padding: Dev_099 tries
// Dev_100, finds it taken and gives Dev_101. A name that does not end in a digit gets "_2" added,
// so "SRX_" becomes "SRX__2".
TEST(DeviceIoRecords, NextCopyName) {
    struct Case {
        std::string name;
        // Compared exactly, case included: "srx_02" does not block "SRX_02". The source name need
        // not be in the set.
        std::set<std::string> taken;
        std::string expected;
    };
    // The last two rows go past 18446744073709551615, the largest unsigned 64-bit value, so the
    // counting must not rely on a 64-bit integer.
    const std::vector<Case> cases{
        {"SRX_01", {"SRX_01"}, "SRX_02"},
        {"SRX_01", {"SRX_01", "SRX_02"}, "SRX_03"},
        {"SRX", {"SRX"}, "SRX_2"},
        {"SRX", {"SRX", "SRX_2"}, "SRX_3"},
        {"SRX_09", {}, "SRX_10"},
        {"SRX_99", {}, "SRX_100"},
        {"Dev_099", {"Dev_100"}, "Dev_101"},
        {"", {}, "_2"},
        {"Pump7", {}, "Pump8"},
        {"42", {}, "43"},
        {"SRX_0", {}, "SRX_1"},
        {"SRX_00", {}, "SRX_01"},
        {"SRX_", {}, "SRX__2"},
        {"SRX_01", {"srx_02", "SRX_01"}, "SRX_02"},
        {"Lot_99999999999999999999999", {}, "Lot_100000000000000000000000"},
        {"Lot_18446744073709551615", {"Lot_18446744073709551616"}, "Lot_18446744073709551617"},
    };
    for (const Case& c : cases) EXPECT_EQ(_next_copy_name(c.name, c.taken), c.expected) << c.name;
}

TEST(DeviceIoRecords, CopyIsIndependentDisabledUnmappedAndPrefixedAgain) {
    Json source = _new_module();
    source["name"] = "PLC1";
    source["protocol"] = "ab_plc";
    source["process_bytes"] = Json::array({Json{{"name", "Run"},
                                                {"mapped_tag", "Pump_Run"},
                                                {"bit_mapped_tags", {{"0", "B0"}}},
                                                {"assign_direction", "Output"}}});
    // The raw list holds the names without a device prefix; the copy's tags start from "Speed",
    // not from "PLC1:Speed".
    source["imported_tags_raw"] = Json::array({Json{{"name", "Speed"}, {"udt_instance", "Motor1"}, {"plc_address", "Speed"}}});
    source["imported_tags"] = _prefixed_tags(source["imported_tags_raw"], "PLC1");
    // A JSON value copies deeply, so this snapshot shows whether copy_module changed its source.
    const Json before = source;

    Json copy = copy_module(source, {"PLC1"});
    EXPECT_EQ(source, before);
    EXPECT_NE(copy["device_id"], source["device_id"]);
    EXPECT_EQ(copy["name"], "PLC2");
    EXPECT_EQ(copy["enabled"], false);
    const Json& row = copy["process_bytes"][0];
    // The links to project tags are emptied, each keeping its type: a string becomes "", a map
    // becomes {}.
    EXPECT_EQ(row["mapped_tag"], "");
    EXPECT_EQ(row["bit_mapped_tags"], Json::object());
    EXPECT_EQ(row["assign_direction"], "");
    EXPECT_FALSE(row.contains("array_mapped_tags"));  // absent keys stay absent
    EXPECT_EQ(copy["imported_tags"][0]["name"], "PLC2:Speed");
    EXPECT_EQ(copy["imported_tags"][0]["udt_instance"], "PLC2:Motor1");
    copy["connection"]["host"] = "10.1.1.1";
    EXPECT_EQ(source["connection"]["host"], "127.0.0.1");

    // A record without a name still gets a counted one: Device_2 is taken, so the copy is
    // Device_3.
    Json unnamed = _new_module();
    unnamed.erase("name");
    EXPECT_EQ(copy_module(unnamed, {"Device_2"})["name"], "Device_3");
}

TEST(DeviceIoRecords, PrefixAndItsReverse) {
    // Three cases for udt_instance: filled, empty and absent. Only a filled one gets the prefix,
    // and plc_address stays as it is.
    const Json tags = Json::array({Json{{"name", "Speed"}, {"udt_instance", "Drive1"}, {"plc_address", "Speed"}},
                                   Json{{"name", "Line2:Temp"}, {"udt_instance", ""}, {"plc_address", "T"}},
                                   Json{{"name", "Bare"}}});
    const Json prefixed = _prefixed_tags(tags, "Line2");
    EXPECT_EQ(prefixed[0], (Json{{"name", "Line2:Speed"}, {"udt_instance", "Line2:Drive1"}, {"plc_address", "Speed"}}));
    // Adding the prefix even where one is present keeps the reverse exact: Line2:Temp becomes
    // Line2:Line2:Temp, and taking one prefix off gives Line2:Temp again.
    EXPECT_EQ(prefixed[1]["name"], "Line2:Line2:Temp");  // unconditional
    EXPECT_EQ(prefixed[1]["udt_instance"], "");
    EXPECT_FALSE(prefixed[2].contains("udt_instance"));
    EXPECT_EQ(tags[0]["name"], "Speed");
    // An older record kept only the prefixed list: one leading prefix comes off.
    EXPECT_EQ(unprefixed_tags(prefixed, "Line2"), tags);
    // A prefix of another device is part of the name and stays.
    EXPECT_EQ(unprefixed_tags(Json::array({Json{{"name", "Other:X"}}}), "Line2")[0]["name"], "Other:X");
}

TEST(DeviceIoRecords, StoredValuesAsTheEditorReadsThem) {
    EXPECT_EQ(value_text(Json(9600)), "9600");
    EXPECT_EQ(value_text(Json(2.0)), "2.0");
    EXPECT_EQ(value_text(Json("N")), "N");
    EXPECT_EQ(value_int(Json("502")), 502);
    EXPECT_EQ(value_int(Json(" 7 ")), 7);
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(value_int(Json(3.9)), 3);
    EXPECT_EQ(value_int(Json("2.0")), 2);
    EXPECT_FALSE(value_int(Json("abc")));
    EXPECT_FALSE(value_int(Json::array()));
    EXPECT_EQ(value_real(Json("45")), 45.0);
    EXPECT_FALSE(value_real(Json("slow")));
    // These positions are fixed numbers, so a protocol inserted ahead of them shifts them and
    // fails here.
    EXPECT_EQ(protocol_position("profinet"), 11);
    EXPECT_EQ(protocol_position("soft_plc"), 1);
    EXPECT_EQ(connection_page_index("opcua"), 9);
    EXPECT_EQ(connection_page_index("profinet"), 11);
}

TEST(DeviceIoRecords, StatusFromTheManagersAnswers) {
    struct Case {
        bool present, healthy, answered;
        std::string text, colour;
        bool disconnect;
        std::string glyph;
    };
    // Health outranks an earlier answer: an unhealthy link that has answered shows as
    // reconnecting. The disconnect caption follows present, so it stays while reconnecting. Two
    // states share a colour and two share a glyph, so neither alone identifies the state.
    const std::vector<Case> cases{
        {true, true, true, "Connected", "#2f9e44", true, "\u25CF"},
        {true, true, false, "Link open \u2014 no reply from device yet", "#b8860b", true, "\u25D0"},
        {true, false, true, "Reconnecting\u2026", "#b8860b", true, "\u25CB"},
        {false, false, false, "Not connected", "#5577aa", false, "\u25CB"},
    };
    for (const Case& c : cases) {
        const StatusView v = status_view(c.present, c.healthy, c.answered);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.colour, c.colour);
        EXPECT_EQ(v.disconnect_caption, c.disconnect);
        EXPECT_EQ(status_glyph(c.healthy, c.answered), c.glyph);
    }
    EXPECT_EQ(status_style("#5577aa"), "color:#5577aa; font-size:9pt;");
}

TEST(DeviceIoRecords, DiagnosticsTooltip) {
    // There is no "answered" key here, which has to read as No. Null seconds give "never", and an
    // empty last_error leaves its line out.
    const Json none{{"present", false}, {"healthy", false}, {"poll_thread_alive", false},
                    {"consecutive_failed_cycles", 0}, {"seconds_since_last_poll", nullptr}, {"last_error", ""}};
    EXPECT_EQ(diagnostics_tooltip(none),
              "Device has replied: No\nPoll thread alive: No\nLast poll attempt: never\nConsecutive failed cycles: 0");
    Json live{{"present", true}, {"answered", true}, {"poll_thread_alive", true}, {"consecutive_failed_cycles", 3},
              {"last_error", "read HR:40001: timeout"}};
    // Whole seconds, exact halves to the even neighbour.
    for (const auto& [seconds, shown] : std::vector<std::pair<double, std::string>>{
             {0.4, "0s"}, {12.6, "13s"}, {58.5, "58s"}, {59.5, "60s"}}) {
        // Only the time changes between rounds. 58.5 shows 58s, where rounding halves up would
        // show 59s, and 59.5 shows 60s, not a minute.
        live["seconds_since_last_poll"] = seconds;
        EXPECT_EQ(diagnostics_tooltip(live), "Device has replied: Yes\nPoll thread alive: Yes\nLast poll attempt: " +
                                                 shown + " ago\nConsecutive failed cycles: 3\nLast error: read "
                                                         "HR:40001: timeout");
    }
}

}  // namespace
}  // namespace velquor::test
