// I/O points from the brief's I/O list: members, groups, indices, spare rows, duplicates and
// descriptions.
#include <gtest/gtest.h>

#include <set>

#include "brief_fixture.h"
#include "support/bounded_run.h"
#include "builder/brief/core.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Feeds small in-memory briefs to io_points and compares the points that come back, in row order.
// The rows made by io_row are wrapped by brief_of into the two sections that io_points reads, tags
// and io, so a case sets just its rows and naming options. The fixture folder stands for a whole
// brief, and the tests after it take one rule at a time. The last test hands its points on to
// modbus_rtu_module inside a bounded run, so slow handling of duplicates ends as a reported
// failure.
Json brief_of(const Json& rows, const Json& tags = Json::object()) {
    return Json{{"tags", tags}, {"io", {{"io_list", rows}}}};
}

// The device key is present even when empty. Cases that need a missing key, a null or a number
// build their row by hand instead.
Json io_row(const char* kind, const char* tag, const char* device = "") {
    return Json{{"kind", kind}, {"tag", tag}, {"device", device}};
}

// Indices run through the whole list per kind and do not restart at a new device: Clamp_Extend is
// the first output on RIO 2 but has index 2, after Pump on RIO 1. A name already taken in its
// group gets the device as prefix, so the second Pump becomes RIO_2_Pump.
TEST(BriefIoPoints, FixtureBrief) {
    const auto points = io_points(load_brief(brief_test::fixture_folder()));
    const struct {
        const char* tag;
        const char* device;
        std::int64_t index;
        const char* desc;
    } expected[] = {
        {"INPUTS.Start_PB", "RIO 1", 1, "Start Push button"},
        {"INPUTS.Stop_PB", "RIO 1", 2, "Stop push button (NC)"},
        {"OUTPUTS.Pump", "RIO 1", 1, "Pump"},
        {"INPUTS.Clamp_RS_Up", "RIO 1", 3, "Clamp Reed switch Up"},
        {"OUTPUTS.Clamp_Extend", "RIO 2", 2, "Clamp Extend"},
        {"INPUTS.RIO_1_Spare_3", "RIO 1", 4, "Spare"},
        {"INPUTS.RIO_2_Spare_3", "RIO 2", 5, "Spare"},
        {"INPUTS_ANALOG.Tank_Level", "RIO 2", 1, "Tank Level"},
        {"OUTPUTS.RIO_2_Pump", "RIO 2", 3, "RIO 2 Pump"},
        {"INPUTS.RIO_2_Start_PB", "RIO 2", 6, "RIO 2 Start Push button"},
    };
    // Fatal on a mismatch, because the loop below runs to points.size() and would read past the
    // end of expected.
    ASSERT_EQ(points.size(), std::size(expected));
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].tag, expected[i].tag) << i;
        EXPECT_EQ(points[i].device, expected[i].device) << i;
        EXPECT_EQ(points[i].index, expected[i].index) << i;
        EXPECT_EQ(points[i].desc, expected[i].desc) << i;
    }
    EXPECT_EQ(points[0].to_json().dump(),
              Json({{"kind", "DI"}, {"device", "RIO 1"}, {"member", "Start_PB"}, {"tag", "INPUTS.Start_PB"},
                    {"data_type", "BOOL"}, {"desc", "Start Push button"}, {"index", 1}, {"address", "DI0"}})
                  .dump());
    // Point 7 is Tank_Level, the analog input; its data type follows from the kind, where the
    // digital point above has BOOL.
    EXPECT_EQ(points[7].data_type, "REAL");
}

// Eight rows give six points. The kind is trimmed and read in either letter case, so " di " counts
// as the second DI. The DX row and the row without a kind use up no index, which is why "e" is DI
// 3.
TEST(BriefIoPoints, IndicesCountPerKindAndSkipUnknownKinds) {
    const Json rows = Json::array({io_row("DI", "a"), io_row("DO", "b"), io_row(" di ", "c"), io_row("DX", "x"), io_row("AI", "d"),
                                   Json{{"tag", "no kind"}}, io_row("DI", "e"), io_row("ao", "f")});
    const auto points = io_points(brief_of(rows));
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& p : points) got.emplace_back(p.kind, p.index);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"DI", 1}, {"DO", 1}, {"DI", 2}, {"AI", 1}, {"DI", 3}, {"AO", 1}}));
}

// A spare name is the word in any letter case, then optional spaces or underscores, then digits up
// to the end. The digits stay as written, so "Spare _ 04" keeps its zero. The UPPER style shows
// which way a name went: a spare keeps "Spare", an ordinary name comes out as "SPARE_3".
TEST(BriefIoPoints, SpareRows) {
    const std::pair<const char*, const char*> cases[] = {
        {"Spare_3", "RIO_1_Spare_3"}, {"SPARE 12", "RIO_1_Spare_12"}, {"spare3", "RIO_1_Spare_3"},
        {"Spare _ 04", "RIO_1_Spare_04"}, {"spare 07", "RIO_1_Spare_07"},
        // Not spare: styled as any other name.
        {"Spare", "SPARE"}, {"Spare-3", "SPARE_3"}, {"Spare_3a", "SPARE_3A"}};
    for (const auto& [text, member] : cases) {
        const auto points = io_points(brief_of(Json::array({io_row("DI", text, "RIO 1")}), {{"case_style", "UPPER"}}));
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].member, member) << text;
    }
    // Without a device name the word Device takes the place of the prefix.
    const auto none = io_points(brief_of(Json::array({io_row("DI", "Spare_3")})));
    EXPECT_EQ(none[0].tag, "INPUTS.Device_Spare_3");
    EXPECT_EQ(none[0].desc, "Spare");
}

