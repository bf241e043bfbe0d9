/*
 * Pins the type tables for tag data and the stepping of PLC addresses by an element index. The
 * lookups are checked both for a value and for an empty result, which stands for a type without a
 * size, range or width. The stepping runs as one table of rows through increment_plc_address, and
 * the last two tests cover its type argument and its overflow. No state is shared between the
 * tests.
 */
#include "core/address_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velquor;

TEST(TagAddress, DataTypesAndTables) {
    EXPECT_EQ(TAG_DATA_TYPES.size(), 9u);
    EXPECT_EQ(TAG_DATA_TYPES.front(), "BOOL");
    EXPECT_EQ(TAG_DATA_TYPES[7], "DATE_TIME");
    EXPECT_EQ(TAG_DATA_TYPES.back(), "UDT");

    const auto dint = type_range("DINT");
    ASSERT_TRUE(dint);
    EXPECT_EQ(dint->min_value(), Json(-2147483648LL));
    EXPECT_TRUE(dint->max_value().is_number_integer());
    const auto real = type_range("REAL");
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->max_value().is_number_float());
    // The limit is the rounded decimal, slightly above the largest finite 32-bit float on the next
    // line, so that float itself still lies within the range.
    EXPECT_EQ(real->maximum, 3.4028235e+38);
    EXPECT_GT(real->maximum, 3.4028234663852886e+38);
    EXPECT_EQ(type_range("LREAL")->maximum, 1.7976931348623157e+308);
    EXPECT_FALSE(type_range("STRING"));
    EXPECT_FALSE(type_range("DATE_TIME"));
    EXPECT_FALSE(type_range("int"));  // names are exact

    EXPECT_EQ(s7_type_size("INT"), 2);
    EXPECT_FALSE(s7_type_size("LREAL"));
    EXPECT_EQ(raw_tcp_type_size("LREAL"), 8);
    EXPECT_FALSE(raw_tcp_type_size("STRING"));
    EXPECT_EQ(bit_width("SINT"), 8);
    EXPECT_EQ(bit_width("DINT"), 32);
    EXPECT_FALSE(bit_width("BOOL"));
}

TEST(TagAddress, IncrementStepsEachProtocolForm) {
    struct Case {
        const char* base;
        std::int64_t index;
        const char* expected;
    };
    // The step is the index times an element size in bytes. DB1.0.LREAL moves by 4, as LREAL has
    // no S7 size. A buffer address moves by the size of its type, not by the written length:
    // PB:0:04:INT goes to 2. STRING has no size, so there the written length counts: 10 + 2 * 20 =
    // 50.
    const Case cases[] = {
        // index 0 is the base itself, whatever its form
        {"HR:040001", 0, "HR:040001"},
        {"Tag", 0, "Tag"},
        {"", 0, ""},
        // Modbus
        {"HR:40001", 3, "HR:40004"},
        {"co:1", 2, "co:3"},
        {"HR:040001", 1, "HR:40002"},
        {"IR:30001", 10, "IR:30011"},
        {"DI:5", -1, "DI:4"},
        // Siemens data blocks
        {"DB1.0.REAL", 2, "DB1.8.REAL"},
        {"db5.10.int", 1, "db5.12.INT"},
        {"DB1.0.BOOL.2", 3, "DB1.3.BOOL.2"},
        {"DB1.0.BOOL.0", 1, "DB1.1.BOOL.0"},
        {"DB1.0.LREAL", 1, "DB1.4.LREAL"},
        {"DB1.0.SINT", 1, "DB1.4.SINT"},
        {"DB1.0.BOOL.02", 1, "DB1.1.BOOL.02"},
        // byte buffers
        {"PB:0:4:REAL", 2, "PB:8:4:REAL"},
        {"CB:0:1:BOOL:2", 3, "CB:3:1:BOOL:2"},
        {"pb:10:20:string", 2, "PB:50:20:STRING"},
        {"PB:0:04:INT", 1, "PB:2:4:INT"},
        // EtherNet/IP assemblies
        {"EI:IN:0:4:REAL", 1, "EI:IN:4:4:REAL"},
        {"ei:out:0:1:bool:2", 2, "EI:OUT:2:1:BOOL:2"},
        {"EI:CFG:3:2:INT", 2, "EI:CFG:7:2:INT"},
        // everything else gets a bracket index, untrimmed
        {"Tag", 3, "Tag[3]"},
        {"", 3, "[3]"},
        {" HR:40001", 2, " HR:40001[2]"},
        {"HR:40001.2", 1, "HR:40001.2[1]"},
        {"DB1.DBX0.0", 1, "DB1.DBX0.0[1]"},
        {"Tag[0]", 3, "Tag[0][3]"},
        {"sim:sine:0:100:10", 1, "sim:sine:0:100:10[1]"},
        {"HR:", 1, "HR:[1]"},
        {"EI:XX:0:4:REAL", 1, "EI:XX:0:4:REAL[1]"},
        {"PB:0:4:REAL:", 1, "PB:0:4:REAL:[1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(increment_plc_address(c.base, c.index, "INT"), c.expected) << c.base << " + " << c.index;
    }
}

TEST(TagAddress, DataTypeArgumentIsNotUsed) {
    // The step of 4 comes from the REAL inside the address; BOOL would have moved it by 1.
    EXPECT_EQ(increment_plc_address("DB1.0.REAL", 1, "BOOL"), "DB1.4.REAL");
    EXPECT_EQ(increment_plc_address("DB1.0.REAL", 1), "DB1.4.REAL");
}

TEST(TagAddress, NumbersBeyondSixtyFourBitsAreAClearError) {
    EXPECT_THROW(increment_plc_address("HR:99999999999999999999", 1), std::out_of_range);
    // An LREAL takes 8 bytes, so the offset would be about twice INT64_MAX.
    EXPECT_THROW(increment_plc_address("PB:0:4:LREAL", INT64_MAX / 4), std::out_of_range);
}
