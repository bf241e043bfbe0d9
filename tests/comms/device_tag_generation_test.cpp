/*
 * Checks how a device record with a process and a config byte map becomes a list of PLC tags, and
 * which records are refused. The tests build records with one helper, pass them with an existing
 * tag list to the generator, and compare the resulting names, addresses, removed names or error
 * text. A device's tags are recognised by device_id, so the existing list given to a call decides
 * both what is replaced and what counts as a conflict. The only shared state is a constant tag
 * list, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "comms/device_io_manager.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "core/device_tags.h"
#include "core/tag_value.h"

using namespace velquor;

namespace {

// The device_id is fixed to "dev1", which is what makes the "dev1" entries in the existing lists
// count as this device's own tags. Tests that need another id, or no name at all, change the
// returned record.
Json dev(const std::string& protocol, Json process, Json config = Json::array(), const char* name = "Oven") {
    Json d = {{"device_id", "dev1"}, {"name", name}, {"protocol", protocol}};
    d["process_bytes"] = std::move(process);
    d["config_bytes"] = std::move(config);
    return d;
}

// Keeps list order, so comparing the result checks the position of each tag as well as its name. A
// tag without a string name throws here and fails the test.
std::vector<std::string> names(const Json& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t["name"].get<std::string>());
    return out;
}

std::vector<std::string> addresses(const Json& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t["plc_address"].get<std::string>());
    return out;
}

// Turns a refusal into its text, so that one comparison covers both outcomes: "no error" stands
// for success. Only InvalidDeviceInputError is caught; another kind of exception leaves the helper
// and fails the test instead of passing for a refusal.
std::string error_of(const Json& module, const Json& existing = Json::array()) {
    try {
        generate_tags_for_module(module, existing);
    } catch (const InvalidDeviceInputError& e) {
        return e.what();
    }
    return "no error";
}

// One tag of each ownership: no device_id, another device's, dev1's own, and an internal one. Only
// "Oven.Old" belongs to dev1, so it is the one entry a run for dev1 may drop; the other three must
// survive in this order.
const Json OTHERS = Json::array({
    {{"name", "Main.Start"}, {"data_type", "BOOL"}},
    {{"name", "Other.Speed"}, {"device_id", "dev2"}},
    {{"name", "Oven.Old"}, {"device_id", "dev1"}},
    {{"name", "Memo"}, {"internal", true}},
});

}  // namespace

TEST(DeviceTagGeneration, ReplacesTheDevicesTagsAndPutsThemLast) {
    const Json module = dev("raw_tcp", Json::array({{{"name", "Temp"}, {"offset", 0}, {"data_type", "REAL"}}}));
    const auto first = generate_tags_for_module(module, OTHERS);
    EXPECT_EQ(names(first.tags), (std::vector<std::string>{"Main.Start", "Other.Speed", "Memo", "Oven.Temp"}));
    EXPECT_EQ(first.removed, std::vector<std::string>{"Oven.Old"});
    // The dumped text is compared because JSON equality treats 1 and 1.0 as the same number, while
    // their text differs. The address reads as process map, offset 0, the 4 bytes of a REAL, then
    // the type.
    EXPECT_EQ(first.tags[3].dump(), Json({{"name", "Oven.Temp"},
                                          {"data_type", "REAL"},
                                          {"plc_address", "PB:0:4:REAL"},
                                          {"array_dim", 1},
                                          {"description", "Oven \u2014 Temp (auto-generated)"},
                                          {"device_id", "dev1"}})
                                        .dump());

    // Feeding the output back in must change nothing. Oven.Temp is taken out and generated again
    // under the same name, so it neither conflicts with itself nor counts as removed.
    const auto again = generate_tags_for_module(module, first.tags);
    EXPECT_EQ(again.tags, first.tags);
    EXPECT_TRUE(again.removed.empty());

    // A renamed row gives a new tag, and the old name is reported as removed because no generated
    // tag bears it any more. The space in "Temp 2" becomes an underscore in the tag name.
    Json renamed = module;
    renamed["process_bytes"][0]["name"] = "Temp 2";
    const auto r = generate_tags_for_module(renamed, first.tags);
    EXPECT_EQ(names(r.tags).back(), "Oven.Temp_2");
    EXPECT_EQ(r.removed, std::vector<std::string>{"Oven.Temp"});

    // An empty byte map is valid input: it clears the device's tags and adds none, rather than
    // leaving the old ones in place.
    const auto none = generate_tags_for_module(dev("raw_tcp", Json::array()), OTHERS);
    EXPECT_EQ(names(none.tags), (std::vector<std::string>{"Main.Start", "Other.Speed", "Memo"}));
    EXPECT_EQ(none.removed, std::vector<std::string>{"Oven.Old"});
}

TEST(DeviceTagGeneration, TakenNamesAreRefusedAsAWhole) {
    // Two rows of one device clash with each other even though the existing list is empty, and the
    // name is reported once. Their different offsets do not tell them apart; only the name counts.
    const Json twice = dev("raw_tcp", Json::array({{{"name", "Speed"}}, {{"name", "Speed"}, {"offset", 2}}}));
    EXPECT_EQ(error_of(twice), "Tag name conflicts (already used by another tag): Oven.Speed");

    // The first tag has no owner and the second belongs to dev9, so both names are taken.
    // Press.Level is dev1's own and is about to be replaced, so it stays out of the message.
    const Json existing = Json::array({{{"name", "Press.Speed"}},
                                       {{"name", "Press.Flags.Bit1"}, {"device_id", "dev9"}},
                                       {{"name", "Press.Level"}, {"device_id", "dev1"}}});
    // Conflicts are looked for in the expanded names: Flags with length 3 gives Bit0, Bit1 and
    // Bit2, of which only Bit1 is taken. The message collects all clashes in row order instead of
    // ending at the first.
    const Json module = dev("raw_tcp",
                            Json::array({{{"name", "Speed"}},
                                         {{"name", "Flags"}, {"data_type", "BOOL"}, {"length", 3}},
                                         {{"name", "Level"}, {"offset", 4}}}),
                            Json::array(), "Press");
    EXPECT_EQ(error_of(module, existing),
              "Tag name conflicts (already used by another tag): Press.Speed, Press.Flags.Bit1");

    // Case matters, and the device's own old tags are no conflict.
    const Json lower = Json::array({{{"name", "press.Speed"}}, {{"name", "Press.Speed"}, {"device_id", "dev1"}}});
    EXPECT_NO_THROW(generate_tags_for_module(dev("raw_tcp", Json::array({{{"name", "Speed"}}}), Json::array(), "Press"),
                                             lower));

    // Text-addressed rows without name and offset are named after the row kind.
    EXPECT_EQ(error_of(dev("opcua", Json::array({Json::object(), Json::object()}))),
              "Tag name conflicts (already used by another tag): Oven.PB");
}

TEST(DeviceTagGeneration, ByteBufferAddresses) {
    // Each row takes a different path: a BOOL longer than 1 becomes one tag per bit, a STRING
    // stays one tag with its length in bytes, a BOOL of length 1 gets no bit suffix, and a DINT of
    // length 2 becomes two elements. The config row has only an offset, so its name and type come
    // from defaults.
    const Json module = dev("raw_tcp",
                            Json::array({{{"name", "Valves"}, {"offset", 4}, {"data_type", "BOOL"}, {"length", 16}},
                                         {{"name", "Label"}, {"offset", 0}, {"data_type", "STRING"}, {"length", 20}},
                                         {{"name", "Run"}, {"offset", 3}, {"data_type", "BOOL"}, {"length", 1}},
                                         {{"name", "Zones"}, {"offset", 12}, {"data_type", "DINT"}, {"length", 2}}}),
                            Json::array({{{"offset", 6}}}), "Drive");
    const Json tags = generate_tags_for_module(module, Json::array()).tags;
    // This must be an ASSERT: the lines below index a const array up to 20, and reading past the
    // end of one is undefined rather than an error.
    ASSERT_EQ(tags.size(), 16u + 1 + 1 + 2 + 1);
    EXPECT_EQ(tags[0]["name"], "Drive.Valves.Bit0");
    EXPECT_EQ(tags[0]["plc_address"], "PB:4:1:BOOL:0");
    EXPECT_EQ(tags[0]["data_type"], "BOOL");
    EXPECT_EQ(tags[15]["name"], "Drive.Valves.Bit15");
    // Bits run on into the next byte: bit 15 of a row at offset 4 lies in byte 4 + 15 / 8 = 5, at
    // bit 15 % 8 = 7.
    EXPECT_EQ(tags[15]["plc_address"], "PB:5:1:BOOL:7");
    EXPECT_EQ(tags[15]["description"], "Drive \u2014 Valves bit 15 (auto-generated)");
    EXPECT_EQ(tags[16]["plc_address"], "PB:0:20:STRING");
    EXPECT_EQ(tags[17]["plc_address"], "PB:3:1:BOOL");
    EXPECT_EQ(tags[18]["name"], "Drive.Zones[0]");
    // Element 1 starts one DINT after the row's offset: 12 + 1 * 4 = 16. Each element tag carries
    // the length of the whole row as its array_dim.
    EXPECT_EQ(tags[19]["plc_address"], "PB:16:4:DINT");
    EXPECT_EQ(tags[19]["array_dim"], 2);
    EXPECT_EQ(tags[19]["description"], "Drive \u2014 Zones[1] (auto-generated)");
    // A nameless row is named after its map and offset, here CB and 6. Without a data type it is
    // an INT, hence the 2 bytes in the address.
    EXPECT_EQ(tags[20]["name"], "Drive.CB6");
    EXPECT_EQ(tags[20]["plc_address"], "CB:6:2:INT");
    EXPECT_EQ(tags[20]["data_type"], "INT");
}

TEST(DeviceTagGeneration, EtherNetIpRegionsAndModbusRegisters) {
    // Direction picks the region for process rows: "Write" gives OUT, and a row without a
    // direction, such as "In" below, gives IN. Elements step by the size of a REAL, so offsets 8,
    // 12, 16 and 20 follow.
    const Json real_array = {{"name", "Temps"}, {"offset", 8}, {"data_type", "REAL"}, {"length", 4}, {"direction", "Write"}};
    const Json ei = generate_tags_for_module(
                        dev("ethernet_ip", Json::array({real_array, {{"name", "In"}, {"offset", 0}}}),
                            Json::array({{{"name", "Cfg"}, {"offset", 5}, {"data_type", "BOOL"}, {"length", 8},
                                          {"direction", "Read"}}})),
                        Json::array())
                        .tags;
    // The config row is marked "Read" and still lands in CFG, so for that map the direction has no
    // say. Its eight bits all stay in byte 5, as 0 to 7.
    EXPECT_EQ(addresses(ei), (std::vector<std::string>{"EI:OUT:8:4:REAL", "EI:OUT:12:4:REAL", "EI:OUT:16:4:REAL",
                                                       "EI:OUT:20:4:REAL", "EI:IN:0:2:INT", "EI:CFG:5:1:BOOL:0",
                                                       "EI:CFG:5:1:BOOL:1", "EI:CFG:5:1:BOOL:2", "EI:CFG:5:1:BOOL:3",
                                                       "EI:CFG:5:1:BOOL:4", "EI:CFG:5:1:BOOL:5", "EI:CFG:5:1:BOOL:6",
                                                       "EI:CFG:5:1:BOOL:7"}));
    EXPECT_EQ(ei[0]["array_dim"], 4);

    Json hr = real_array;
    hr["register_kind"] = "Holding Register";
    hr["offset"] = 0;
    // Without a register_kind a BOOL row is taken as coils, and an unknown kind falls back to
    // holding registers. "Odd" therefore gets HR:40003, an address that "Temps" also uses: names
    // have to be unique, addresses do not.
    const Json rows = Json::array({hr,
                                   {{"name", "Coils"}, {"offset", 0}, {"data_type", "BOOL"}, {"length", 8}},
                                   {{"name", "In"}, {"offset", 7}, {"register_kind", "Discrete Input"}, {"data_type", "BOOL"}},
                                   {{"name", "Ai"}, {"offset", 0}, {"register_kind", "Input Register"}},
                                   {{"name", "Odd"}, {"offset", 2}, {"register_kind", "Weird"}}});
    const Json mb = generate_tags_for_module(dev("modbus_tcp", rows), Json::array()).tags;
    EXPECT_EQ(addresses(mb), (std::vector<std::string>{"HR:40001", "HR:40002", "HR:40003", "HR:40004", "CO:1", "CO:2",
                                                       "CO:3", "CO:4", "CO:5", "CO:6", "CO:7", "CO:8", "DI:8", "IR:30001",
                                                       "HR:40003"}));
    // Row offsets count from 0 and Modbus addresses from 1, so offset 0 is CO:1 and offset 7 is
    // DI:8.
    EXPECT_EQ(_modbus_address(0, "Coil"), "CO:1");
    EXPECT_EQ(_modbus_address(7, "Discrete Input"), "DI:8");
}

// The types an EtherNet/IP row may carry are exactly those the assembly codec gives a value for:
// any other parses into an address that connects and never shows anything.
TEST(DeviceTagGeneration, EtherNetIpRowsOfATypeTheAssembliesCannotCarryAreRefused) {
    // Eight bytes hold the widest allowed number, an LREAL, so no numeric type in the table lacks
    // a value merely because the buffer is too short.
    const std::uint8_t bytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* type;
        bool allowed;
    };
    const Case cases[] = {{"BOOL", true},  {"SINT", true},      {"INT", true},  {"DINT", true},  {"REAL", true},
                          {"LREAL", true}, {"STRING", true},    {"dint", true}, {"UINT", false}, {"USINT", false},
                          {"UDINT", false}, {"DATE_TIME", false}, {"UDT", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Ties the refusal to the codec itself: if the codec gains or loses one of these types and
        // the refusal does not follow, a row of this table fails. The type is upper-cased for the
        // codec only; the record keeps "dint" as written and must be accepted like that.
        EXPECT_EQ(enip::_decode(upper_ascii(c.type), bytes, sizeof bytes, std::nullopt).has_value(), c.allowed);
        const Json module = dev("ethernet_ip", Json::array({{{"name", "Speed"}, {"offset", 0}, {"data_type", c.type}}}),
                                Json::array(), "Drive");
        if (c.allowed) {
            EXPECT_EQ(ethernet_ip_type_refusal(module), std::nullopt);
            EXPECT_EQ(error_of(module), "no error");
        } else {
            const std::string expected = std::string("EtherNet/IP device 'Drive' has byte-map rows of a data type its "
                                                     "assemblies cannot carry: 'Speed' (") +
                                         c.type + "). Allowed data types: BOOL, SINT, INT, DINT, REAL, LREAL, STRING.";
            // The refusal can be asked for without generating anything, and generation must then
            // fail with the very same text. The type appears in it as the row spells it.
            EXPECT_EQ(ethernet_ip_type_refusal(module), expected);
            EXPECT_EQ(error_of(module), expected) << "Generate Tags adds no tag that reads nothing";
        }
    }
    // Every offending row is named, in both maps; a row saved without a type is INT.
    const Json both = dev("ethernet_ip",
                          Json::array({{{"name", "A"}, {"data_type", "UINT"}}, {{"name", "B"}}, {{"name", "C"}, {"data_type", "USINT"}}}),
                          Json::array({{{"name", "K"}, {"data_type", "UDINT"}}}));
    EXPECT_EQ(error_of(both), "EtherNet/IP device 'Oven' has byte-map rows of a data type its assemblies cannot carry: "
                              "'A' (UINT), 'C' (USINT), 'K' (UDINT). Allowed data types: BOOL, SINT, INT, DINT, REAL, "
                              "LREAL, STRING.");
    // Other protocols size their own types.
    EXPECT_EQ(ethernet_ip_type_refusal(dev("raw_tcp", Json::array({{{"name", "A"}, {"data_type", "UINT"}}}))),
              std::nullopt);
}

TEST(DeviceTagGeneration, TextAddressedProtocols) {
    // The offset is text here: its surrounding spaces are cut off and the protocol's prefix is put
    // in front, while opcua has none. A row without a data type is a REAL for these protocols, not
    // an INT as in the byte maps.
    const std::pair<const char*, const char*> cases[] = {
        {"pfeiffer_asi35", "ASI:740"}, {"raw_serial", "SER:740"}, {"ascii_tcp", "ATCP:740"}, {"opcua", "740"}};
    for (const auto& [protocol, address] : cases) {
        const Json tags =
            generate_tags_for_module(dev(protocol, Json::array({{{"name", "Leak"}, {"offset", " 740 "}}})), Json::array())
                .tags;
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0]["plc_address"], address) << protocol;
        EXPECT_EQ(tags[0]["data_type"], "REAL") << protocol;
    }
    // The length of 99 is ignored, so there is one tag with array_dim 1. The first row is named
    // after its offset, with "=", ";" and "." each turned into an underscore, while the address
    // keeps the node text unchanged. A row without an offset is not refused; it gets an empty
    // address.
    const Json opc = generate_tags_for_module(
                         dev("opcua", Json::array({{{"offset", "ns=2;s=Tank.Level"}, {"length", 99}}, {{"name", "NoNode"}}})),
                         Json::array())
                         .tags;
    EXPECT_EQ(opc[0]["name"], "Oven.ns_2_s_Tank_Level");
    EXPECT_EQ(opc[0]["plc_address"], "ns=2;s=Tank.Level");
    EXPECT_EQ(opc[0]["array_dim"], 1);
    EXPECT_EQ(opc[1]["plc_address"], "");
}

TEST(DeviceTagGeneration, PrefixesAndDescriptions) {
    // The name key has to be erased, as the helper always sets one. A missing name falls back to
    // the device_id, cleaned to dev_7_a, but the description does not use that fallback and so
    // starts with a space.
    Json no_name = dev("raw_tcp", Json::array({{{"name", "X"}}}));
    no_name.erase("name");
    no_name["device_id"] = "dev-7 a";
    EXPECT_EQ(generate_tags_for_module(no_name, Json::array()).tags[0]["name"], "dev_7_a.X");
    EXPECT_EQ(generate_tags_for_module(no_name, Json::array()).tags[0]["description"], " \u2014 X (auto-generated)");
    // A name that is present but empty takes another path than a missing one: the prefix is
    // "Device", not the device_id.
    EXPECT_EQ(generate_tags_for_module(dev("raw_tcp", Json::array({{{"name", "X"}}}), Json::array(), ""), Json::array())
                  .tags[0]["name"],
              "Device.X");

    // A row's own description replaces the generated one on every element, without an index such
    // as [1] being added.
    const Json described = dev("raw_tcp", Json::array({{{"name", "Feeds"}, {"data_type", "INT"}, {"length", 3},
                                                        {"description", "Main feed"}}}));
    for (const auto& t : generate_tags_for_module(described, Json::array()).tags) EXPECT_EQ(t["description"], "Main feed");
}

TEST(DeviceTagGeneration, BadInputIsRefused) {
    EXPECT_EQ(error_of(dev("mitsubishi", Json::array({{{"name", "X"}}}))),
              "Mitsubishi devices don't use a byte map -- import their tags from a GX Works3 Global Label XML or a CSV "
              "(Name, Data Type, Address) instead.");
    EXPECT_EQ(error_of(dev("raw_tcp", Json::array({{{"name", "X"}, {"offset", "abc"}}}))),
              "The offset 'abc' of byte-map row 'X' is not a whole number.");
    // An empty length is an error and not the same as a missing one, which takes the default.
    EXPECT_EQ(error_of(dev("modbus_tcp", Json::array({{{"name", "X"}, {"length", ""}}}))),
              "The length '' of byte-map row 'X' is not a whole number.");
    // Numbers are read leniently: a fractional offset and a length given as digits in a string
    // both pass. Only acceptance is checked here, not the resulting address.
    EXPECT_EQ(error_of(dev("raw_tcp", Json::array({{{"name", "X"}, {"offset", 9.7}, {"length", "2"}}}))), "no error");
    // One tag per bit or element: a length typo is refused rather than made into a million tags.
    EXPECT_EQ(error_of(dev("modbus_tcp", Json::array({{{"name", "X"}, {"data_type", "BOOL"}, {"length", 65537}}}))),
              "The length 65537 of byte-map row 'X' is above 65536.");
    EXPECT_EQ(error_of(dev("raw_tcp", Json::array({{{"data_type", "INT"}, {"length", 1000000}}}))),
              "The length 1000000 of byte-map row 'PB' is above 65536.");
    // The limit guards the number of tags. A STRING's length is its size in bytes and an opcua
    // row's length is unused, so each of these two rows still yields a single tag.
    EXPECT_EQ(error_of(dev("ethernet_ip", Json::array({{{"name", "X"}, {"data_type", "STRING"}, {"length", 1000000}}}))),
              "no error");
    EXPECT_EQ(error_of(dev("opcua", Json::array({{{"name", "X"}, {"data_type", "INT"}, {"length", 1000000}}}))),
              "no error");
    EXPECT_THROW(generate_tags_for_module(Json{{"name", "no id"}}, Json::array()), std::invalid_argument);
}

TEST(DeviceTagGeneration, ImportedTagsAreAdoptedAsTheDevicesTags) {
    // Imported tags keep their full names, so no device prefix is needed and the record has none.
    // The second tag names another owner and lacks a type and an address, to show which fields get
    // changed or filled in.
    Json module = {{"device_id", "dev1"},
                   {"protocol", "mitsubishi"},
                   {"imported_tags", Json::array({{{"name", "Press.D100"}, {"data_type", "DINT"}, {"plc_address", "D100"}},
                                                  {{"array_dim", 4}, {"name", "Press.Arr"}, {"device_id", "old"}}})}};
    const auto r = apply_imported_tags_for_module(module, OTHERS);
    EXPECT_EQ(names(r.tags), (std::vector<std::string>{"Main.Start", "Other.Speed", "Memo", "Press.D100", "Press.Arr"}));
    EXPECT_EQ(r.removed, std::vector<std::string>{"Oven.Old"});
    // The device_id is added, and array_dim becomes 1 because the tag had none.
    EXPECT_EQ(r.tags[3].dump(), Json({{"name", "Press.D100"},
                                      {"data_type", "DINT"},
                                      {"plc_address", "D100"},
                                      {"device_id", "dev1"},
                                      {"array_dim", 1}})
                                    .dump());
    // The foreign device_id "old" is overwritten and the given array_dim of 4 is kept. The missing
    // data type and address are not invented.
    EXPECT_EQ(r.tags[4].dump(), Json({{"array_dim", 4}, {"name", "Press.Arr"}, {"device_id", "dev1"}}).dump());
}

// Every device in turn, in one pass: the same list as generating each device's tags after the
// others', also where a later record repeats a device_id (its group leaves its place and its own
// names are free for it again), and the same refusal where a name is taken by an earlier device.
TEST(DeviceTagGeneration, ManyDevicesInOnePassGiveWhatOneAfterTheOtherGives) {
    // Varies the rows by position so that one list covers plain and expanded tags: odd rows are
    // BOOL, and the third has length 3. "Temp", "Run", "Zone" thus give an INT at 0, a BOOL at 2
    // and three INT elements from 4.
    const auto module = [](const char* id, const char* name, std::vector<const char*> rows) {
        Json process = Json::array();
        for (std::size_t i = 0; i < rows.size(); ++i)
            process.push_back({{"name", rows[i]}, {"offset", 2 * i}, {"data_type", i % 2 ? "BOOL" : "INT"}, {"length", i == 2 ? 3 : 1}});
        Json d = dev("modbus_tcp", std::move(process), Json::array(), name);
        d["device_id"] = id;
        return d;
    };
    // The reference result: each device sees the list left by the ones before it, so a repeated
    // device_id replaces its earlier group.
    const auto one_after_other = [](const Json& modules) {
        Json tags = Json::array();
        for (const Json& m : modules) tags = generate_tags_for_module(m, tags).tags;
        return tags;
    };
    // Takes the builder as an argument so that the single pass and the step-by-step reference can
    // be compared by their error text too.
    const auto refusal = [](auto&& build, const Json& modules) -> std::string {
        try {
            build(modules);
        } catch (const InvalidDeviceInputError& e) {
            return e.what();
        }
        return "no error";
    };
    const Json cases[] = {
        Json::array({module("a", "Oven", {"Temp", "Run", "Zone"}), module("b", "Press", {"Force", "Up"})}),
        // "b" again: Press's tags leave, the new ones come last and may reuse Press's own names.
        Json::array({module("a", "Oven", {"Temp"}), module("b", "Press", {"Force", "Up"}), module("c", "Fan", {"Speed"}),
                     module("b", "Press", {"Up", "Down"})}),
        Json::array({module("a", "Oven", {"Temp"}), module("a", "Oven", {"Temp"}), module("a", "Kiln", {"Temp"})}),
        Json::array(),
    };
    // Whole lists are compared, so the order counts as well. In the third case "a" comes three
    // times and ends as Kiln, leaving only Kiln.Temp; with no devices at all the result must be an
    // empty array, not null.
    for (const Json& modules : cases) {
        const Json expected = one_after_other(modules);
        EXPECT_EQ(generate_tags_for_modules(modules), expected) << modules.dump();
    }
    EXPECT_EQ(names(generate_tags_for_modules(cases[1])),
              (std::vector<std::string>{"Oven.Temp", "Fan.Speed", "Press.Up", "Press.Down"}));

    // Device "b" asks for a name that device "a" holds.
    const Json clash = Json::array({module("a", "Oven", {"Temp"}), module("b", "Oven", {"Temp"})});
    EXPECT_EQ(refusal(generate_tags_for_modules, clash), "Tag name conflicts (already used by another tag): Oven.Temp");
    EXPECT_EQ(refusal(generate_tags_for_modules, clash), refusal(one_after_other, clash));
    // Without a device_id there is no owner to record on the tags, so the batch call throws just
    // as the single-device call does.
    const Json no_id = Json::array({Json{{"name", "Oven"}, {"protocol", "modbus_tcp"}}});
    EXPECT_THROW(generate_tags_for_modules(no_id), std::invalid_argument);
}
