// Value conversion by data type, address and route lookup, and the bit arithmetic of bit writes.
#include <cmath>

#include <gtest/gtest.h>

#include "comms/drivers/modbus_driver.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

struct CoerceCase {
    const char* type;
    const char* raw;
    Json expected;  // null: no value
};

TEST(CoerceTagValue, ConvertsTextByDataType) {
    const CoerceCase cases[] = {
        {"BOOL", " Yes ", true},   {"bool", "ON", true},      {"BOOL", "2", true},       {"BOOL", "2.5", true},
        {"BOOL", "nan", true},     {"BOOL", "0.0", false},    {"BOOL", "-0", false},     {"BOOL", "off", false},
        {"BOOL", "no", false},     {"BOOL", "y", false},      {"BOOL", "", false},       {"BOOL", "True", true},
        {"INT", "12.9", 12},       {"DINT", "-12.7", -12},    {"DINT", "1e3", 1000},     {"TIME", "-3.9", -3},
        {"DINT", "abc", nullptr},  {"DINT", "inf", nullptr},  {"DINT", "nan", nullptr},  {"INT", "1e300", nullptr},
        {"DINT", "9007199254740993", 9007199254740993LL},
        // SINT is an integer type like INT.
        {"SINT", "5", 5},          {"SINT", "-7.8", -7},      {"SINT", "x", nullptr},
        {"REAL", "1.5", 1.5},      {"LREAL", " -2 ", -2.0},   {"REAL", "1,5", nullptr},
        {"STRING", "  padded ", "  padded "},                 {"MyUdt", "7", "7"},       {"", "x", "x"},
        {"DATE_TIME", "1000", 1000},                          {"DATE_TIME", "12.9", 12},
        {"DATE_TIME", "DT#1970-01-01-00:00:01", 1000},        {"DATE_TIME", "never", nullptr},
    };
    for (const CoerceCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " <- \"" + c.raw + "\"");
        const std::optional<Json> got = coerce_tag_value(c.type, c.raw);
        if (c.expected.is_null()) {
            EXPECT_FALSE(got.has_value()) << got->dump();
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
        EXPECT_EQ(got->type(), c.expected.type());
    }
    const auto inf = coerce_tag_value("REAL", "inf");
    ASSERT_TRUE(inf && inf->is_number_float());
    EXPECT_TRUE(std::isinf(inf->get<double>()));
}

class TagRoutes : public ::testing::Test {
protected:
    RouterRig rig;
    void SetUp() override {
        rig.tags = Json::array({
            tag("Speed", "DINT", {{"plc_address", "HR:40001"}}),
            tag("Speed", "REAL", {{"plc_address", "HR:49999"}}),  // a later duplicate never counts
            tag("NoAddr", "INT", {{"plc_address", ""}}),
            tag("Mem", "INT", {{"internal", true}}),
            tag("MemDev", "INT", {{"internal", true}, {"device_id", "dev1"}}),
            tag("Word", "INT", {{"plc_address", "DB1.0"}, {"device_id", "dev1"}}),
            bit("Word.Bit3", "Word", 3),
            Json{{"name", "Word.Own"},
                 {"data_type", "BOOL"},
                 {"bit_of_tag", "Word"},
                 {"plc_address", "X9"},
                 {"internal", true},
                 {"device_id", "other"}},
            bit("Orphan.Bit1", "Missing", 1),
            bit("Loop.A", "Loop.B", 0),
            bit("Loop.B", "Loop.A", 0),
        });
    }
};

