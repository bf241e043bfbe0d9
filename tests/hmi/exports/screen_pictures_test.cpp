// The values and file names of the screen pictures.
#include "hmi/exports/screen_pictures.h"

#include <gtest/gtest.h>

namespace velquor::screen_pictures {
namespace {

TEST(ScreenPictures, InitialValueOfATagRecord) {
    struct Case {
        Json tag;
        Json expected;
    };
    const Case cases[] = {
        {Json{{"name", "A"}}, Json()},
        {Json{{"initial_value", nullptr}}, Json()},
        {Json{{"initial_value", ""}, {"data_type", "STRING"}}, Json()},
        {Json{{"initial_value", "5"}, {"data_type", "STRING"}}, Json("5")},
        {Json{{"initial_value", 7}, {"data_type", "INT"}}, Json(7)},
        {Json{{"initial_value", true}, {"data_type", "BOOL"}}, Json(true)},
        {Json{{"initial_value", "TRUE"}, {"data_type", "BOOL"}}, Json(true)},
        {Json{{"initial_value", "False"}, {"data_type", "INT"}}, Json(false)},
        {Json{{"initial_value", "5"}, {"data_type", "INT"}}, Json(5.0)},
        {Json{{"initial_value", "1"}, {"data_type", "BOOL"}}, Json(1.0)},
        {Json{{"initial_value", " -2.5e1 "}, {"data_type", "REAL"}}, Json(-25.0)},
        {Json{{"initial_value", "1_000"}, {"data_type", "DINT"}}, Json(1000.0)},
        {Json{{"initial_value", "0x10"}, {"data_type", "INT"}}, Json("0x10")},
        {Json{{"initial_value", "2,5"}, {"data_type", "REAL"}}, Json("2,5")},
        {Json{{"initial_value", "2024-01-05 08:00"}, {"data_type", "DATE_AND_TIME"}}, Json("2024-01-05 08:00")},
        {Json{{"initial_value", "1__0"}, {"data_type", "INT"}}, Json("1__0")},
    };
    for (const Case& c : cases) {
        const Json got = initial_value(c.tag);
        EXPECT_EQ(got, c.expected) << c.tag.dump();
        EXPECT_EQ(got.type(), c.expected.type()) << c.tag.dump();
    }
}

TEST(ScreenPictures, FileNamesAreWindowsSafeAndUniqueIgnoringCase) {
    struct Case {
        Json name;
        const char* expected;
    };
    std::set<std::string> taken;
    const Case in_order[] = {
        {"AUTO_2", "AUTO_2.png"},
        {"AUTO", "AUTO.png"},
        {"auto", "auto_3.png"},
        {Json(), "Screen.png"},
        {"", "Screen_2.png"},
        {" .. ", "Screen_3.png"},
        {"Auto_Cycle Settings", "Auto_Cycle Settings.png"},
        {"Tank 1/2", "Tank 1-2.png"},
        {"a<>b", "a-b.png"},
        {"Sequence - Auto_Cycle", "Sequence - Auto_Cycle.png"},
        {" .x:?y. ", "x-y.png"},
        {"Größe", "Größe.png"},
        {"GRÖSSE", "GRÖSSE.png"},
        {"GRÖßE", "GRÖßE_2.png"},
    };
    for (const Case& c : in_order) EXPECT_EQ(picture_file_name(c.name, taken), c.expected) << c.name.dump();
    EXPECT_TRUE(taken.count("auto_3"));
    EXPECT_TRUE(taken.count("größe"));
}

}  // namespace
}  // namespace velquor::screen_pictures
