// The sequence compiler: step records and tags, timeout targets, delays, output actions, the
// start condition, to-do lines, steps of the same name, and every build compiled by the logic
// engine with its step UDTs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "brief_seq_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using brief_test::build;
using brief_test::sequence_item;
using brief_test::step;

// Takes a build through the same path as the run tests, short of scanning it: group its tags into
// UDT instances, generate the routine against those tag types, load it as Main. An empty message
// list is a pass, so this shows that the routine compiles with its bindings, not that its steps
// run correctly.
void expect_compiles(const SeqBuild& b) {
    const auto tags = brief_test::project_tags(b);
    logic::LogicEngine engine;
    const auto messages = brief_test::load_sequence(engine, b, tags);
    // front() on an empty vector would be undefined, but gtest evaluates the streamed text only
    // when the check fails, and then there is at least one message.
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// Pins the whole record of the smallest useful build: one step with a 2 s delay, no timeout and
// sequence id 7. Later tests index into b.tags by the order fixed here, so a change of tag order
// breaks them as well.
TEST(BriefSequences, FillExample) {
    const SeqBuild b = build(sequence_item("fill", Json::array({step("Open", "", "", 2, 0)})), 7);
    const Json& seq = b.sequence;
    std::vector<std::string> keys;
    for (const auto& [k, v] : seq.items()) keys.push_back(k);
    // The order of the keys is part of the expectation, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"sequence_id", "name", "start_condition", "steps", "device_id",
                                              "watch_tags", "step_overrides", "linked_routine_id", "auto_sync"}));
    EXPECT_EQ(seq["sequence_id"], 7);
    EXPECT_EQ(seq["name"], "Fill");
    // Compared as text because Json equality treats 2 and 2.0 as the same number, while the record
    // must hold a floating 2.0. The whole delay of 2 s gets a time_tag; the timeout of 0 leaves
    // timeout_tag blank. As the last step it goes to 9999, and its second transition stays without
    // a target.
    EXPECT_EQ(seq["steps"][0].dump(), Json::parse(R"({"step_number": 10, "name": "Open", "description": "Open",
        "time_secs": 2.0, "timeout_secs": 0.0, "timeout_next_step": null,
        "transitions": [{"terms": [], "target_step": 9999}, {"terms": [], "target_step": null}],
        "on_activate": [], "while_active": [], "on_deactivate": [], "seq_outputs": [], "canvas_x": 300,
        "canvas_y": 40, "time_tag": "Fill_Settings_Time.Open", "timeout_tag": ""})").dump());
    EXPECT_TRUE(seq["device_id"].is_null());
    EXPECT_EQ(seq["watch_tags"], Json::array());
    EXPECT_EQ(seq["step_overrides"], OVERRIDES());
    // The row is also spelled out, since a change inside OVERRIDES() would move both sides of the
    // comparison above together. Stop leads to step 0, which is Idle.
    EXPECT_EQ(seq["step_overrides"][1].dump(),
              R"({"trigger":[{"tag1":"HMI_CMD.Stop","opr":"=","tag2":"1"}],"destination_step":0,"mode":"continuous"})");
    EXPECT_TRUE(seq["linked_routine_id"].is_null());
    EXPECT_EQ(seq["auto_sync"], true);

    // The six settings and report tags of a step share this description. They are retentive and
    // start from a number, whereas the step flag and the three sequence tags are live state: not
    // retentive and without an initial value.
    const std::string d = "Fill step 10 Open";
    const std::vector<SeqTagRow> expected = {
        {"Fill_Settings_Min.Open", "REAL", d, true, 0},
        {"Fill_Settings_Max.Open", "REAL", d, true, 0},
        {"Fill_Report_Values.Open", "REAL", d, true, 0},
        {"Fill_Report_Status.Open", "DINT", d, true, 0},
        {"Fill_Settings_Time.Open", "DINT", d, true, 2},
        {"Fill_Settings_Time_Max.Open", "DINT", d, true, 0},
        {"Fill_STEP.Open", "BOOL", "TRUE while step 10 'Open' is active", false, std::nullopt},
        {"Fill.Step", "DINT", "Active step number", false, std::nullopt},
        {"Fill.Desc", "STRING", "Active step description", false, std::nullopt},
        {"Fill.Alarm_ID", "DINT", "Step number of the last timeout", false, std::nullopt},
    };
    EXPECT_EQ(b.tags, expected);
    // A missing initial value must appear as null in the record; the key is not dropped.
    EXPECT_EQ(b.tags[6].to_json().dump(),
              R"({"name":"Fill_STEP.Open","data_type":"BOOL","description":"TRUE while step 10 'Open' is active",)"
              R"("retentive":false,"initial_value":null})");
    EXPECT_TRUE(b.todo.empty());
    EXPECT_TRUE(b.created.empty());
    // Blank texts count for nothing, even though the step still gets its transition to 9999.
    EXPECT_EQ(b.counts.dump(), R"({"start":0,"transitions":0,"actions":0})");
    EXPECT_FALSE(b.has_timeouts);

    const auto tags = brief_test::project_tags(b);
    for (const Json& rec : tags.list.tags()) EXPECT_TRUE(rec["retentive"].is_boolean()) << rec.dump();
    // The tag list holds initial values as text, so the number 2 of Fill_Settings_Time.Open, the
    // fifth tag, reads back as "2".
    EXPECT_EQ(tags.list.tags()[4]["initial_value"], "2");
    expect_compiles(b);
}

