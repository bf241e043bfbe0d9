// The canvas record a popup or report page is designed on: its grid from the popup's size or the
// page, the record left as it is.
#include <gtest/gtest.h>

#include "hmi/canvas/popup_design.h"

using namespace velquor;

TEST(PopupDesign, GridFitsThePopupOrThePage) {
    struct Case {
        const char* name;
        Json entry;
        const char* kind;
        int cols, rows;
    };
    const Case cases[] = {
        {"400 x 300", Json{{"width", 400}, {"height", 300}}, "dialog", 18, 13},
        {"120 x 80", Json{{"width", 120}, {"height", 80}}, "dialog", 4, 2},
        {"no size", Json::object(), "dialog", 18, 13},
        {"A4 Landscape", Json{{"page_size", "A4"}, {"orientation", "Landscape"}}, "report", 54, 38},
        {"Letter Landscape", Json{{"page_size", "Letter"}, {"orientation", "Landscape"}}, "report", 50, 39},
        {"A4 Portrait by default", Json::object(), "report", 37, 54},
        {"Letter Portrait", Json{{"page_size", "Letter"}}, "report", 38, 51},
        {"own zones", Json{{"width", 400}, {"height", 300}, {"canvas", Json{{"zone_w", 40}, {"zone_h", 25}}}}, "dialog",
         9, 10},
        // Narrower than the headers: one zone; a zero zone size counts as 20 instead of dividing by 0.
        {"tiny", Json{{"width", 30}, {"height", 10}}, "dialog", 1, 1},
        {"zero zone", Json{{"width", 400}, {"height", 300}, {"canvas", Json{{"zone_w", 0}}}}, "dialog", 18, 13},
    };
    for (const Case& c : cases) {
        const Json data = dialog_canvas_data(c.entry, c.kind);
        EXPECT_EQ(data["zone_cols"], c.cols) << c.name;
        EXPECT_EQ(data["zone_rows"], c.rows) << c.name;
    }
}

TEST(PopupDesign, TheRecordIsNotChangedAndOtherKeysStay) {
    const Json entry{{"width", 400}, {"height", 300},
                     {"canvas", Json{{"widgets", Json::array({Json{{"type", "PushButton"}}})}, {"background_color", "#000"}}}};
    const Json before = entry;
    const Json data = dialog_canvas_data(entry, "dialog");
    EXPECT_EQ(entry, before);
    EXPECT_EQ(data["widgets"], before["canvas"]["widgets"]);
    EXPECT_EQ(data["background_color"], "#000");
    EXPECT_EQ(data["zone_w"], 20);
    EXPECT_EQ(page_pixel_size("Tabloid", "Portrait"), (std::pair<int, int>{794, 1123}));
    EXPECT_EQ(page_pixel_size("Letter", "Landscape"), (std::pair<int, int>{1056, 816}));
}