TEST_F(TagRoutes, ResolvesAddressRouteAndType) {
    struct Case {
        const char* name;
        const char* address;
        TagRoute route;
        const char* data_type;
    };
    const Case cases[] = {
        {"Speed", "HR:40001", std::nullopt, "DINT"},
        {"NoAddr", "NoAddr", std::nullopt, "INT"},
        {"Unknown", "Unknown", std::nullopt, ""},
        {"Mem", "Mem", std::string(INTERNAL_ROUTE), "INT"},
        {"MemDev", "MemDev", std::string("dev1"), "INT"},
        {"Word.Bit3", "DB1.0", std::string("dev1"), "BOOL"},
        {"Word.Own", "DB1.0", std::string("dev1"), "BOOL"},
        {"Orphan.Bit1", "Missing", std::nullopt, "BOOL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.router.resolve_tag_address(c.name), c.address);
        EXPECT_EQ(rig.router.resolve_tag_driver(c.name), c.route);
        EXPECT_EQ(rig.router.tag_data_type(c.name), c.data_type);
    }
}

// The lookups are answered from an index of the list; editors change the list in place, and no
// edit may leave a lookup answering from the list as it was.
TEST_F(TagRoutes, LookupsFollowTheListEditedInPlace) {
    EXPECT_EQ(rig.router.tag_data_type("Speed"), "DINT");
    EXPECT_EQ(rig.router.tag_data_type("Later"), "");
    // Renamed in place, with the list's length and storage unchanged.
    rig.tags[0]["name"] = "Velocity";
    EXPECT_EQ(rig.router.tag_data_type("Velocity"), "DINT");
    EXPECT_EQ(rig.router.tag_data_type("Speed"), "REAL");  // the duplicate is now the first
    // A name looked up while absent, then given to a record in place.
    rig.tags[2]["name"] = "Later";
    EXPECT_EQ(rig.router.tag_data_type("Later"), "INT");
    EXPECT_EQ(rig.router.tag_data_type("NoAddr"), "");
    // Records added, removed and the whole list replaced.
    rig.tags.push_back(tag("Added", "WORD", {{"device_id", "dev2"}}));
    EXPECT_EQ(rig.router.resolve_tag_driver("Added"), TagRoute("dev2"));
    rig.tags.erase(rig.tags.begin());
    EXPECT_EQ(rig.router.tag_data_type("Velocity"), "");
    rig.tags = Json::array({tag("Velocity", "LREAL", {})});
    EXPECT_EQ(rig.router.tag_data_type("Velocity"), "LREAL");
    EXPECT_EQ(rig.router.tag_data_type("Added"), "");
    // A record whose name went away altogether.
    rig.tags[0].erase("name");
    EXPECT_EQ(rig.router.find_tag("Velocity"), nullptr);
    rig.tags = Json::object();
    EXPECT_EQ(rig.router.find_tag("Velocity"), nullptr);
}

TEST_F(TagRoutes, ChainOfBitTagsThatLoopsIsAnError) {
    EXPECT_THROW(rig.router.resolve_tag_address("Loop.A"), TagRouteError);
    EXPECT_THROW(rig.router.resolve_tag_driver("Loop.B"), TagRouteError);
}

TEST(BitWrite, SetsOrClearsOneBitOfTheCachedSource) {
    struct Case {
        Json cached;  // null: not cached
        int bit;
        Json value;
        std::int64_t expected;
    };
    const Case cases[] = {
        {4, 0, true, 5},      {5, 2, false, 1},     {12.9, 0, true, 13},  {"12", 0, true, 13},
        {"12.5", 0, true, 1}, {1, 3, "On", 9},      {0, 1, " yes ", 2},   {0, 1, 2, 2},
        {0, 1, 0.5, 2},       {7, 1, "off", 5},     {7, 1, "no", 5},      {7, 1, "abc", 5},
        {7, 1, 0.0, 5},       {7, 1, nullptr, 5},
        // The result is the word as the INT source holds it.
        {0, 15, true, -32768}, {-1, 15, false, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cached.dump() + " bit " + std::to_string(c.bit) + " <- " + c.value.dump());
        RouterRig rig;
        rig.tags = Json::array({tag("W", "INT"), bit("W.B", "W", c.bit)});
        rig.cache["W"] = c.cached;
        const auto [target, v] = rig.router.resolve_bit_write("W.B", c.value);
        EXPECT_EQ(target, "W");
        EXPECT_EQ(v, Json(c.expected));
    }
}

TEST(BitWrite, OrdinaryTagsPassUnchanged) {
    RouterRig rig;
    rig.tags = Json::array({tag("W", "INT"), Json{{"name", "NotBit"}, {"bit_of_tag", ""}, {"bit_index", 2}}});
    EXPECT_EQ(rig.router.resolve_bit_write("W", 3), (std::pair<std::string, Json>{"W", 3}));
    EXPECT_EQ(rig.router.resolve_bit_write("NotBit", "x"), (std::pair<std::string, Json>{"NotBit", "x"}));
    EXPECT_EQ(rig.router.resolve_bit_write("Nowhere", 1), (std::pair<std::string, Json>{"Nowhere", 1}));
}

TEST(BitWrite, SourceNeverSeenIsReadFromItsDeviceFirst) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    plc->set_value("MW10", 0x0F0);
    rig.tags = Json::array({tag("W", "INT", {{"plc_address", "MW10"}}), bit("W.B0", "W", 0)});
    const auto [target, v] = rig.router.resolve_bit_write("W.B0", true);
    EXPECT_EQ(target, "W");
    EXPECT_EQ(v, Json(0x0F1));
    EXPECT_EQ(rig.cache.at("W"), Json(0x0F0));
}