// Rows with a blank or missing name are dropped before the steps are numbered. "Second" is the
// third row of the table but becomes step 20, and "First" leads straight to it.
TEST(BriefSequences, StepTableNumbersAndLayout) {
    const SeqBuild b = build(sequence_item("Three", Json::array({step("First"), step("  "), step("Second"),
                                                                   Json{{"actions", "Pump_Run"}}, step("Third")})));
    const Json& steps = b.sequence["steps"];
    ASSERT_EQ(steps.size(), 3u);
    // Step i (from 0) has number 10 * (i + 1) and canvas_y 40 + 130 * i, so the third is step 30
    // at 300. Each step leads to the next one's number and the last to 9999.
    const std::int64_t numbers[] = {10, 20, 30}, targets[] = {20, 30, 9999}, ys[] = {40, 170, 300};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(steps[i]["step_number"], numbers[i]);
        EXPECT_EQ(steps[i]["transitions"][0]["target_step"], targets[i]);
        EXPECT_EQ(steps[i]["canvas_x"], 300);
        EXPECT_EQ(steps[i]["canvas_y"], ys[i]);
    }
    EXPECT_EQ(steps[1]["name"], "Second");
    // The nameless row is dropped without a to-do line even though it lists an action.
    EXPECT_TRUE(b.todo.empty());
    // Six settings tags and a flag per step, then the three sequence tags.
    ASSERT_EQ(b.tags.size(), 3u * 7 + 3);
    // With seven tags per step, the second step's flag follows its six settings tags at 7 + 6 =
    // 13, and the first sequence tag comes after three full steps at 3 * 7 = 21.
    EXPECT_EQ(b.tags[13].name, "Three_STEP.Second");
    EXPECT_EQ(b.tags[21].name, "Three.Step");
    expect_compiles(b);
}

TEST(BriefSequences, NoStepsGivesIdle) {
    const std::string todo =
        "Sequence Empty: the brief has no steps -- one 'Idle' step created; add the steps in the Sequence Designer.";
    // Four ways to have no usable step: no steps key, an empty list, and rows whose names are
    // empty, null or only white space. The null entry stands for the missing key, which the next
    // lines leave out of the item.
    for (const Json& steps : {Json(), Json::array(), Json::array({step(""), Json{{"name", nullptr}}, step(" \t")})}) {
        Json item{{"name", "Empty"}};
        if (!steps.is_null()) item["steps"] = steps;
        const SeqBuild b = build(item);
        ASSERT_EQ(b.sequence["steps"].size(), 1u) << steps.dump();
        const Json& s = b.sequence["steps"][0];
        EXPECT_EQ(s["name"], "Idle");
        EXPECT_EQ(s["description"], "Idle");
        EXPECT_EQ(s["step_number"], 10);
        EXPECT_EQ(s["transitions"][0].dump(), R"({"terms":[],"target_step":9999})");
        EXPECT_TRUE(s["timeout_next_step"].is_null());
        EXPECT_EQ(b.todo, std::vector<std::string>{todo});
        // One step's seven tags and the three sequence tags: the created Idle step is built like a
        // step from the brief.
        ASSERT_EQ(b.tags.size(), 10u);
        EXPECT_EQ(b.tags[6].name, "Empty_STEP.Idle");
        expect_compiles(b);
    }
}

