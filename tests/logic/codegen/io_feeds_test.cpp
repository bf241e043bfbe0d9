// Input feeds: the copies read back from IO_Mapping, the analog rows undone, and the walk from a
// simulated device tag to the input it feeds; one chain through the generated routines running
// in the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/py_regex.h"
#include "logic/codegen/analog_scale_codegen.h"
#include "logic/codegen/io_feeds.h"
#include "logic/codegen/io_mapping_codegen.h"
#include "logic/logic_test_support.h"

namespace velquor::io_feeds {
namespace {

using logic::testing::routine;

// A copy counts as a feed when its source is one of these full names. "Dev.DI" alone is not among
// them.
const std::set<std::string> DEVICE_TAGS{"Dev.DI.Bit0", "Dev.DI.Bit1", "Dev.DO.Bit0", "Dev.AI0"};

// Maps variables to tags, as a routine's var_bindings do. The last entry has a non-ASCII variable
// whose name does not follow from its tag, so the tag has to come from this table and not from the
// spelling.
const Json BINDINGS{{"INPUTS__X", "INPUTS.X"},       {"INPUTS__Y", "INPUTS.Y"},    {"Dev__DI__Bit0", "Dev.DI.Bit0"},
                    {"Dev__DI__Bit1", "Dev.DI.Bit1"}, {"Dev__DO__Bit0", "Dev.DO.Bit0"}, {"OUTPUTS__Valve", "OUTPUTS.Valve"},
                    {"AI_RAW__X", "AI_RAW.X"},        {"Dev__AI0", "Dev.AI0"},      {"Ventil_\xC3\x96", "INPUTS.Oe"}};

Json io_mapping(const std::string& source, const std::string& name = "IO_Mapping", Json bindings = BINDINGS) {
    return routine(name, source, false, std::move(bindings));
}

// The parameters are Json so that a test can pass numbers, texts or arrays as limits. The order is
// raw tag, scaled tag, raw limits, EU limits.
Json scale_row(Json raw, Json scaled, Json raw_min, Json raw_max, Json eu_min, Json eu_max) {
    return Json{{"raw_tag", raw},         {"scaled_tag", scaled}, {"raw_min", raw_min},
                {"raw_max", raw_max},     {"eu_min", eu_min},     {"eu_max", eu_max}};
}

// The ST text stays empty: the feeds of a scaling routine are read from the rows stored under
// auto_analog_scale_source, not from its code.
Json scaling(Json rows) {
    Json r = routine("Auto_Analog_Scaling", "", false);
    r["auto_analog_scale_source"] = Json{{"inputs", std::move(rows)}};
    return r;
}

// Copies the map in its own order, so comparisons also check the order of the feeds. That is the
// order in which they were found, not the sorted one: a test below expects INPUTS.Y before
// INPUTS.X.
std::vector<std::pair<std::string, Feed>> entries(const FeedMap& feeds) { return {feeds.begin(), feeds.end()}; }

// The declaration and both comments name the same tags as the copy, yet just the assignment may
// give a feed. The empty second part of the Feed is the identity inverse.
TEST(IoFeeds, IoMappingCopyFromADeviceTag) {
    const FeedMap feeds = input_feeds(
        Json::array({io_mapping("VAR_IN_OUT\n    INPUTS__X : BOOL;  (* tag: INPUTS.X *)\nEND_VAR\n\n"
                                "INPUTS__X := Dev__DI__Bit0;   // Dev.DI.Bit0 -> INPUTS.X (Process Input)\n")}),
        {"Dev.DI.Bit0"});
    EXPECT_EQ(entries(feeds), (std::vector<std::pair<std::string, Feed>>{{"INPUTS.X", Feed{"Dev.DI.Bit0", {}}}}));
}

TEST(IoFeeds, WhichLinesAreCopies) {
    struct Case {
        const char* source;
        std::vector<std::string> fed;  // the fed tags found, in order
    };
    // The sources that feed nothing fail for different reasons: OUTPUTS.Valve is no device tag,
    // Unbound and 1 have no binding, an operator, dot or index follows the second name, there is
    // no assignment, or the line starts with something other than the copy, such as IF or a
    // comment mark.
    const Case cases[] = {
        {"Dev__DO__Bit0 := OUTPUTS__Valve;   // output copy", {}},
        {"INPUTS__X := Unbound;\nUnbound := Dev__DI__Bit0;", {}},
        {"INPUTS__X := 1;", {}},
        {"INPUTS__X := Dev__DI__Bit0 + 1;\nINPUTS__X := Dev.DI;\nINPUTS__X := Dev__DI__Bit0[1];", {}},
        {"INPUTS__X : BOOL;", {}},
        {"IF TRUE THEN INPUTS__X := Dev__DI__Bit0; END_IF;", {}},
        {"// INPUTS__X := Dev__DI__Bit0;", {}},
        {"\t  INPUTS__X:=Dev__DI__Bit0 ;  (* any tail *)", {"INPUTS.X"}},
        // White space of the pattern spans lines.
        {"INPUTS__X :=\n    Dev__DI__Bit0\n;", {"INPUTS.X"}},
        // A failed attempt does not hide the next line.
        {"INPUTS__Y := Dev__DI__Bit1\nINPUTS__X := Dev__DI__Bit0;", {"INPUTS.X"}},
        {"Ventil_\xC3\x96 := Dev__DI__Bit0;", {"INPUTS.Oe"}},
        // The first copy found for a tag stands; a device-to-device copy feeds nothing.
        {"INPUTS__X := Dev__DI__Bit0;\nINPUTS__X := Dev__DI__Bit1;\nDev__DO__Bit0 := Dev__DI__Bit0;\n"
         "INPUTS__Y := Dev__DI__Bit1;",
         {"INPUTS.X", "INPUTS.Y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<std::string> fed;
        for (const auto& [tag, feed] : entries(input_feeds(Json::array({io_mapping(c.source)}), DEVICE_TAGS)))
            fed.push_back(tag);
        EXPECT_EQ(fed, c.fed);
    }
    // The table above compares the fed tags alone. This checks the source as well: Bit1 is written
    // first and wins, so the order in the text decides and not the tag name.
    const FeedMap first = input_feeds(Json::array({io_mapping("INPUTS__X := Dev__DI__Bit1;\nINPUTS__X := Dev__DI__Bit0;")}),
                                      DEVICE_TAGS);
    EXPECT_EQ(first.find("INPUTS.X")->source, "Dev.DI.Bit1");
}

TEST(IoFeeds, AssignmentScanAgreesWithThePattern) {
    // The pattern as Python's re runs it (PCRE2 behind core's wrapper) is the oracle.
    const PyRegex pattern(R"(^\s*(\w+)\s*:=\s*(\w+)\s*;)", re_flags::MULTILINE);
    // The texts turn on line starts and white space. In "A := B;C := D;" the second copy is not
    // found because it does not start a line, while in "A := B" without a semicolon the attempt
    // fails and the next line must still be found.
    const std::vector<std::string> texts{
        "",
        "A := B;",
        "A := B;C := D;\nE := F;",
        "\n\n   A := B;\n",
        "A := B\n\n;",
        "A\n:=\nB\n;\nC := D;",
        "A := B\nC := D;",
        "  := B;\nA := ;\nA B := C;\n_1 := _2;",
        "x := y; z := w;\r\nk := l;\r\n",
        "\xC2\xA0" "A\xE2\x80\x83:=\xC2\xA0" "B\xE3\x80\x80;",  // no-break and wide spaces
        "\xC3\xA9t\xC3\xA9 := \xCE\xB1\xCE\xB2;\n\xE2\x91\xA0 := x;",
        "A := B;   // A := C;\n\t\tD := E ; F := G;",
        "A :=B;\n \n \nC:= D ;",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::pair<std::string_view, std::string_view>> expected;
        // Both groups are required by the pattern, so each match has them and they can be
        // dereferenced. The views point into `text`, which lives until the comparison.
        for (const PyMatch& m : pattern.finditer(text)) expected.emplace_back(*m.group(1), *m.group(2));
        EXPECT_EQ(_assignments(text), expected);
    }
}

TEST(IoFeeds, OnlyRoutinesNamedExactlyIoMappingAreRead) {
    // The first two names differ in case or by a suffix and are skipped; had they been read,
    // INPUTS.X would come first. Both exact names are read, and the earlier copy stands across
    // routines: INPUTS.Y keeps Bit1 from the third, while the fourth adds INPUTS.X.
    const Json routines = Json::array({io_mapping("INPUTS__X := Dev__DI__Bit0;", "io_mapping"),
                                       io_mapping("INPUTS__X := Dev__DI__Bit0;", "IO_Mapping_2"),
                                       io_mapping("INPUTS__Y := Dev__DI__Bit1;"),
                                       io_mapping("INPUTS__Y := Dev__DI__Bit0;\nINPUTS__X := Dev__DI__Bit0;")});
    EXPECT_EQ(entries(input_feeds(routines, DEVICE_TAGS)),
              (std::vector<std::pair<std::string, Feed>>{{"INPUTS.Y", Feed{"Dev.DI.Bit1", {}}},
                                                         {"INPUTS.X", Feed{"Dev.DI.Bit0", {}}}}));
    // Records that are no routine, or have no text or bindings, give nothing.
    Json odd = Json::array({5, Json{{"name", "IO_Mapping"}}, io_mapping("INPUTS__X := Dev__DI__Bit0;", "IO_Mapping", Json::array())});
    // Here the bindings are good but the source is a number instead of text.
    odd.push_back(Json{{"name", "IO_Mapping"}, {"source", 3}, {"var_bindings", BINDINGS}});
    EXPECT_TRUE(input_feeds(odd, DEVICE_TAGS).empty());
    EXPECT_TRUE(input_feeds(Json(), DEVICE_TAGS).empty());
}

const char* const RAW_COPY = "AI_RAW__X := Dev__AI0;";

TEST(IoFeeds, AnalogRowFedThroughItsRawTag) {
    // Two links in a row: the device tag feeds AI_RAW.X through the copy, and AI_RAW.X feeds
    // INPUTS_ANALOG.X through the scaling row.
    const Json routines = Json::array({io_mapping(RAW_COPY), scaling(Json::array({scale_row(
                                                                  "AI_RAW.X", "INPUTS_ANALOG.X", 0, 27648, 0, 100)}))});
    const FeedMap feeds = input_feeds(routines, DEVICE_TAGS);
    EXPECT_EQ(entries(feeds), (std::vector<std::pair<std::string, Feed>>{
                                  {"AI_RAW.X", Feed{"Dev.AI0", {}}},
                                  {"INPUTS_ANALOG.X", Feed{"AI_RAW.X", Inverse::analog(0, 27648, 0, 100)}}}));
    // 50 is the middle of 0 to 100, so the raw value is the middle of 0 to 27648.
    EXPECT_EQ(feeds.find("INPUTS_ANALOG.X")->inverse(50), Json(13824));

    const SourceMap by_source = sources(feeds);
    std::vector<std::string> reads;
    // Logs each tag asked for and answers with a text for all but the last tag of the chain, so a
    // read of AI_RAW.X on the way would show up.
    const TagRead read = [&reads](const std::string& tag) {
        reads.push_back(tag);
        return tag == "INPUTS_ANALOG.X" ? Json(50) : Json("unexpected");
    };
    EXPECT_EQ(source_value("Dev.AI0", by_source, read), Json(13824));
    EXPECT_EQ(reads, std::vector<std::string>{"INPUTS_ANALOG.X"});
}

TEST(IoFeeds, AnalogInverseRoundsHalfToEvenAndRefusesWhatIsNoNumber) {
    // One EU unit is 2.5 raw units, which makes ties easy to hit: 1 gives 2.5 and rounds to 2, 3
    // gives 7.5 and rounds to 8, 0.2 gives 0.5 and rounds to 0. "1_0" reads as 10, as in Python,
    // and its result 25 shows that values beyond the raw range are not clamped.
    const Inverse inv = Inverse::analog(0, 10, 0, 4);
    const std::vector<std::pair<Json, Json>> cases{
        {1, 2},           {3, 8},       {"3", 8},     {" 3\t", 8}, {true, 2},  {false, 0},
        {1.0, 2},         {-1, -2},     {"1_0", 25},  {0.2, 0},    {0.6, 2},
        {"abc", nullptr}, {"", nullptr}, {Json::array({1}), nullptr},
        {"inf", nullptr}, {"nan", nullptr}, {1e300, nullptr},
    };
    for (const auto& [fed, raw] : cases) {
        SCOPED_TRACE(fed.dump());
        const std::optional<Json> got = inv(fed);
        if (raw.is_null()) {
            EXPECT_FALSE(got.has_value()) << got->dump();
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, raw);
            // Checked separately because comparing Json numbers by value would also accept 2.0 for
            // 2.
            EXPECT_TRUE(got->is_number_integer());
        }
    }
    // A flat raw range always gives its minimum; the identity keeps any value.
    EXPECT_EQ(Inverse::analog(5, 5, 0, 100)(73.2), Json(5));
    // A default Inverse is the identity and does not convert, so texts and fractions pass as they
    // are.
    EXPECT_EQ(Inverse{}(Json("text")), Json("text"));
    EXPECT_EQ(Inverse{}(Json(2.5)), Json(2.5));
}

TEST(IoFeeds, AnalogRowsThatGiveNoFeed) {
    // A row needs a raw tag that is already fed, a scaled tag that has a name and no feed yet, and
    // an EU range that is not empty. The row with "abc" would throw if its limits were read, so
    // this also fixes the order: the raw tag is checked first.
    const Json rows = Json::array({
        scale_row("AI_RAW.Unfed", "INPUTS_ANALOG.A", 0, 100, 0, 10),
        scale_row("Dev.AI0", "INPUTS_ANALOG.B", 0, 100, 0, 10),      // a device tag, not fed
        scale_row("AI_RAW.X", "INPUTS_ANALOG.C", 0, 100, 5, 5),       // empty EU range
        scale_row("AI_RAW.X", "INPUTS.X", 0, 100, 0, 10),             // already fed by IO_Mapping
        scale_row("AI_RAW.X", "", 0, 100, 0, 10),
        scale_row("AI_RAW.Unfed", "INPUTS_ANALOG.D", "abc", 100, 0, 10),  // never converted
        Json("not a row"),
    });
    const FeedMap feeds = input_feeds(Json::array({io_mapping("INPUTS__X := Dev__DI__Bit0;\n" + std::string(RAW_COPY)),
                                                   scaling(rows)}),
                                      DEVICE_TAGS);
    EXPECT_EQ(entries(feeds), (std::vector<std::pair<std::string, Feed>>{{"INPUTS.X", Feed{"Dev.DI.Bit0", {}}},
                                                                         {"AI_RAW.X", Feed{"Dev.AI0", {}}}}));
}

TEST(IoFeeds, AnalogRangeValues) {
    // The result of find() is used without a check, so each row passed in must give a feed for
    // INPUTS_ANALOG.X.
    const auto inverse_of = [](Json row) {
        const FeedMap feeds = input_feeds(Json::array({io_mapping(RAW_COPY), scaling(Json::array({std::move(row)}))}),
                                          DEVICE_TAGS);
        return feeds.find("INPUTS_ANALOG.X")->inverse;
    };
    // Absent, empty and false count as 0; texts and booleans read as numbers; names are trimmed
    // as the generated routine binds them.
    Json row{{"raw_tag", " AI_RAW.X "}, {"scaled_tag", "INPUTS_ANALOG.X\t"}, {"raw_max", " 27648 "},
             {"eu_min", ""}, {"eu_max", true}};
    // raw_min is absent and eu_min is empty, so both are 0; " 27648 " is read as a number and true
    // as 1.
    EXPECT_EQ(inverse_of(row), Inverse::analog(0, 27648, 0, 1));

    // Puts the value into raw_min of a row that is fed, so its limits are converted, and returns
    // the message of the exception.
    const auto error_of = [](Json value) {
        try {
            input_feeds(Json::array({io_mapping(RAW_COPY),
                                     scaling(Json::array({scale_row("AI_RAW.X", "INPUTS_ANALOG.X", value, 10, 0, 1)}))}),
                        DEVICE_TAGS);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The messages are compared word for word with those of Python's float(), quotes included.
    EXPECT_EQ(error_of("abc"), "could not convert string to float: 'abc'");
    EXPECT_EQ(error_of(Json::array({1})), "float() argument must be a string or a real number, not 'list'");
    EXPECT_EQ(error_of(Json::array()), "no error");  // empty counts as 0
}

TEST(IoFeeds, SourcesKeepTheLaterFedTagOfASharedSource) {
    // Both tags are fed by Bit0, so the feed map holds two entries, but a map keyed by source has
    // room for one.
    const FeedMap feeds =
        input_feeds(Json::array({io_mapping("INPUTS__X := Dev__DI__Bit0;\nINPUTS__Y := Dev__DI__Bit0;")}), DEVICE_TAGS);
    const SourceMap by_source = sources(feeds);
    ASSERT_EQ(by_source.size(), 1u);
    EXPECT_EQ(by_source.at("Dev.DI.Bit0").fed_tag, "INPUTS.Y");
}

TEST(IoFeeds, SourceValueReadsAndEnds) {
    std::vector<std::string> reads;
    std::map<std::string, Json> values{{"Plain", 7}, {"INPUTS.Text", "not a number"}, {"B", 3}, {"A", 4}};
    // Keeps a log of the tags read and answers null for a tag without a value.
    const TagRead read = [&](const std::string& tag) {
        reads.push_back(tag);
        const auto it = values.find(tag);
        return it == values.end() ? Json() : it->second;
    };
    const SourceMap by_source{{"Dev.AI0", FedInput{"INPUTS.Unset", Inverse::analog(0, 10, 0, 1)}},
                              {"Dev.AI1", FedInput{"INPUTS.Text", Inverse::analog(0, 10, 0, 1)}},
                              {"Dev.DI0", FedInput{"INPUTS.Text", {}}}};
    // A tag that is no key of the map is read directly.
    EXPECT_EQ(source_value("Plain", by_source, read), Json(7));
    // The unset input reads as null, for which the analog inverse has no number, and the result is
    // null.
    EXPECT_TRUE(source_value("Dev.AI0", by_source, read).is_null());
    EXPECT_TRUE(source_value("Dev.AI1", by_source, read).is_null());
    // The same text that the analog inverse refuses passes through the identity.
    EXPECT_EQ(source_value("Dev.DI0", by_source, read), Json("not a number"));
    // Four calls made four reads: a refused value does not lead to a second read of another tag.
    EXPECT_EQ(reads, (std::vector<std::string>{"Plain", "INPUTS.Unset", "INPUTS.Text", "INPUTS.Text"}));

    // A loop ends after five links, reading where it stopped.
    const SourceMap loop{{"A", FedInput{"B", {}}}, {"B", FedInput{"A", {}}}};
    reads.clear();
    // From A the walk goes B, A, B, A, B and stops there after the fifth link, so it reads B,
    // which holds 3.
    EXPECT_EQ(source_value("A", loop, read), Json(3));
    EXPECT_EQ(reads, std::vector<std::string>{"B"});
    reads.clear();
    // The last argument counts links already taken, not the links allowed. With 4 one link is left
    // and the walk ends at B; with 5 none is left and A itself is read.
    EXPECT_EQ(source_value("A", loop, read, 4), Json(3));
    EXPECT_EQ(source_value("A", loop, read, 5), Json(4));
    EXPECT_EQ(reads, (std::vector<std::string>{"B", "A"}));

    // Errors of the read pass to the caller.
    const TagRead failing = [](const std::string&) -> Json { throw std::runtime_error("cache gone"); };
    EXPECT_THROW(source_value("Dev.DI0", by_source, failing), std::runtime_error);
}

TEST(IoFeeds, ChainThroughTheGeneratedRoutines) {
    // The IO_Mapping copy of a device's raw analog value, and its scaling, as the generators write
    // them, run by the engine with the device simulated.
    const Json mapping = Json::array({Json{{"raw_tag", "Dev.AI0"}, {"bridge_tag", "AI_RAW.X"}, {"direction", "Read"},
                                           {"data_type", "INT"}, {"device_name", "Dev"}}});
    seqgen::KnownTags known;
    for (const auto& [tag, type] : {std::pair{"Dev.AI0", "INT"}, {"AI_RAW.X", "INT"}, {"INPUTS_ANALOG.X", "REAL"}})
        known.set(tag, type);
    const codegen::GeneratedRoutine copy = io_mapping_codegen::generate_st(mapping, known);
    const Json config{{"inputs", Json::array({scale_row("AI_RAW.X", "INPUTS_ANALOG.X", 0, 27648, 0, 100)})}};
    const codegen::GeneratedRoutine scale = analog_scale_codegen::generate_st(config, known);
    // This routine carries both forms of the scaling: the engine runs the generated source, while
    // input_feeds() reads the config. Both must come from the same rows, or the value undone would
    // not match the value scaled.
    Json scaling_routine = routine("Auto_Analog_Scaling", scale.source, false, scale.var_bindings);
    scaling_routine["auto_analog_scale_source"] = config;
    // Main calls the copy before the scaling, so that the scaling works on the raw value of the
    // same scan.
    const Json routines = Json::array({routine("Main", "CALL IO_Mapping;\nCALL Auto_Analog_Scaling;", true),
                                       routine("IO_Mapping", copy.source, false, copy.var_bindings), scaling_routine});

    const SourceMap by_source = sources(input_feeds(routines, {"Dev.AI0"}));
    logic::testing::TagStore tags;
    tags.values["INPUTS_ANALOG.X"] = 50;
    const logic::TagReader plain = tags.reader();
    // A device tag with a feed is answered by undoing the chain, any other tag by the store.
    // source_value() gets the plain reader, so the simulated one never calls itself.
    const logic::TagReader simulated = [&](const std::string& tag) {
        return by_source.count(tag) ? source_value(tag, by_source, plain) : plain(tag);
    };
    EXPECT_EQ(simulated("Dev.AI0"), Json(13824));

    logic::LogicEngine engine;
    const auto messages = engine.load(routines, Json::array());
    ASSERT_TRUE(messages.empty()) << messages.front();
    for (int i = 0; i < 2; ++i) engine.tick(simulated, tags.writer());
    // The routines copy and scale the reported value straight back: the scaled variable holds
    // 50.0, and the operator's value stands in the tag (any write of it is that same value).
    EXPECT_EQ(logic::testing::var(engine, "INPUTS_ANALOG__X"), "50.0");
    EXPECT_EQ(tags.values["INPUTS_ANALOG.X"].get<double>(), 50.0);
    // Goes through all writes of both scans, so a wrong value that was overwritten later would be
    // found as well.
    for (const auto& [tag, value] : tags.writes) {
        EXPECT_NE(tag, "Dev.AI0") << "a device input is never written";
        if (tag == "INPUTS_ANALOG.X") {
            EXPECT_EQ(value, Json(50.0));
        }
    }
    // The scans must leave the simulated raw value where it was; otherwise the reported value
    // would drift from scan to scan.
    EXPECT_EQ(simulated("Dev.AI0"), Json(13824));

    // Without the feeds the silent device's raw value scales the operator's value away.
    logic::LogicEngine unfed;
    ASSERT_TRUE(unfed.load(routines, Json::array()).empty());
    // Same routines and same tag store, but the plain reader has no value for Dev.AI0. The raw
    // value counts as 0, the scaling turns it into 0.0, and that replaces the 50 in the tag.
    for (int i = 0; i < 2; ++i) unfed.tick(plain, tags.writer());
    EXPECT_EQ(tags.values["INPUTS_ANALOG.X"], Json(0.0));
}

}  // namespace
}  // namespace velquor::io_feeds
