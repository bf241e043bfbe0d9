/*
 * Compares the text that generate_tspl writes for a spec with the expected commands. The helpers
 * build on one another: page() gives a minimal spec, with() lays settings over it, and
 * element_line() generates a one-element job and picks out that element's line. Tests that index
 * into lines_of() rely on the order of the page lines: without a feed offset the first seven match
 * HEADER in position, and DENSITY or SPEED follows as the eighth. Bad input must end in a
 * SpecError, not in a job.
 */
#include "label_engine/tspl.h"

#include <gtest/gtest.h>

#include "label_engine/label_errors.h"

using namespace velquor::label;
using velquor::Json;

namespace {

Json page() { return Json{{"width_mm", 50}, {"height_mm", 30}}; }

// Takes base by value, so the caller's spec stays as it was; a key in extra replaces the one in
// base.
Json with(Json base, const Json& extra) {
    for (auto& [k, v] : extra.items()) base[k] = v;
    return base;
}

// Splits at CR LF and drops the ends. The last line's end adds no empty entry, so back() is the
// PRINT line.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const auto end = out.find("\r\n", pos);
        lines.push_back(out.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::string element_line(const Json& el, const Json& extra = Json::object()) {
    Json spec = with(page(), extra);
    spec["elements"] = Json::array({el});
    const auto lines = lines_of(generate_tspl(spec));
    // PRINT is the last line, so the element is the one before it. This holds for an element that
    // writes exactly one line.
    return lines[lines.size() - 2];
}

const std::string HEADER =
    "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\nSET PEEL OFF\r\nSET CUTTER OFF\r\nSET TEAR ON\r\nDIRECTION 1\r\nCLS\r\n";

}  // namespace

TEST(Tspl, MinimalJobIsEightLinesEndedByCrLf) { EXPECT_EQ(generate_tspl(page()), HEADER + "PRINT 1,1\r\n"); }

TEST(Tspl, GoldenJob) {
    // Covers the conversions together: darkness 20 is held to 15, speed 4.9 is cut to 4, cell size
    // 12 is held to 10, and rotations -90 and 450 become 270 and 90. The circle is an unknown type
    // and leaves no line.
    const Json spec = {{"width_mm", 60}, {"height_mm", 40.0}, {"gap_mm", 3.5}, {"feed_offset_mm", -1.5},
                       {"media_mode", "rewind"}, {"darkness", 20}, {"speed", 4.9}, {"copies", 5},
                       {"elements",
                        {{{"type", "text"}, {"x_mm", 2}, {"y_mm", 3}, {"text", "Hello"}},
                         {{"type", "text"}, {"x_mm", 2}, {"y_mm", 3}, {"text", "Hello"}, {"font_size_mm", 7.5}, {"rotation", -90}},
                         {{"type", "circle"}, {"x_mm", 1}},
                         {{"type", "barcode"}, {"x_mm", 5}, {"y_mm", 10}, {"data", "54321"}},
                         {{"type", "barcode"}, {"x_mm", 5}, {"y_mm", 10}, {"data", "54321"}, {"symbology", "ean13"},
                          {"human_readable", false}, {"rotation", 450}},
                         {{"type", "qrcode"}, {"x_mm", 5}, {"y_mm", 5}, {"ecc", "q"}, {"cell_size", 12}, {"data", "Hello"}},
                         {{"type", "box"}, {"x_mm", 1}, {"y_mm", 1}, {"width_mm", 48}, {"height_mm", 28}},
                         {{"type", "line"}, {"x_mm", 0}, {"y_mm", 20}, {"length_mm", 50}, {"thickness_mm", 0.3}},
                         {{"type", "line"}, {"x_mm", 0}, {"y_mm", 20}, {"length_mm", 50}, {"thickness_mm", 0.3},
                          {"orientation", "vertical"}}}}};
    // Page sizes keep their number form (60 but 40.0), while elements are in dots. BOX takes its
    // far corner, not its size: 1 + 48 = 49 mm is 392 dots. BAR takes width and height, so the
    // vertical line swaps 400,2 into 2,400.
    EXPECT_EQ(generate_tspl(spec),
              "SIZE 60 mm,40.0 mm\r\n"
              "GAP 3.5 mm,0 mm\r\n"
              "OFFSET -1.5 mm\r\n"
              "SET TEAR OFF\r\nSET PEEL OFF\r\nSET CUTTER OFF\r\nSET REWIND ON\r\n"
              "DIRECTION 1\r\nCLS\r\n"
              "DENSITY 15\r\n"
              "SPEED 4\r\n"
              "TEXT 16,24,\"3\",0,1,1,\"Hello\"\r\n"
              "TEXT 16,24,\"3\",270,2,2,\"Hello\"\r\n"
              "BARCODE 40,80,\"128\",120,1,0,3,6,\"54321\"\r\n"
              "BARCODE 40,80,\"EAN13\",120,0,90,3,6,\"54321\"\r\n"
              "QRCODE 40,40,Q,10,A,0,\"Hello\"\r\n"
              "BOX 8,8,392,232,4\r\n"
              "BAR 0,160,400,2\r\n"
              "BAR 0,160,2,400\r\n"
              "PRINT 5,1\r\n");
}

TEST(Tspl, PageSettingConventions) {
    // Mode names are matched by exact case, so "Peel" falls back to tear-off, whose third line
    // turns peeling off.
    EXPECT_EQ(lines_of(generate_tspl(with(page(), {{"media_mode", "Peel"}})))[2], "SET PEEL OFF");
    EXPECT_EQ(lines_of(generate_tspl(with(page(), {{"media_mode", "cutter"}})))[4], "SET CUTTER ON,1");
    EXPECT_EQ(generate_tspl(with(page(), {{"media_mode", nullptr}})), generate_tspl(page()));
    // A zero or null offset writes no OFFSET line, so the output equals that of the bare page.
    for (const Json& fo : {Json(0), Json(0.0), Json(nullptr)})
        EXPECT_EQ(generate_tspl(with(page(), {{"feed_offset_mm", fo}})), generate_tspl(page()));
    // Index 7 is the first line after CLS, where an optional setting goes.
    EXPECT_EQ(lines_of(generate_tspl(with(page(), {{"darkness", -3}})))[7], "DENSITY 0");
    EXPECT_EQ(lines_of(generate_tspl(with(page(), {{"darkness", 7.9}})))[7], "DENSITY 7");
    EXPECT_EQ(generate_tspl(with(page(), {{"darkness", nullptr}, {"speed", nullptr}})), generate_tspl(page()));
    EXPECT_EQ(lines_of(generate_tspl(with(page(), {{"speed", 18}})))[7], "SPEED 18");
    EXPECT_EQ(lines_of(generate_tspl(with(page(), {{"copies", -2}}))).back(), "PRINT 1,1");
}

TEST(Tspl, ElementRules) {
    const Json text = {{"type", "text"}, {"x_mm", 0}, {"y_mm", 0}, {"text", "x"}};
    // The expected factors match size / 3 rounded half to even and never below 1: 4.5 gives 1.5
    // and so 2, 7.5 gives 2.5 and so 2, 10.5 gives 3.5 and so 4.
    for (auto [size, m] : {std::pair{1.0, 1}, {4.5, 2}, {7.5, 2}, {10.5, 4}, {31.5, 10}})
        EXPECT_EQ(element_line(with(text, {{"font_size_mm", size}})),
                  "TEXT 0,0,\"3\",0," + std::to_string(m) + "," + std::to_string(m) + ",\"x\"")
            << size;
    // An angle is not rounded to the nearest quarter turn; 89.9 prints unrotated.
    EXPECT_EQ(element_line(with(text, {{"rotation", 89.9}})), "TEXT 0,0,\"3\",0,1,1,\"x\"");
    // A double quote would end the TSPL string, so it becomes a single quote; backslashes and
    // UTF-8 letters pass unchanged.
    EXPECT_EQ(element_line(with(text, {{"text", "say \"hi\" \\ ü"}})), "TEXT 0,0,\"3\",0,1,1,\"say 'hi' \\ ü\"");

    const Json qr = {{"type", "qrcode"}, {"x_mm", 0}, {"y_mm", 0}, {"data", "d"}};
    EXPECT_EQ(element_line(with(qr, {{"cell_size", 0}, {"ecc", "h"}})), "QRCODE 0,0,H,1,A,0,\"d\"");
    EXPECT_EQ(element_line(with(qr, {{"cell_size", "5"}, {"ecc", ""}})), "QRCODE 0,0,M,5,A,0,\"d\"");

    const Json bc = {{"type", "barcode"}, {"x_mm", 0}, {"y_mm", 0}, {"data", "1"}};
    // The symbology is matched by exact case, so "EAN13" is printed as Code 128, and a null
    // human_readable counts as false.
    EXPECT_EQ(element_line(with(bc, {{"symbology", "EAN13"}, {"human_readable", nullptr}})),
              "BARCODE 0,0,\"128\",120,0,0,3,6,\"1\"");
    EXPECT_EQ(element_line(bc, {{"dpi", 300}}), "BARCODE 0,0,\"128\",177,1,0,4,8,\"1\"");
    // A module of 0.1 mm at 100 dpi is 0.39 dots and rounds to 0, so it is raised to 1; the wide
    // bar is twice the narrow one.
    EXPECT_EQ(element_line(bc, {{"dpi", 100}, {"module_mm", 0.1}}), "BARCODE 0,0,\"128\",59,1,0,1,2,\"1\"");
    EXPECT_EQ(element_line(Json{{"type", "box"}, {"x_mm", 0}, {"y_mm", 0}}, {{"dpi", 300}}), "BOX 0,0,118,118,6");
    EXPECT_EQ(element_line(Json{{"type", "line"}, {"x_mm", 0}, {"y_mm", 0}, {"thickness_mm", 0.05}}), "BAR 0,0,80,1");
}

// Values filled in from PLC tags or batch rows must not reach the printer as commands of their own.
TEST(Tspl, FilledTextCannotInjectCommands) {
    const Json text = {{"type", "text"}, {"x_mm", 0}, {"y_mm", 0},
                       {"text", "A\"\r\nPRINT 999,1\r\nTEXT 0,0,\"3\",0,1,1,\"B"}};
    const std::string line = element_line(text);
    // CR and LF each become one space, hence the double spaces, and the quotes can no longer close
    // the string. The whole text stays inside one TEXT command.
    EXPECT_EQ(line, "TEXT 0,0,\"3\",0,1,1,\"A'  PRINT 999,1  TEXT 0,0,'3',0,1,1,'B\"");
    Json spec = page();
    spec["elements"] = Json::array({text, Json{{"type", "barcode"}, {"x_mm", 0}, {"y_mm", 0},
                                              {"data", std::string("x\x0by\x1e" "z\xC2\x85w\xE2\x80\xA8v\x7f")}}});
    // U+0085 and U+2028 take several bytes in UTF-8, yet each must become a single space like the
    // one-byte control characters.
    const std::string out = generate_tspl(spec);
    // Seven page lines, two elements and PRINT; an eleventh would mean that filled data had
    // started a line.
    EXPECT_EQ(lines_of(out).size(), 10u);
    EXPECT_NE(out.find("\"x y z w v \""), std::string::npos);

    // Page settings take numbers only: a text there would be written into the SIZE, GAP or OFFSET line.
    for (const Json& extra : {Json{{"width_mm", "50 mm,30 mm\r\nPRINT 99"}}, Json{{"height_mm", "30"}},
                              Json{{"gap_mm", "2 mm,0 mm\r\nCLS"}}, Json{{"feed_offset_mm", "1\r\nPRINT 5"}},
                              Json{{"width_mm", true}}, Json{{"gap_mm", Json::array({1})}}})
        EXPECT_THROW(generate_tspl(with(page(), extra)), SpecError) << extra.dump();
}

TEST(Tspl, NullPageSizeFailsInsteadOfPrintingNone) {
    // Null is not the same as left out: a missing gap_mm gets the default of 2, an explicit null
    // is refused by name.
    for (const char* key : {"width_mm", "height_mm", "gap_mm"}) {
        try {
            generate_tspl(with(page(), {{key, nullptr}}));
            FAIL() << key;
        } catch (const SpecError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

TEST(Tspl, Failures) {
    EXPECT_THROW(generate_tspl(Json{{"height_mm", 30}}), SpecError);
    EXPECT_THROW(generate_tspl(with(page(), {{"dpi", nullptr}})), SpecError);
    EXPECT_THROW(generate_tspl(with(page(), {{"copies", "two"}})), SpecError);
    EXPECT_THROW(generate_tspl(with(page(), {{"elements", nullptr}})), SpecError);
    EXPECT_THROW(generate_tspl(with(page(), {{"media_mode", Json::array()}})), SpecError);
    // A null size or rotation is refused although leaving the key out gives a default. A position
    // has no default, so the line without x_mm fails too.
    for (const Json& el : {Json{{"type", "text"}, {"x_mm", 0}, {"y_mm", 0}, {"text", 5}},
                           Json{{"type", "qrcode"}, {"x_mm", 0}, {"y_mm", 0}, {"data", nullptr}},
                           Json{{"type", "box"}, {"x_mm", 0}, {"y_mm", 0}, {"width_mm", nullptr}},
                           Json{{"type", "text"}, {"x_mm", 0}, {"y_mm", 0}, {"rotation", nullptr}},
                           Json{{"type", "line"}, {"y_mm", 0}}}) {
        Json spec = page();
        spec["elements"] = Json::array({el});
        EXPECT_THROW(generate_tspl(spec), SpecError) << el.dump();
    }
}