// The first step's target for an on_timeout text, in sequences of n steps with timeout_s 5.
TEST(BriefSequences, TimeoutTargets) {
    // A number after "step" is first taken as a position in the table, then as a step number. With
    // 9 steps, "step 10" has no tenth row and so means step number 10, the first; with 12 steps it
    // is the tenth row, number 100. A found step wins over a stop word: "Alarm + stop / go to step
    // 5" gives 50 with five steps, but 0 with three, where no step 5 exists. A number too large
    // for an integer gives no target instead of an error.
    const struct {
        std::size_t steps;
        const char* on_timeout;
        Json target;
    } cases[] = {
        {3, "go to step 2", 20},
        {3, "Step #3", 30},
        {3, "step3", 30},
        {3, "STEP   # 1", 10},
        {3, "step 20", 20},
        {3, "step 4", nullptr},
        {3, "step 0", nullptr},
        {3, "step 99999999999999999999999", nullptr},
        {3, "", 0},
        {3, "Alarm + stop / go to step 5", 0},
        {3, "retry", nullptr},
        {3, "stopped", 0},  // inside a longer word
        {3, "restep 2", nullptr},  // no word boundary before "step"
        {3, "p2", 20},  // by step name
        {5, "Alarm + stop / go to step 5", 50},
        {9, "step 10", 10},
        {12, "step 10", 100},
    };
    for (const auto& c : cases) {
        Json steps = Json::array();
        for (std::size_t i = 0; i < c.steps; ++i) {
            const std::string name = "P" + std::to_string(i + 1);
            // Only the first step carries the text under test. The names P1, P2 and so on let "p2"
            // match by name, without regard to case.
            steps.push_back(step(name.c_str(), "", "", Json(), 5, i == 0 ? c.on_timeout : ""));
        }
        const SeqBuild b = build(sequence_item("T", steps));
        const Json& first = b.sequence["steps"][0];
        EXPECT_EQ(first["timeout_next_step"], c.target) << c.steps << " steps: " << c.on_timeout;
        EXPECT_TRUE(b.has_timeouts);  // every step has a timeout and the blank ones go to Idle
        // A null target is paired with exactly one to-do line that quotes the brief's text; a
        // resolved target leaves none.
        const std::string note = "Sequence T step 10 'P1': finish in the Sequence Designer -- brief: on timeout: " +
                                 std::string(c.on_timeout);
        EXPECT_EQ(b.todo, c.target.is_null() ? std::vector<std::string>{note} : std::vector<std::string>{})
            << c.on_timeout;
    }
}

// The acceptance case: three steps with timeout_s 5.
TEST(BriefSequences, TimeoutTargetsOfThreeSteps) {
    const SeqBuild b = build(sequence_item("Press", Json::array({step("Down", "", "", Json(), 5, "go to step 2"),
                                                                  step("Hold", "", "", Json(), 5, "Step #3"),
                                                                  step("Up", "", "", Json(), 5, "retry")})));
    const Json& steps = b.sequence["steps"];
    EXPECT_EQ(steps[0]["timeout_next_step"], 20);
    EXPECT_EQ(steps[1]["timeout_next_step"], 30);
    EXPECT_TRUE(steps[2]["timeout_next_step"].is_null());
    // The unresolved text does not stop the build: the step keeps its 5 s timeout with a null
    // target, and the person finishing the sequence gets this line.
    EXPECT_EQ(b.todo, std::vector<std::string>{
                          "Sequence Press step 30 'Up': finish in the Sequence Designer -- brief: on timeout: retry"});
    EXPECT_EQ(steps[0]["timeout_tag"], "Press_Settings_Time_Max.Down");
    EXPECT_EQ(b.tags[5].name, "Press_Settings_Time_Max.Down");
    // Index 5 is the first step's Settings_Time_Max tag, the last of its settings tags before the
    // flag at 6. It starts at the brief's whole 5 seconds.
    EXPECT_EQ(b.tags[5].initial, 5);
    EXPECT_TRUE(b.has_timeouts);
    expect_compiles(b);
}