TEST(BitWrite, SourceThatCannotBeReadRefusesTheWrite) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    plc->set_failing("MW10");
    rig.tags = Json::array({tag("W", "INT", {{"plc_address", "MW10"}}), bit("W.B0", "W", 0)});
    EXPECT_THROW(rig.router.resolve_bit_write("W.B0", true), TagRouteError);

    RouterRig no_driver;
    no_driver.tags = rig.tags;
    EXPECT_THROW(no_driver.router.resolve_bit_write("W.B0", true), TagRouteError);
}

TEST(BitWrite, BitNumberTheSourceCannotHoldIsRefused) {
    RouterRig rig;
    rig.tags = Json::array({tag("W", "INT"), bit("W.B16", "W", 16), bit("W.Neg", "W", -1),
                            Json{{"name", "W.Bad"}, {"bit_of_tag", "W"}, {"bit_index", "x"}}});
    rig.cache["W"] = 0;
    for (const char* name : {"W.B16", "W.Neg", "W.Bad"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(rig.router.resolve_bit_write(name, true), TagRouteError);
    }
}

// What a tag's address holds is its driver's word, on the value the write path would send (the
// text converted to the tag's type first); an internal tag and a bit tag (its source's whole
// word goes) are never refused for their address.
TEST(TagWriteRefusal, TheTagsDriverSaysWhatItsAddressHolds) {
    RouterRig rig;
    rig.driver = std::make_shared<ModbusDriver>();
    rig.tags = Json::array({tag("Speed", "DINT", {{"plc_address", "HR:40001"}}), tag("Level", "REAL", {{"plc_address", "HR:40002"}}),
                            tag("Input", "INT", {{"plc_address", "IR:30001"}}), bit("Flag", "Speed", 15),
                            tag("Mem", "DINT", {{"internal", true}}), tag("Loose")});
    rig.router.invalidate_bit_index();
    struct Case {
        const char* tag;
        Json value;
        const char* refusal;  // "" when the write may go
    };
    const Case cases[] = {
        {"Speed", "30000", ""},
        {"Speed", "100000", "value 100000 does not fit a register (-32768..65535)"},
        {"Speed", 65536, "value 65536 does not fit a register (-32768..65535)"},
        {"Speed", "12.7", ""},  // a DINT tag takes 12 for it
        {"Level", 2.0, ""},
        {"Level", "2.5", "a register holds a whole number, not 2.5"},
        {"Input", 1, "input registers are read-only"},
        {"Flag", true, ""},
        {"Mem", 1e15, ""},
        // No address of its own: the tag's name goes to the driver, which takes it for none.
        {"Loose", 1, "Invalid tag format: Loose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " = " + c.value.dump());
        EXPECT_EQ(rig.router.write_refusal(c.tag, c.value).value_or(""), c.refusal);
    }
}

}  // namespace
}  // namespace velquor::test
