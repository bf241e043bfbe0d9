/*
 * Compares the ZPL that generate_zpl writes with the expected commands, from whole labels down to
 * single lines. zpl_page() gives a minimal spec, and zpl_element_line() wraps one element in it
 * and cuts that element's line out of the result. Settings are clamped or defaulted and elements
 * of unknown type are left out, while a missing position or a value of the wrong type must raise
 * SpecError.
 */
#include "label_engine/zpl.h"

#include <gtest/gtest.h>

#include "label_engine/label_errors.h"

using namespace velquor::label;
using velquor::Json;

namespace {

Json zpl_page() { return Json{{"width_mm", 50}, {"height_mm", 30}}; }

// The element line of a one-element label.
std::string zpl_element_line(const Json& el, const Json& extra = Json::object()) {
    Json spec = zpl_page();
    for (auto& [k, v] : extra.items()) spec[k] = v;
    spec["elements"] = Json::array({el});
    const std::string out = generate_zpl(spec);
    // ^MMT is the last page line of a plain label, and 5 is its length with the newline. This
    // holds only while `extra` keeps the default media mode and adds no ^PR or ^LT, which would
    // come between it and the element.
    const auto start = out.find("^MMT\n") + 5;
    return out.substr(start, out.find('\n', start) - start);
}

}  // namespace

// At 203 dpi 50 mm is 399.6 dots and 30 mm is 239.8, hence 400 and 240.
TEST(Zpl, MinimalLabel) { EXPECT_EQ(generate_zpl(zpl_page()), "^XA\n^PW400\n^LL240\n^LH0,0\n^MMT\n^PQ1\n^XZ\n"); }

TEST(Zpl, WorkedExample) {
    // The feed offset of 20 mm would be 160 dots and is held to 120. The QR code at 60 mm lies
    // beyond the 50 mm page and is written all the same: positions are not checked against the
    // page.
    const Json spec = {
        {"width_mm", 50}, {"height_mm", 30}, {"darkness", 20}, {"speed", 4}, {"media_mode", "peel"},
        {"feed_offset_mm", 20}, {"copies", 2},
        {"elements",
         {{{"type", "text"}, {"x_mm", 5}, {"y_mm", 5}, {"text", "ABC"}},
          {{"type", "barcode"}, {"x_mm", 5}, {"y_mm", 20}, {"data", "LOT7"}},
          {{"type", "qrcode"}, {"x_mm", 60}, {"y_mm", 5}, {"data", "XYZ"}, {"cell_size", 5}, {"ecc", "q"}},
          {{"type", "box"}, {"x_mm", 2}, {"y_mm", 2}, {"width_mm", 96}, {"height_mm", 46}},
          {{"type", "line"}, {"x_mm", 5}, {"y_mm", 40}, {"length_mm", 90}, {"thickness_mm", 0.3},
           {"orientation", "vertical"}}}}};
    // ~SD stands before ^XA and ^PQ closes the label. Unlike TSPL's BOX, ^GB takes width and
    // height: 96 mm is 767 dots.
    EXPECT_EQ(generate_zpl(spec),
              "~SD20\n^XA\n^PW400\n^LL240\n^LH0,0\n^MMP\n^PR4\n^LT120\n"
              "^FO40,40^A0N,32,32^FDABC^FS\n"
              "^FO40,160^BY3^BCN,120,Y,N,N^FDLOT7^FS\n"
              "^FO480,40^BQN,2,5^FDQA,XYZ^FS\n"
              "^FO16,16^GB767,368,4^FS\n"
              "^FO40,320^GB2,719,2^FS\n"
              "^PQ2\n^XZ\n");
}

TEST(Zpl, PageSettingConventions) {
    struct Case {
        Json extra;
        std::string expected_line;  // empty: the line must be absent
        std::string prefix;
    };
    // Darkness is written with two digits and held to 0 through 30, the offset is held to 120 dots
    // either way, and copies are at least 1. A null setting writes no line, as if it were left
    // out.
    const Case cases[] = {
        {{{"darkness", 5}}, "~SD05", "~SD"},     {{{"darkness", 0}}, "~SD00", "~SD"},
        {{{"darkness", 45}}, "~SD30", "~SD"},    {{{"darkness", -3}}, "~SD00", "~SD"},
        {{{"darkness", "12"}}, "~SD12", "~SD"},  {{{"darkness", nullptr}}, "", "~SD"},
        {{{"media_mode", "PEEL"}}, "^MMT", "^MM"}, {{{"media_mode", "rewind"}}, "^MMR", "^MM"},
        {{{"speed", 14}}, "^PR14", "^PR"},       {{{"speed", nullptr}}, "", "^PR"},
        {{{"feed_offset_mm", -20}}, "^LT-120", "^LT"}, {{{"feed_offset_mm", 1.5}}, "^LT12", "^LT"},
        {{{"feed_offset_mm", 0}}, "", "^LT"},    {{{"feed_offset_mm", nullptr}}, "", "^LT"},
        {{{"copies", 0}}, "^PQ1", "^PQ"},        {{{"copies", -4}}, "^PQ1", "^PQ"},
        {{{"copies", 2.9}}, "^PQ2", "^PQ"},      {{{"dpi", 300}}, "^PW591", "^PW"},
    };
    for (const Case& c : cases) {
        Json spec = zpl_page();
        for (auto& [k, v] : c.extra.items()) spec[k] = v;
        const std::string out = generate_zpl(spec);
        const auto at = out.find(c.prefix);
        if (c.expected_line.empty()) {
            EXPECT_EQ(at, std::string::npos) << c.extra.dump();
        } else {
            // Must stop here when the prefix is missing, because substr() with npos would throw.
            ASSERT_NE(at, std::string::npos) << c.extra.dump();
            EXPECT_EQ(out.substr(at, out.find('\n', at) - at), c.expected_line) << c.extra.dump();
        }
    }
}