// Without a timeout, a blank text means no target, not Idle as it does when a timeout is set. A
// text that is present is still resolved or noted, but a target alone does not set has_timeouts.
TEST(BriefSequences, TimeoutTextsWithoutTimeout) {
    const struct {
        const char* on_timeout;
        Json target;
        bool note;
    } cases[] = {{"", nullptr, false}, {"Abort", nullptr, true}, {"go to step 2", 20, false}, {"open valve", 20, false}};
    for (const auto& c : cases) {
        // The second and third steps differ only in case, so "open valve" matches both; the first
        // match, step 20, is taken.
        const SeqBuild b = build(sequence_item(
            "T", Json::array({step("Start", "", "", Json(), 0, c.on_timeout), step("Open Valve"), step("open valve")})));
        EXPECT_EQ(b.sequence["steps"][0]["timeout_next_step"], c.target) << c.on_timeout;
        EXPECT_EQ(b.sequence["steps"][0]["timeout_secs"], 0.0);
        EXPECT_EQ(b.todo.size(), c.note ? 1u : 0u) << c.on_timeout;
        EXPECT_FALSE(b.has_timeouts) << c.on_timeout;
    }
}

// Whole positive seconds are read from a Settings tag, fractional ones stay fixed in the step with
// a blank tag name. Numbers written as text count as numbers. 2147483647 is the largest value a
// DINT holds and must still pass.
TEST(BriefSequences, DelaysAndTimeouts) {
    const SeqBuild b = build(sequence_item(
        "Dwell", Json::array({step("Half", "", "", 2.5, "7"), step("Text", "", "", "3", 1.25), step("None", "", "", 0, ""),
                              step("Big", "", "", 2147483647, -3)})));
    const Json& steps = b.sequence["steps"];
    EXPECT_EQ(steps[0]["time_secs"], 2.5);
    EXPECT_EQ(steps[0]["time_tag"], "");
    // The text form shows that "7" was stored as a floating value; a plain comparison would accept
    // the integer 7 too.
    EXPECT_EQ(steps[0]["timeout_secs"].dump(), "7.0");
    EXPECT_EQ(steps[0]["timeout_tag"], "Dwell_Settings_Time_Max.Half");
    EXPECT_EQ(steps[1]["time_secs"].dump(), "3.0");
    EXPECT_EQ(steps[1]["time_tag"], "Dwell_Settings_Time.Text");
    EXPECT_EQ(steps[1]["timeout_tag"], "");
    EXPECT_EQ(steps[2]["time_tag"], "");
    EXPECT_EQ(steps[2]["time_secs"].dump(), "0.0");
    EXPECT_EQ(steps[3]["time_tag"], "Dwell_Settings_Time.Big");
    // Initial values: the time and timeout tags of each step hold their whole seconds.
    auto init = [&](const std::string& name) {
        for (const auto& row : b.tags)
            if (row.name == name) return row.initial;
        // A value none of these tags has, so a misspelt or missing tag fails the check and cannot
        // be mistaken for a tag without an initial value.
        return std::optional<std::int64_t>(-999);
    };
    // A fractional delay is neither rounded nor cut: 2.5 leaves the tag at 0, not 2 or 3, because
    // the step does not use that tag.
    EXPECT_EQ(init("Dwell_Settings_Time.Half"), 0);
    EXPECT_EQ(init("Dwell_Settings_Time_Max.Half"), 7);
    EXPECT_EQ(init("Dwell_Settings_Time.Text"), 3);
    EXPECT_EQ(init("Dwell_Settings_Time_Max.Text"), 0);
    EXPECT_EQ(init("Dwell_Settings_Time.Big"), 2147483647);
    // A negative timeout is within the DINT range, so it is not refused and reaches the tag
    // unchanged, though the step itself gets no timeout from this test's other expectations.
    EXPECT_EQ(init("Dwell_Settings_Time_Max.Big"), -3);
    const std::string tail = ": fractional delay/timeout kept fixed in the step (the Settings tags hold whole seconds)";
    // One line per step with a fraction in either value: step 10 for its delay of 2.5, step 20 for
    // its timeout of 1.25. The whole delay of step 20 still uses its tag.
    EXPECT_EQ(b.created, (std::vector<std::string>{"Dwell step 10" + tail, "Dwell step 20" + tail}));
}

