/*
 * Checks the steps between a label template and a printer language: millimetres become dots, and
 * {{name}} placeholders take their values from a row. The size limits are tested through
 * generate_zpl and generate_tspl, because the two languages refuse different fields. substitute
 * works on one text, while fill_spec returns a filled copy of a whole spec.
 */
#include "label_engine/template_fill.h"

#include <gtest/gtest.h>

#include "label_engine/label_errors.h"
#include "label_engine/tspl.h"
#include "label_engine/units.h"
#include "label_engine/zpl.h"

using namespace velquor::label;
using velquor::Json;

TEST(LabelMmToDots, RoundsHalfToEven) {
    struct Case {
        double mm;
        std::int64_t dpi, dots;
    };
    // Dots are mm * dpi / 25.4, with ties going to the even neighbour: 0.25 mm at 254 dpi is 2.5
    // and gives 2, 1.25 mm is 12.5 and gives 12. Plain rounding up would give 3 and 13.
    for (const Case& c : {Case{10, 203, 80}, Case{0.5, 203, 4}, Case{0.33, 203, 3}, Case{12.7, 203, 102},
                          Case{0.25, 254, 2}, Case{1.25, 254, 12}, Case{0.05, 203, 0}, Case{-3, 203, -24},
                          Case{50, 300, 591}, Case{5, 0, 0}})
        EXPECT_EQ(mm_to_dots(c.mm, c.dpi), c.dots) << c.mm << " mm at " << c.dpi;
    // A size must be a JSON number; "5" is refused here although whole_number() accepts such a
    // text for a count.
    EXPECT_THROW(mm_to_dots(Json("5"), 203), SpecError);
    EXPECT_THROW(mm_to_dots(Json(nullptr), 203), SpecError);
    // The product is beyond what a 64-bit integer holds, so it has to throw before any conversion.
    EXPECT_THROW(mm_to_dots(1e308, 203), SpecError);
}

// A size past what any label printer prints is refused by both generators, naming the field,
// instead of a command no printer takes (^PW7992125984252); the largest a printer takes passes.
TEST(LabelSizes, PastWhatAPrinterPrintsIsRefusedNamingTheField) {
    const Json page{{"width_mm", 50}, {"height_mm", 30}};
    // Starts from a fresh copy of the page, so one case's settings never reach the next.
    const auto with = [&](const Json& extra) {
        Json s = page;
        for (auto& [k, v] : extra.items()) s[k] = v;
        return s;
    };
    const Json box{{"type", "box"}, {"x_mm", 1}, {"y_mm", 1}};
    const auto element = [&](const Json& extra) {
        Json el = box;
        for (auto& [k, v] : extra.items()) el[k] = v;
        return Json{{"width_mm", 50}, {"height_mm", 30}, {"elements", Json::array({el})}};
    };
    struct Case {
        Json spec;
        const char* field;
        bool zpl, tspl;  // refused by each
    };
    // The limits differ by language: ZPL writes the page size in dots and refuses 4005 mm, while
    // TSPL writes millimetres and takes up to 5000 but not 5001. The gap is refused by TSPL alone.
    const std::vector<Case> cases = {
        {with({{"width_mm", 1e12}}), "width_mm", true, true},
        {with({{"height_mm", 1e12}}), "height_mm", true, true},
        {with({{"width_mm", -1e12}}), "width_mm", true, true},
        {with({{"width_mm", 4005}}), "width_mm", true, false},  // 32,008 dots at 203 dpi; TSPL writes mm
        {with({{"width_mm", 5001}}), "width_mm", true, true},
        {with({{"gap_mm", 1e9}}), "gap_mm", false, true},
        {with({{"feed_offset_mm", 1e9}}), "feed_offset_mm", false, true},  // ZPL clamps it to 120 dots
        {with({{"dpi", 1000000000000LL}}), "dpi", true, true},
        {element({{"x_mm", 1e12}}), "x_mm", true, true},
        {element({{"width_mm", 1e7}}), "width_mm", true, true},
        {element({{"thickness_mm", 1e7}}), "thickness_mm", true, true},
    };
    for (const Case& c : cases) {
        // EXPECT is used throughout, so one wrong case does not hide the others; the message must
        // name the field as well as refuse it.
        const auto check = [&](auto generate, bool refused, const char* language) {
            try {
                generate(c.spec);
                EXPECT_FALSE(refused) << language << " " << c.spec.dump();
            } catch (const SpecError& e) {
                EXPECT_TRUE(refused) << language << " " << c.spec.dump() << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find(std::string("'") + c.field + "' is past what a label printer prints"),
                          std::string::npos)
                    << language << ": " << e.what();
            }
        };
        check([](const Json& s) { return generate_zpl(s); }, c.zpl, "ZPL");
        check([](const Json& s) { return generate_tspl(s); }, c.tspl, "TSPL");
    }
    // 4000 mm at 203 dpi is 31968.5 dots and a little more, hence 31969.
    EXPECT_NE(generate_zpl(with({{"width_mm", 4000}, {"height_mm", 4000}})).find("^PW31969\n^LL31969"), std::string::npos);
    EXPECT_NE(generate_tspl(with({{"width_mm", 5000}})).find("SIZE 5000 mm,30 mm"), std::string::npos);
}