// The four outputs show the steps in turn: the plain name, the device prefix, then the prefix with
// a counter that starts at 2. The input keeps plain PUMP because its group has not used that name.
TEST(BriefIoPoints, RepeatedNamesOnOneDeviceGetTheirOwnTags) {
    const Json rows = Json::array({io_row("DO", "Pump", "Rio 2"), io_row("DO", "Pump", "Rio 2"), io_row("DO", "Pump", "Rio 2"),
                                   io_row("DO", "Pump", "Rio 2"), io_row("DI", "Pump", "Rio 2")});
    const auto points = io_points(brief_of(rows, {{"case_style", "UPPER"}}));
    std::vector<std::string> tags;
    for (const auto& p : points) tags.push_back(p.tag);
    // Names are unique per group; the prefix keeps the device name's letters as written.
    EXPECT_EQ(tags, (std::vector<std::string>{"OUTPUTS.PUMP", "OUTPUTS.Rio_2_PUMP", "OUTPUTS.Rio_2_PUMP_2",
                                              "OUTPUTS.Rio_2_PUMP_3", "INPUTS.PUMP"}));
    // The description is made from the final member, counter included.
    EXPECT_EQ(points[2].desc, "Rio 2 PUMP 2");
}

TEST(BriefIoPoints, Descriptions) {
    Json rows = Json::array({io_row("DI", "Start PB"), io_row("DI", "Spare_1"), io_row("DI", "Stop")});
    rows[2]["description"] = "  Stop button  ";
    // Switching descriptions off blanks the generated texts, for spares too, but a description
    // written in the row still comes through, trimmed.
    const auto off = io_points(brief_of(rows, {{"descriptions", false}}));
    EXPECT_EQ(off[0].desc, "");
    EXPECT_EQ(off[1].desc, "");
    EXPECT_EQ(off[2].desc, "Stop button");
    // A present false-like value counts by its truth; a missing key is true.
    EXPECT_EQ(io_points(brief_of(rows, {{"descriptions", 0}}))[0].desc, "");
    EXPECT_EQ(io_points(brief_of(rows))[0].desc, "Start PB");
}

TEST(BriefIoPoints, Failures) {
    EXPECT_THROW(io_points(Json{{"io", Json::object()}}), BriefKeyError);
    EXPECT_THROW(io_points(Json{{"tags", Json::object()}}), BriefKeyError);
    // Both sections have to exist, yet an io section without a list counts as an empty list.
    EXPECT_TRUE(io_points(Json{{"tags", Json::object()}, {"io", Json::object()}}).empty());
    // A row that is no object, or a tag that is a number, is refused and not converted to text.
    EXPECT_THROW(io_points(brief_of(Json::array({"DI Start"}))), BriefTypeError);
    EXPECT_THROW(io_points(brief_of(Json::array({Json{{"kind", "DI"}, {"tag", 5}}}))), BriefTypeError);
    // An empty or missing field reads as empty text; a row without a tag name gives no point.
    std::vector<std::string> notes;
    const auto p = io_points(brief_of(Json::array({Json{{"kind", "DI"}, {"tag", nullptr}, {"address", "  I0.1 "}},
                                                   Json{{"kind", "DO"}, {"tag", "Horn"}, {"address", "  Q0.1 "}}})),
                             &notes);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].member, "Horn");
    EXPECT_EQ(p[0].address, "Q0.1");
    EXPECT_EQ(p[0].index, 1);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "I/O list row 1 (DI, device ''): no tag name -- row skipped; name it in the brief's I/O list."}));
}

}  // namespace

namespace {

// One name repeated on one device many thousand times: every row still gets a tag of its own,
// and the points and the device's bit maps are made in linear time.
TEST(BriefIoPoints, ARowRepeatedManyThousandTimesStaysWithinBounds) {
    // Even rows are inputs and odd rows outputs, so each group gets 50000 points of the same name.
    constexpr int N = 100000;
    Json rows = Json::array();
    for (int i = 0; i < N; ++i) rows.push_back(io_row(i % 2 ? "DO" : "DI", "Start PB", "RIO 1"));
    const Json brief = brief_of(rows);
    // The brief is built before this call, so the bounds cover the points, the tag set and the
    // module. The findings come back as one text and are compared outside.
    const test::BoundedResult r = test::run_bounded([&] {
        const auto points = io_points(brief);
        std::set<std::string> tags;
        for (const auto& p : points) tags.insert(p.tag);
        const Json m = modbus_rtu_module(Json{{"name", "RIO 1"}}, points, "/dev/ttyUSB0", 19200, 50);
        const Json& di = m["process_bytes"][0]["bit_mapped_tags"];
        // Rows 0, 2 and 4 are inputs, so points[4] is the third of its name and has suffix 2; the
        // 50000th has suffix 49999. The bit map's keys are zero-based texts, so key 49999 is the
        // input with index 50000.
        return std::to_string(tags.size()) + " " + points[4].tag + " " + points.back().tag + " " +
               std::to_string(di.size()) + " " + di["49999"].get<std::string>();
    });
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.text, "100000 INPUTS.RIO_1_Start_PB_2 OUTPUTS.RIO_1_Start_PB_49999 50000 INPUTS.RIO_1_Start_PB_49999");
}

}  // namespace