TEST(BriefSequences, DelaysThatAreNoNumberAreRefused) {
    // Beside texts that are no number, this covers values that parse but do not fit: infinity,
    // NaN, 1e30 as number and as text, and the integers one past each end of the DINT range.
    // 18446744073709551615 is the largest unsigned 64-bit value and would turn into -1 if it were
    // cast to a signed type before the range check.
    const Json bad[] = {"abc", "inf", "-Infinity", "nan", std::numeric_limits<double>::infinity(),
                        std::nan(""), 1e30, "1e30", 2147483648LL, -2147483649LL, 18446744073709551615ULL,
                        Json::array({1}), Json{{"s", 1}}};
    for (const Json& v : bad)
        for (const char* key : {"time_s", "timeout_s"}) {
            // The bad step comes second, so a good step before it must not let the build through.
            Json s = step("Open");
            s[key] = v;
            EXPECT_THROW(build(sequence_item("Bad", Json::array({step("Fine"), s}))), BriefValueError)
                << key << " " << v.dump();
        }
    Json s = step("Open");
    s["time_s"] = "abc";
    try {
        build(sequence_item("Bad", Json::array({s})));
        ADD_FAILURE() << "no error";
    } catch (const BriefValueError& e) {
        // The message names the sequence, the step and the key, so the bad cell can be found in
        // the brief.
        EXPECT_STREQ(e.what(), "Sequence Bad step 10 'Open': time_s could not convert string to float: 'abc'");
    }
    // Empty values read as 0, as does a blank text.
    for (const Json& empty : {Json(), Json(""), Json("  "), Json(0), Json(false)}) {
        // Assigned directly because step() leaves a null out, and here the key must be present
        // with a null value.
        s["time_s"] = empty;
        EXPECT_EQ(build(sequence_item("Ok", Json::array({s}))).sequence["steps"][0]["time_secs"], 0.0) << empty.dump();
    }
}

TEST(BriefSequences, OutputActions) {
    const SeqBuild b = build(sequence_item(
        "Act", Json::array({step("Run", "Pump_Run; Clamp_Close on; Pump_Run; Clamp_Open off; Speed_SP := 50; L := 2"),
                            step("Bad", "Pump_Run := 1, Clamp_Open := A"), step("Sep", " ;, ;\n")})));
    const Json& steps = b.sequence["steps"];
    // A bare output name and "on" both request the output, and a repeated name is kept twice.
    // "Clamp_Open off" adds neither a request nor a to-do line: an output is on only while a step
    // requests it.
    EXPECT_EQ(steps[0]["seq_outputs"], Json::array({"Pump_Run", "Clamp_Close", "Pump_Run"}));
    // Assignments to values become rows run on entry to the step, with the brief's short name
    // resolved to its full tag.
    EXPECT_EQ(steps[0]["on_activate"].dump(), Json::parse(R"([{"tag1": "OUTPUTS_ANALOG.Speed_SP", "opr": "=",
        "tag2": "50"}, {"tag1": "L", "opr": "=", "tag2": "2"}])").dump());
    EXPECT_EQ(steps[1]["on_activate"], Json::array());
    EXPECT_EQ(steps[1]["seq_outputs"], Json::array());
    // Assigning to a digital output is not built, not even with := 1, since the output follows the
    // step's request. Both refused assignments share the step's one line.
    EXPECT_EQ(b.todo, std::vector<std::string>{
                          "Sequence Act step 20 'Bad': finish in the Sequence Designer -- brief: do: OUTPUTS.Pump_Run := 1 "
                          "(a digital output follows its step; set SEQ_OUT.Pump_Run by hand); do: OUTPUTS.Clamp_Open := "
                          "INPUTS.A (a digital output follows its step; set SEQ_OUT.Clamp_Open by hand)"});
    EXPECT_EQ(steps[2]["on_activate"], Json::array());
    EXPECT_EQ(b.counts["actions"], 2);  // the separators-only text is no action list
    expect_compiles(b);
}