TEST(LabelSubstitute, PlaceholderSyntax) {
    // The key of a single space is there for the blank placeholder: two spaces between the braces
    // look it up, whereas a lone tab names nothing and stays as written.
    const Json row = {{"field", "X"}, {" ", "SPACE"}, {"two words", "TW"}, {"Lot.No-1", "L"}, {"Größe", "G"}, {"n", 3}};
    struct Case {
        const char* in;
        const char* out;
    };
    // A placeholder that has no match is left exactly as typed, inner spaces included, so a
    // missing field shows on the label. Names are matched by case.
    for (const Case& c : {
             Case{"{{field}}", "X"},
             Case{"a{{ field }}b", "aXb"},
             Case{"{{\tfield\n}}", "X"},
             Case{"{{\xC2\xA0" "field}}", "X"},  // no-break space
             Case{"{{missing}}", "{{missing}}"},
             Case{"{{ missing }}", "{{ missing }}"},
             Case{"{{  }}", "SPACE"},
             Case{"{{\t}}", "{{\t}}"},
             Case{"{{}}", "{{}}"},
             Case{"{{a|b}}", "{{a|b}}"},
             Case{"{{two words}}", "TW"},
             Case{"{{Lot.No-1}}", "L"},
             Case{"{{Größe}}", "G"},
             Case{"{{{field}}}", "{X}"},
             Case{"{{FIELD}}", "{{FIELD}}"},
             Case{"{{n}}{{field}}", "3X"},
             Case{"{{field", "{{field"},
         })
        EXPECT_EQ(substitute(c.in, row), c.out) << c.in;
}

TEST(LabelSubstitute, ValuesInTheirPythonTextForm) {
    const Json row = {{"i", 3}, {"f", 3.0}, {"h", 12.5}, {"t", true}, {"n", nullptr}, {"small", 1e-05},
                      {"big", 1e16}, {"neg", -4}, {"nested", "{{i}}"}};
    EXPECT_EQ(substitute("{{i}} {{f}} {{h}} {{t}} {{n}} {{small}} {{big}} {{neg}}", row),
              "3 3.0 12.5 True None 1e-05 1e+16 -4");
    // Values are put in by one pass and not scanned again, so a value that looks like a
    // placeholder is printed literally.
    EXPECT_EQ(substitute("{{nested}}", row), "{{i}}");
}

TEST(LabelFillSpec, CopiesAndFillsOnlyTextAndData) {
    const Json spec = {{"width_mm", 50},
                       {"note", "{{a}}"},
                       {"elements",
                        {{{"type", "text"}, {"text", "Lot {{a}}"}},
                         {{"type", "barcode"}, {"data", "{{a}}"}, {"symbology", "{{a}}"}},
                         {{"type", "barcode"}, {"data", 5}}}}};
    // Kept to prove that filling works on a copy; one template can then serve many rows.
    const Json before = spec;
    const Json filled = fill_spec(spec, {{"a", "77"}});
    EXPECT_EQ(spec, before);
    EXPECT_EQ(filled["note"], "{{a}}");
    EXPECT_EQ(filled["elements"][0]["text"], "Lot 77");
    EXPECT_EQ(filled["elements"][1]["data"], "77");
    EXPECT_EQ(filled["elements"][1]["symbology"], "{{a}}");
    // Data that is no text passes through with its JSON type unchanged.
    EXPECT_EQ(filled["elements"][2]["data"], 5);

    // A spec without elements gains an empty list, so later code can loop over it; a list of the
    // wrong shape is an error instead.
    const Json bare = fill_spec(Json{{"width_mm", 1}}, Json::object());
    EXPECT_EQ(bare["elements"], Json::array());
    EXPECT_THROW(fill_spec(Json{{"elements", "x"}}, Json::object()), SpecError);
    EXPECT_THROW(fill_spec(Json{{"elements", {1}}}, Json::object()), SpecError);
}