TEST(Zpl, ElementRules) {
    const Json text = {{"type", "text"}, {"x_mm", 0}, {"y_mm", 0}};
    auto with = [](Json el, const Json& extra) {
        for (auto& [k, v] : extra.items()) el[k] = v;
        return el;
    };
    // ^ and ~ start commands in ZPL, so they are removed from field data rather than replaced.
    EXPECT_EQ(zpl_element_line(with(text, {{"text", "A^B~C"}})), "^FO0,0^A0N,32,32^FDABC^FS");
    EXPECT_EQ(zpl_element_line(with(text, {{"rotation", 90}})), "^FO0,0^A0R,32,32^FD^FS");
    EXPECT_EQ(zpl_element_line(with(text, {{"rotation", 180}})), "^FO0,0^A0I,32,32^FD^FS");
    EXPECT_EQ(zpl_element_line(with(text, {{"rotation", -90}})), "^FO0,0^A0B,32,32^FD^FS");
    EXPECT_EQ(zpl_element_line(with(text, {{"rotation", 45}})), "^FO0,0^A0N,32,32^FD^FS");
    EXPECT_EQ(zpl_element_line(with(text, {{"rotation", "90"}})), "^FO0,0^A0R,32,32^FD^FS");
    // The angle is not rounded to a quarter turn, so 89.9 stays upright while the text "90" does
    // turn.
    EXPECT_EQ(zpl_element_line(with(text, {{"rotation", 89.9}})), "^FO0,0^A0N,32,32^FD^FS");
    EXPECT_EQ(zpl_element_line(with(text, {{"font_size_mm", 1.25}})), "^FO0,0^A0N,10,10^FD^FS");

    const Json qr = {{"type", "qrcode"}, {"x_mm", 0}, {"y_mm", 0}, {"data", "^^"}};
    // An unknown error level falls back to M and cell size 0 is raised to 1; data made only of
    // carets ends up empty.
    EXPECT_EQ(zpl_element_line(with(qr, {{"cell_size", 0}, {"ecc", "x"}})), "^FO0,0^BQN,2,1^FDMA,^FS");
    // Rotation has no effect on a QR code: the orientation letter stays N.
    EXPECT_EQ(zpl_element_line(with(qr, {{"cell_size", 11}, {"ecc", "h"}, {"rotation", 90}})), "^FO0,0^BQN,2,10^FDHA,^FS");
    EXPECT_THROW(zpl_element_line(with(qr, {{"ecc", 1}})), SpecError);

    const Json bc = {{"type", "barcode"}, {"x_mm", 0}, {"y_mm", 0}, {"data", "123"}};
    EXPECT_EQ(zpl_element_line(with(bc, {{"symbology", "ean13"}, {"human_readable", false}})),
              "^FO0,0^BY3^BEN,120,N,N^FD123^FS");
    EXPECT_EQ(zpl_element_line(with(bc, {{"symbology", "EAN13"}})), "^FO0,0^BY3^BCN,120,Y,N,N^FD123^FS");
    // 0.01 mm is less than a tenth of a dot and would round to 0; the module never goes below 1.
    EXPECT_EQ(zpl_element_line(with(bc, {{"module_mm", 0.01}})), "^FO0,0^BY1^BCN,120,Y,N,N^FD123^FS");

    // A width of 0 is kept, but a thickness that rounds to 0 is raised to 1 so that the box still
    // prints.
    EXPECT_EQ(zpl_element_line(Json{{"type", "box"}, {"x_mm", 1}, {"y_mm", 1}, {"width_mm", 0}, {"thickness_mm", 0.05}}),
              "^FO8,8^GB0,80,1^FS");
    EXPECT_EQ(zpl_element_line(Json{{"type", "line"}, {"x_mm", 0}, {"y_mm", 0}}), "^FO0,0^GB80,4,4^FS");
}

TEST(Zpl, SkippedElementsAndFailures) {
    Json spec = zpl_page();
    // These are skipped before their fields are checked, as "Text" shows: it has no y_mm and still
    // raises nothing. Type names are matched by exact case.
    spec["elements"] = {{{"type", "image"}}, {{"no_type", 1}}, {{"type", "Text"}, {"x_mm", 0}}};
    EXPECT_EQ(generate_zpl(spec), generate_zpl(zpl_page()));

    EXPECT_THROW(generate_zpl(Json{{"width_mm", 50}}), SpecError);
    EXPECT_THROW(generate_zpl(Json{{"width_mm", "50"}, {"height_mm", 30}}), SpecError);
    // A missing y_mm and a number where text is expected are errors; numbers are not turned into
    // text here.
    for (const Json& el : {Json{{"type", "text"}, {"x_mm", 1}}, Json{{"type", "text"}, {"x_mm", 1}, {"y_mm", 1}, {"text", 5}},
                           Json{{"type", "barcode"}, {"x_mm", 1}, {"y_mm", 1}, {"data", 5}}}) {
        Json s = zpl_page();
        s["elements"] = Json::array({el});
        EXPECT_THROW(generate_zpl(s), SpecError) << el.dump();
    }
    try {
        Json s = zpl_page();
        s["elements"] = Json::array({Json{{"type", "box"}, {"y_mm", 1}}});
        generate_zpl(s);
        FAIL();
    } catch (const SpecError& e) {
        EXPECT_NE(std::string(e.what()).find("x_mm"), std::string::npos);
    }
    // Null elements are refused, whereas a spec without the key is a valid empty label.
    EXPECT_THROW(generate_zpl(Json{{"width_mm", 5}, {"height_mm", 5}, {"elements", nullptr}}), SpecError);
}