// Texts that cannot be read are gathered per step in a fixed order: next when, do, on timeout.
TEST(BriefSequences, UnbuildableTextsBecomeOneTodoPerStep) {
    const SeqBuild b = build(sequence_item(
        "Odd", Json::array({step("Wait", "Foo bar", "part is there", Json(), 3, "retry"), step("Next", "", "A AND B")})));
    const Json& first = b.sequence["steps"][0];
    // An unreadable condition leaves the target null. Going on to step 20, as a blank text does,
    // would skip a wait the brief asked for.
    EXPECT_EQ(first["transitions"].dump(), R"([{"terms":[],"target_step":null},{"terms":[],"target_step":null}])");
    EXPECT_EQ(b.todo, std::vector<std::string>{
                          "Sequence Odd step 10 'Wait': finish in the Sequence Designer -- brief: next when: part is "
                          "there (plain text -- not a known tag: part, is, there); do: Foo bar (plain text -- not a "
                          "known tag: Foo, bar); on timeout: retry"});
    // An AND of plain tags becomes one term each; the join stands on the second term and links it
    // to the one before.
    EXPECT_EQ(b.sequence["steps"][1]["transitions"][0].dump(),
              Json::parse(R"({"terms": [{"tag1": "INPUTS.A", "opr": "=", "tag2": "1"},
                  {"join": "AND", "tag1": "INPUTS.B", "opr": "=", "tag2": "1"}], "target_step": 9999})").dump());
    EXPECT_EQ(b.counts.dump(), R"({"start":0,"transitions":1,"actions":0})");
    // Null targets must not keep the routine from compiling, so an unfinished sequence can still
    // be loaded.
    expect_compiles(b);
}

TEST(BriefSequences, StartConditions) {
    // The rows used when the start text is blank or cannot be read. A null rows entry in the table
    // below stands for these.
    const Json fallback = Json::parse(R"([{"tag1": "STATUS.Auto_Mode", "opr": "=", "tag2": "1"},
        {"join": "AND", "tag1": "HMI_CMD.Start", "opr": "=", "tag2": "1"},
        {"join": "AND", "tag1": "STATUS.Ready", "opr": "=", "tag2": "1"}])");
    const auto ready = parse_condition("C AND NOT A", brief_test::language_context());
    // A readable text replaces Start and Ready but keeps Auto_Mode in front, without repeating it
    // if the text names it already. Plain AND terms become single rows; a text with OR stays whole
    // in one raw row. A blank text falls back silently, an unreadable one with a to-do line, and
    // only a readable one is counted.
    const struct {
        const char* start;
        bool with_ready;
        const char* rows;
        int counted;
        const char* todo;
    } cases[] = {
        {"", false, nullptr, 0, nullptr},
        {"", true,
         R"([{"tag1":"STATUS.Auto_Mode","opr":"=","tag2":"1"},{"join":"AND","tag1":"HMI_CMD.Start","opr":"=","tag2":"1"},)"
         R"({"join":"AND","raw_st":"INPUTS.C AND NOT INPUTS.A"}])",
         0, nullptr},
        {"A AND NOT B", false,
         R"([{"tag1":"STATUS.Auto_Mode","opr":"=","tag2":"1"},{"join":"AND","tag1":"INPUTS.A","opr":"=","tag2":"1"},)"
         R"({"join":"AND","tag1":"INPUTS.B","opr":"=","tag2":"0"}])",
         1, nullptr},
        {"A AND B OR C", false,
         R"([{"tag1":"STATUS.Auto_Mode","opr":"=","tag2":"1"},{"join":"AND","raw_st":"INPUTS.A AND INPUTS.B OR INPUTS.C"}])",
         1, nullptr},
        {"STATUS.Auto_Mode AND A", false,
         R"([{"tag1":"STATUS.Auto_Mode","opr":"=","tag2":"1"},{"join":"AND","tag1":"INPUTS.A","opr":"=","tag2":"1"}])", 1,
         nullptr},
        // Ready inside an OR stays a raw row; a plain Ready row takes the expression.
        {"A OR STATUS.Ready", true,
         R"([{"tag1":"STATUS.Auto_Mode","opr":"=","tag2":"1"},{"join":"AND","raw_st":"INPUTS.A OR STATUS.Ready"}])", 1,
         nullptr},
        {"STATUS.Ready AND A", true,
         R"([{"tag1":"STATUS.Auto_Mode","opr":"=","tag2":"1"},{"join":"AND","raw_st":"INPUTS.C AND NOT INPUTS.A"},)"
         R"({"join":"AND","tag1":"INPUTS.A","opr":"=","tag2":"1"}])",
         1, nullptr},
        {"press the green start button", false, nullptr, 0,
         "Sequence S: start condition 'press the green start button' is not written with tag names (plain text -- not a "
         "known tag: press, the, green, start) -- AUTO mode AND Start AND STATUS.Ready used; adjust in the Sequence "
         "Designer."},
        {"A AND", false, nullptr, 0,
         "Sequence S: start condition 'A AND' is not written with tag names (the condition ends too early) -- AUTO mode "
         "AND Start AND STATUS.Ready used; adjust in the Sequence Designer."},
    };
    for (const auto& c : cases) {
        const SeqBuild b = build(sequence_item("S", Json::array({step("Go")}), c.start), 1,
                                 c.with_ready ? ready : std::nullopt);
        EXPECT_EQ(b.sequence["start_condition"].dump(), c.rows ? Json::parse(c.rows).dump() : fallback.dump()) << c.start;
        EXPECT_EQ(b.counts["start"], c.counted) << c.start;
        EXPECT_EQ(b.todo, c.todo ? std::vector<std::string>{c.todo} : std::vector<std::string>{}) << c.start;
        // Compiling each case also checks that the raw rows are valid structured text next to the
        // ordinary ones.
        expect_compiles(b);
    }
}

TEST(BriefSequences, WhyAndInlineReady) {
    const auto& ctx = brief_test::language_context();
    EXPECT_EQ(why(nullptr), "");
    EXPECT_EQ(why(parse_condition("A", ctx)), "");
    // Five unknown words go in and four come out: the list is cut to keep the to-do line short.
    EXPECT_EQ(why(parse_condition("foo bar baz qux quux", ctx)), " (plain text -- not a known tag: foo, bar, baz, qux)");
    EXPECT_EQ(why(parse_condition("L", ctx)), " (L is a INT value: compare it, e.g. L > 0)");
    Result bare;  // not ok, with nothing to say
    EXPECT_EQ(why(&bare), "");

    // Only a row that compares Ready with 1 takes the expression, and it keeps its join. A test
    // for 0, a row without a second operand and raw text that mentions Ready pass unchanged.
    const Json rows = Json::parse(R"([{"tag1": "STATUS.Ready", "opr": "=", "tag2": "1"},
        {"join": "OR", "tag1": "STATUS.Ready", "opr": "=", "tag2": "1"},
        {"join": "AND", "tag1": "STATUS.Ready", "opr": "=", "tag2": "0"},
        {"join": "AND", "tag1": "STATUS.Ready", "opr": "="},
        {"raw_st": "STATUS.Ready OR A"}])");
    const auto rdy = parse_condition("A AND B", ctx);
    EXPECT_EQ(inline_ready(rows, rdy).dump(),
              Json::parse(R"([{"raw_st": "INPUTS.A AND INPUTS.B"}, {"join": "OR", "raw_st": "INPUTS.A AND INPUTS.B"},
        {"join": "AND", "tag1": "STATUS.Ready", "opr": "=", "tag2": "0"},
        {"join": "AND", "tag1": "STATUS.Ready", "opr": "="}, {"raw_st": "STATUS.Ready OR A"}])").dump());
    EXPECT_EQ(inline_ready(rows, std::nullopt), rows);
    // An expression that could not be parsed is treated like none, so Ready stays a tag in the
    // condition.
    EXPECT_EQ(inline_ready(rows, parse_condition("Foo", ctx)), rows);
}

// Steps whose names give one step name get the generator's "_2" form, so their tags are distinct
// and the routine binds each step variable to a tag the build creates.
TEST(BriefSequences, StepsOfTheSameNameGetDistinctTags) {
    // "fill" collides with "Fill" and becomes Fill_2. "Fill 2" would give that same name, which is
    // now taken, so it becomes Fill_2_2; the suffix must be checked against names already made,
    // not only against the brief's.
    const SeqBuild b = build(sequence_item(
        "Tank", Json::array({step("Fill", "", "", 2), step("fill", "", "", 3, 4, "FILL"), step("Fill 2")})));
    const Json& steps = b.sequence["steps"];
    EXPECT_EQ(steps[0]["name"], "Fill");
    EXPECT_EQ(steps[1]["name"], "Fill_2");
    // The description keeps the brief's own spelling, so the operator text is not changed by the
    // renaming.
    EXPECT_EQ(steps[1]["description"], "fill");
    EXPECT_EQ(steps[2]["name"], "Fill_2_2");
    EXPECT_EQ(steps[1]["timeout_next_step"], 10);  // by name, the first of that name
    EXPECT_EQ(steps[1]["time_tag"], "Tank_Settings_Time.Fill_2");
    std::set<std::string> names;
    for (const auto& row : b.tags) EXPECT_TRUE(names.insert(row.name).second) << row.name;
    const auto tags = brief_test::project_tags(b);  // refuses a duplicate

    const auto gen = sequence_routine(b.sequence, brief_test::known_tags(tags));
    // Each step flag has to be the target of some binding. Were two steps to share a name, one of
    // these flags would have none.
    for (const char* flag : {"Tank_STEP.Fill", "Tank_STEP.Fill_2", "Tank_STEP.Fill_2_2"}) {
        bool bound = false;
        for (const auto& [local, tag] : gen.var_bindings.items()) bound = bound || tag == flag;
        EXPECT_TRUE(bound) << flag << "\n" << gen.var_bindings.dump();
    }
    // The reverse check: a bound tag of this sequence has to be one the build created. Bindings to
    // other tags, such as the HMI commands, come from the context and are passed over.
    for (const auto& [local, tag] : gen.var_bindings.items())
        if (tag.get<std::string>().rfind("Tank", 0) == 0) {
            EXPECT_TRUE(names.count(tag.get<std::string>())) << tag;
        }
    expect_compiles(b);
}

// A wrong JSON shape raises BriefTypeError, unlike an unusable delay, which raises
// BriefValueError. The cases are an item that is no object, a step row that is no object, steps
// that are no list, and a timeout text that is a number.
TEST(BriefSequences, BadShapesAreRefused) {
    EXPECT_THROW(build(Json::array()), BriefTypeError);
    EXPECT_THROW(build(Json{{"name", "X"}, {"steps", Json::array({"just text"})}}), BriefTypeError);
    EXPECT_THROW(build(Json{{"name", "X"}, {"steps", "one step"}}), BriefTypeError);
    Json s = step("A");
    s["on_timeout"] = 5;
    EXPECT_THROW(build(sequence_item("X", Json::array({s}))), BriefTypeError);
}

}  // namespace
