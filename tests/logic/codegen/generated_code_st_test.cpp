// Seeded random but legal models through every ST generator: whatever a generator writes must
// parse, load in the logic engine and scan without a fault; a model it cannot express must be
// refused with a message, never written as broken text.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/py_text.h"
#include "logic/codegen/analog_scale_codegen.h"
#include "logic/codegen/auto_alarm_codegen.h"
#include "logic/codegen/generated_routine.h"
#include "logic/codegen/io_mapping_codegen.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/generated_code_support.h"
#include "logic/logic_test_support.h"
#include "logic/st/logic_engine.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_literals.h"
#include "logic/st/st_parser.h"
#include "logic/st/stdlib_clock.h"

namespace {

using namespace velquor;
using velquor::test::ModelRng;
using Names = std::vector<std::string>;

// Handed to test::generated_model_count, whose result is the number of models each test draws.
constexpr std::size_t MODELS = 300;

// The pool's tags that hold numbers; every other one is BOOL.
const std::set<std::string>& numeric_tags() {
    // A std::set iterates in sorted order, so number_tags() lists these names in the same order on
    // each run and a given seed picks the same tags again.
    static const std::set<std::string> names{"Level", "Speed", "Tank.Level", "CV", "PV",
                                             "Pressure_Setpoint_For_The_Second_Stage_Pump"};
    return names;
}
// Whatever numeric_tags() does not list ends up here. A pool name that holds a number must be
// added to that set, or it is drawn as a BOOL, typed BOOL by pool_types() and started at true by
// expect_runs().
const Names& bool_tags() {
    static const Names names = [] {
        Names out;
        for (const auto& n : test::odd_tag_names())
            if (!numeric_tags().contains(n)) out.push_back(n);
        return out;
    }();
    return names;
}
const Names& number_tags() {
    static const Names names(numeric_tags().begin(), numeric_tags().end());
    return names;
}
// Knows just REAL and BOOL. A test that needs another type sets it on its own copy, as the alarm
// test does with a DINT and the sequence text test with a STRING.
seqgen::KnownTags pool_types() {
    seqgen::KnownTags known;
    for (const auto& n : test::odd_tag_names()) known.set(n, numeric_tags().contains(n) ? "REAL" : "BOOL");
    return known;
}

// Free-form conditions over plain tags, with comments of both kinds and a trailing line comment.
const Names RAW_CONDITIONS{"Start AND NOT Stop",  "Level > 80.0 // high",  "(* note *) Motor_Run",
                           "Speed >= 10.5",       "Start OR Valve_2 // either", "NOT Tank.Run",
                           "Level < Speed + 1.0", "TRUE"};
// Each text can break generated code in its own way when copied into a comment: a line break ends
// a line comment, "ends *)" closes a block comment early and "(* opens" starts a nested one. The
// models use them as names, comments, descriptions, messages and device names.
const Names ODD_TEXTS{"", "plain", "two\nlines", "ends *)", "(* opens", "// slashes", "T\xc3\xbcr \"q\" 'x'"};

// Parses, loads as the main routine with its bindings, and scans twice without a fault; the
// failure shows the text.
void expect_runs(const std::string& source, const Json& bindings, const std::string& what) {
    // Adds the dumped model to each failure reported below, next to the source text that the
    // assertions print themselves.
    SCOPED_TRACE(what);
    // Parsing comes first and on its own, so that broken text is reported as a ParseError with the
    // source, and the engine is not asked to load it.
    try {
        logic::parse_routine(source);
    } catch (const logic::ParseError& e) {
        ADD_FAILURE() << "ParseError: " << e.what() << "\n" << source;
        return;
    }
    logic::VirtualClock clock;
    logic::LogicEngine engine;
    // An empty message list means the load succeeded. The ASSERT leaves just this function, which
    // is why run_models() looks for fatal failures after each model.
    const auto messages = engine.load(Json::array({logic::testing::routine("Main", source, true, bindings)}), Json::array());
    ASSERT_TRUE(messages.empty()) << messages.front() << "\n" << source;
    std::map<std::string, Json> values;
    // Every pool tag starts with a value: 1.5 for numbers, true for the rest. Tags outside the
    // pool are absent until the routine writes them.
    for (const auto& n : test::odd_tag_names()) values[n] = numeric_tags().contains(n) ? Json(1.5) : Json(true);
    // The second scan runs on the tag values and block states the first one left, so code that
    // fails after its first pass shows up too.
    for (int scan = 0; scan < 2; ++scan) {
        clock.advance_us(50'000);
        // An unknown tag reads as null. The count() test comes before values[tag] because
        // operator[] would insert an entry for a tag that was merely read.
        engine.tick([&](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                    [&](const std::string& tag, const Json& value) { values[tag] = value; });
        // Checked inside the loop so that a fault of the first scan is reported even if the second
        // scan runs clear.
        ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front() << "\n" << source;
    }
}

// Runs the seeded models through `one`, which returns false when the generator refused the model
// (a failure of its own unless the model may be refused); most models must make a routine.
void run_models(std::uint64_t seed_fallback, const std::function<bool(ModelRng&, std::size_t)>& one) {
    const std::uint64_t seed = test::generated_seed(seed_fallback);
    const std::size_t count = test::generated_model_count(MODELS);
    // One generator serves the whole run, so model i depends on all draws made before it. To see a
    // failing model again, run the same seed from model 0; an extra draw anywhere in a builder
    // changes the models that follow.
    ModelRng rng(seed);
    std::size_t made = 0;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", model " + std::to_string(i));
        if (one(rng, i)) ++made;
        // A fatal failure inside `one` only ends the function it occurred in. Stopping here keeps
        // one broken generator from reporting every later model, and it also skips the count check
        // below.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Written as a product to avoid rounding: of 300 models at least 150 must be made, of 5 at
    // least 3. This keeps a generator that refuses nearly everything from passing.
    EXPECT_GE(made * 2, count) << "most legal models must make a routine";
}

// ---- Ladder ---------------------------------------------------------------------------------

const Names TIMER_NAMES{"T1", "Delay 2", "T\xc3\xa4ger", "Dwell(*s*)", "Delay_Before_Restarting_The_Main_Feed_Pump"};
// The timer, counter and edge pools share no name, so one instance name never stands for two kinds
// of block. The pools are short on purpose of reuse: the same name often comes up several times in
// one routine.
const Names COUNTER_NAMES{"C1", "Parts Count", "Z\xc3\xa4hler", "Count_Of_Bottles_Filled_On_The_Second_Line"};
const Names EDGE_NAMES{"Edge1", "Start Pulse", "Fl\xc3\xbcgel", "Edge_Of_The_Photo_Eye_At_The_Infeed_Belt_2"};
// Equality and inequality come in two spellings each. Whichever one the model holds, the routine
// written from it has to parse.
const Names OPERATORS{"=", "==", "<>", "!=", "<", ">", "<=", ">="};

// Draws one legal ladder routine. The members remember which instance names were used and with
// which block type, so a builder serves a single routine; reusing it would let conditions refer to
// timers of an earlier one. The generator is held by reference and must outlive the builder.
class LadderBuilder {
public:
    explicit LadderBuilder(ModelRng& rng) : _rng(rng) {}

    Json routine() {
        Json rungs = Json::array();
        const std::size_t count = 1 + _rng.below(5);
        for (std::size_t i = 0; i < count; ++i) {
            // outputs() runs before the condition is drawn, so the condition may read a timer that
            // this same rung drives. It can never name a timer that no rung has.
            Json rung{{"comment", _rng.pick(ODD_TEXTS)}, {"outputs", outputs()}};
            // About 15 of 100 rungs have no condition key at all, which the ladder generator must
            // accept.
            if (_rng.chance(85)) rung["condition"] = condition(0);
            rungs.push_back(std::move(rung));
        }
        return {{"name", _rng.pick(ODD_TEXTS)}, {"rungs", std::move(rungs)}};
    }

private:
    Json condition(int depth) {
        // Values 4 to 6 all land in the default case and make a group. From depth 3 on just 0 to 3
        // can be drawn, which are leaves, so the recursion ends: a condition started at depth 0
        // nests at most three groups.
        switch (_rng.below(depth < 3 ? 7 : 4)) {
            // Draws inside braces are evaluated from left to right by the language, so a seed
            // gives the same model with any compiler. Draws moved into the arguments of one
            // function call would lose that order.
            case 0: return {{"type", "contact"}, {"op", _rng.chance(50) ? "XIC" : "XIO"}, {"tag", _rng.pick(bool_tags())}};
            case 1: {
                const std::string name = _rng.pick(EDGE_NAMES);
                // emplace keeps the first entry for a name. If Edge1 was first drawn as OSR, a
                // later OSF for it is dropped and the contact is written as OSR again, so one
                // instance never has two edge kinds.
                const std::string op = _edge_ops.emplace(name, _rng.chance(50) ? "OSR" : "OSF").first->second;
                _edges.insert(name);
                return {{"type", "contact"},
                        {"op", op},
                        {"tag", _rng.pick(bool_tags())},
                        {"instance", name}};
            }
            case 2: {
                // The right side is another numeric tag or a number from 0 to 99 given as text,
                // the two forms a compare contact may hold.
                Json tag2 = _rng.chance(50) ? Json(_rng.pick(number_tags())) : Json(std::to_string(_rng.below(100)));
                return {{"type", "compare"}, {"tag1", _rng.pick(number_tags())}, {"opr", _rng.pick(OPERATORS)}, {"tag2", tag2}};
            }
            case 3:
                // Without a timer so far there is no bit to read, and the case falls through to
                // raw text. begin() gives the first name in sorted order, not a random one.
                if (!_timers.empty() && _rng.chance(50))
                    return {{"type", "fb_bit"}, {"instance", *_timers.begin()}, {"field", "Q"}};
                return {{"type", "raw"}, {"text", _rng.pick(RAW_CONDITIONS)}};
            default: {
                Json items = Json::array();
                // A group holds one to three items; a series or parallel of a single item counts
                // as legal.
                for (std::size_t i = 0, n = 1 + _rng.below(3); i < n; ++i) items.push_back(condition(depth + 1));
                return {{"type", _rng.chance(50) ? "series" : "parallel"}, {"items", std::move(items)}};
            }
        }
    }

    Json outputs() {
        Json out = Json::array();
        for (std::size_t i = 0, n = 1 + _rng.below(3); i < n; ++i) {
            // Cases 0 and 1 share the coil, so coils make up two fifths of the outputs and the
            // other three kinds one fifth each.
            switch (_rng.below(5)) {
                case 0:
                case 1:
                    out.push_back({{"type", "coil"},
                                   {"op", _rng.pick(Names{"OTE", "OTL", "OTU"})},
                                   {"tag", _rng.pick(bool_tags())}});
                    break;
                case 2: {
                    const std::string name = _rng.pick(TIMER_NAMES);
                    // Records the name for condition(), which may from now on read the timer's Q
                    // bit.
                    _timers.insert(name);
                    // The block type follows the same rule as the edges: the first of TON, TOF or
                    // TP drawn for a name stays with it for the whole routine.
                    out.push_back({{"type", "timer"},
                                   {"fb_type", _timer_types.emplace(name, _rng.pick(Names{"TON", "TOF", "TP"})).first->second},
                                   {"instance", name},
                                   {"preset_ms", static_cast<std::int64_t>(_rng.below(5000))}});
                    break;
                }
                case 3: {
                    // One block per instance name: a name given two block types is one instance.
                    const std::string name = _rng.pick(COUNTER_NAMES);
                    auto [kind, fresh] = _counters.emplace(name, _rng.chance(50) ? "CTU" : "CTD");
                    // The count goes to a numeric pool tag, or acc_tag is an empty text, in about
                    // 30 of 100 counters; neither may be refused.
                    Json counter{{"type", "counter"},
                                 {"fb_type", kind->second},
                                 {"instance", name},
                                 {"preset", static_cast<std::int64_t>(_rng.below(20))},
                                 {"acc_tag", _rng.chance(70) ? _rng.pick(number_tags()) : std::string()}};
                    // Starting at depth 2 leaves room for one level of grouping, which keeps reset
                    // conditions short.
                    if (_rng.chance(60)) counter["reset_condition"] = condition(2);
                    out.push_back(std::move(counter));
                    break;
                }
                default:
                    // The texts differ in how they end: without a semicolon, with a line comment
                    // after it, as a bare comment, and as a block over several lines with nothing
                    // after END_IF. The next statement written must still parse after each of
                    // them.
                    out.push_back({{"type", "raw_st"},
                                   {"text", _rng.pick(Names{"Motor_Run := Start AND NOT Stop",
                                                            "Speed := Speed + 1.0; // ramp", "(* none *)",
                                                            "IF Level > 50.0 THEN\n  Valve_2 := TRUE;\nEND_IF"})}});
            }
        }
        return out;
    }

    ModelRng& _rng;
    std::set<std::string> _timers, _edges;
    // Each map goes from an instance name to the type or operation first drawn for it. Entries are
    // never changed or removed.
    std::map<std::string, std::string> _counters, _timer_types, _edge_ops;
};

TEST(GeneratedCode, LadderRoutinesRunInTheEngine) {
    const seqgen::KnownTags known = pool_types();
    run_models(142001, [&](ModelRng& rng, std::size_t) {
        // A fresh builder for each model, so no instance names carry over; the random generator
        // does carry on.
        const Json routine = LadderBuilder(rng).routine();
        std::string source;
        try {
            source = laddergen::generate_st(routine, known);
        } catch (const std::invalid_argument& e) {
            // Every ladder model is meant to be legal, so a refusal fails the test. ADD_FAILURE is
            // not fatal, and the run goes on with the next model.
            ADD_FAILURE() << e.what() << "\n" << routine.dump();
            return false;
        }
        // Source and bindings come from two separate calls on the same routine, which have to
        // agree on the variable names.
        expect_runs(source, laddergen::build_var_bindings(routine), routine.dump());
        return true;
    });
}

// ---- Sequences ------------------------------------------------------------------------------

const Names SEQUENCE_NAMES{"Line 1", "", "Gr\xc3\xb6\xc3\x9f" "e", "3 Phase", "Mixer(*a*)",
                           "Filling_Sequence_For_The_Second_Production_Line"};
// Blank names, a comment end and the keyword IF cannot stand as identifiers, so the generator has
// to cope with step names that are useless in code.
const Names STEP_NAMES{"Fill", "", "   ", "Heat up", "T\xc3\xbcr", "Drain*)", "IF"};

// Gives 0 to 2 rows if the list may be empty, otherwise 1 to 3.
Json condition_rows(ModelRng& rng, bool may_be_empty) {
    Json rows = Json::array();
    for (std::size_t i = 0, n = (may_be_empty ? 0 : 1) + rng.below(3); i < n; ++i) {
        Json row;
        if (rng.chance(35)) {
            row["raw_st"] = rng.pick(RAW_CONDITIONS);
        } else if (rng.chance(50)) {
            row = {{"tag1", rng.pick(number_tags())}, {"opr", rng.pick(Names{"=", "<>", "<", ">", "<=", ">="})},
                   {"tag2", rng.chance(50) ? rng.pick(number_tags()) : std::string("80")}};
        } else {
            row = {{"tag1", rng.pick(bool_tags())}, {"opr", "="}, {"tag2", rng.chance(50) ? "TRUE" : "FALSE"}};
        }
        // The first row has nothing before it to join and gets no key. " or" has a leading blank
        // and small letters, so the join text must be read without regard to either.
        if (i > 0) row["join"] = rng.chance(50) ? "AND" : " or";
        rows.push_back(std::move(row));
    }
    return rows;
}

// Gives 0 to 2 rows, so steps without actions occur. Raw rows come with and without a semicolon,
// with a trailing comment, and as a comment with or without a statement behind it.
Json action_rows(ModelRng& rng) {
    Json rows = Json::array();
    for (std::size_t i = 0, n = rng.below(3); i < n; ++i) {
        if (rng.chance(30))
            rows.push_back({{"raw_st", rng.pick(Names{"Speed := Speed + 1.0", "Motor_Run := TRUE; // on",
                                                      "Valve_2 := FALSE // off", "(* nothing *)",
                                                      "(* nothing *) Valve_2 := NOT Valve_2"})}});
        else
            rows.push_back({{"tag1", rng.pick(bool_tags())}, {"tag2", rng.chance(50) ? "TRUE" : "FALSE"}});
    }
    return rows;
}

// Draws a sequence of one to four steps numbered 10, 20, 30 and 40. What it returns counts as
// legal, and the test treats a refusal as a failure.
Json sequence_model(ModelRng& rng) {
    const std::size_t count = 1 + rng.below(4);
    Json steps = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        Json transitions = Json::array();
        for (std::size_t t = 0, n = 1 + rng.below(2); t < n; ++t) {
            // One target in five is 9999, which matches no step, since the numbers end at 40. The
            // others name an existing step, which may be the step itself or an earlier one.
            const std::int64_t target = rng.chance(20) ? 9999 : static_cast<std::int64_t>(10 * (1 + rng.below(count)));
            transitions.push_back({{"target_step", target}, {"terms", condition_rows(rng, true)}});
        }
        // Step times run from 0 to 4.75 seconds in quarters, which a double holds exactly.
        Json step{{"step_number", static_cast<std::int64_t>(10 * (i + 1))},
                  {"name", rng.pick(STEP_NAMES)},
                  {"description", rng.pick(ODD_TEXTS)},
                  {"time_secs", static_cast<double>(rng.below(20)) / 4.0},
                  {"transitions", std::move(transitions)},
                  {"on_activate", action_rows(rng)},
                  {"while_active", action_rows(rng)},
                  {"on_deactivate", action_rows(rng)}};
        // The timeout leads to step 10, which exists in each model because numbering starts there.
        if (rng.chance(30)) {
            step["timeout_secs"] = 5;
            step["timeout_next_step"] = 10;
        }
        if (rng.chance(20)) step["time_tag"] = rng.pick(number_tags());
        steps.push_back(std::move(step));
    }
    // An override is drawn with at least one trigger row, unlike the start condition and the
    // transitions, whose lists may be empty.
    Json overrides = Json::array();
    if (rng.chance(40))
        overrides.push_back({{"trigger", condition_rows(rng, false)}, {"destination_step", 0}, {"mode", "one_time"}});
    return {{"name", rng.pick(SEQUENCE_NAMES)},
            {"start_condition", condition_rows(rng, true)},
            {"steps", std::move(steps)},
            {"step_overrides", std::move(overrides)}};
}

TEST(GeneratedCode, SequenceRoutinesRunInTheEngine) {
    const seqgen::KnownTags known = pool_types();
    run_models(142002, [&](ModelRng& rng, std::size_t) {
        const Json sequence = sequence_model(rng);
        seqgen::GeneratedRoutine gen;
        try {
            gen = seqgen::generate_st(sequence, known);
        } catch (const seqgen::SequenceCodegenError& e) {
            ADD_FAILURE() << e.what() << "\n" << sequence.dump();
            return false;
        }
        expect_runs(gen.source, gen.var_bindings, sequence.dump());
        return true;
    });
}

// ---- Auto Alarms, analog scaling, IO_Mapping ------------------------------------------------

// Tag names a project can hold that these generators declare: every pool name but the reserved
// ones, which the Auto Alarms dialog refuses in a Tag row.
const Names& declarable_tags() {
    static const Names names = [] {
        Names out;
        for (const auto& n : test::odd_tag_names())
            if (!seqgen::is_st_reserved(n)) out.push_back(n);
        return out;
    }();
    return names;
}

TEST(GeneratedCode, AutoAlarmRoutinesRunInTheEngine) {
    seqgen::KnownTags known = pool_types();
    known.set("Alarm_No", "DINT");
    Names alarm_tags;
    // The rows of type "BOOL Tag" may name BOOL tags only, so the numeric names are left out.
    for (const auto& n : declarable_tags())
        if (!numeric_tags().contains(n)) alarm_tags.push_back(n);
    run_models(142003, [&](ModelRng& rng, std::size_t) {
        Json alarms = Json::array();
        for (std::size_t i = 0, n = 1 + rng.below(4); i < n; ++i) {
            Json rows = Json::array();
            for (std::size_t r = 0, m = 1 + rng.below(3); r < m; ++r) {
                Json row = rng.chance(40) ? Json{{"type", "Raw ST"}, {"value", rng.pick(RAW_CONDITIONS)}}
                                          : Json{{"type", "BOOL Tag"},
                                                 {"value", rng.pick(alarm_tags)},
                                                 {"onoff", rng.chance(50) ? "ON" : "OFF"}};
                // Unlike the sequence rows, the first row carries a join as well, although no row
                // comes before it.
                row["join"] = rng.chance(50) ? "AND" : "OR";
                rows.push_back(std::move(row));
            }
            // Ids run from 501 to 504 at most and do not repeat within a model. The leading "m"
            // keeps the message from being empty when the odd text is.
            alarms.push_back({{"id", static_cast<std::int64_t>(501 + i)},
                              {"message", "m" + rng.pick(ODD_TEXTS)},
                              {"conditions", std::move(rows)}});
        }
        // Most models write to the DINT tag; the others use a dotted REAL tag as the target.
        const Json config{{"target_tag", rng.chance(80) ? "Alarm_No" : "Tank.Level"}, {"alarms", std::move(alarms)}};
        codegen::GeneratedRoutine gen;
        try {
            gen = auto_alarm_codegen::generate_st(config, known);
        } catch (const codegen::ValidationError& e) {
            ADD_FAILURE() << e.what() << "\n" << config.dump();
            return false;
        }
        expect_runs(gen.source, gen.var_bindings, config.dump());
        return true;
    });
}

TEST(GeneratedCode, AnalogScalingRoutinesRunInTheEngine) {
    seqgen::KnownTags known;
    // All declarable names count as REAL here, also those that expect_runs() starts at true, so
    // the routines must take a boolean value for a REAL variable without a fault.
    for (const auto& n : declarable_tags()) known.set(n, "REAL");
    run_models(142004, [&](ModelRng& rng, std::size_t) {
        Json inputs = Json::array();
        for (std::size_t i = 0, n = 1 + rng.below(4); i < n; ++i) {
            // raw_max is at least one above raw_min, so the raw span is never zero. The EU limits
            // can both be 0, which gives an empty EU range.
            const double raw_min = static_cast<double>(rng.below(100));
            // Both tags come from the same list, so rows of one model can share a tag, and a row
            // can even name one tag twice.
            inputs.push_back({{"raw_tag", rng.pick(declarable_tags())},
                              {"raw_min", raw_min},
                              {"raw_max", raw_min + 1.0 + static_cast<double>(rng.below(30000))},
                              {"eu_min", -static_cast<double>(rng.below(50))},
                              {"eu_max", static_cast<double>(rng.below(500)) / 4.0},
                              {"scaled_tag", rng.pick(declarable_tags())}});
        }
        const Json config{{"inputs", std::move(inputs)}};
        codegen::GeneratedRoutine gen;
        try {
            gen = analog_scale_codegen::generate_st(config, known);
        } catch (const codegen::ValidationError& e) {
            // The one test here where a refusal is no failure, as long as it has a message.
            // Returning false still counts against the model, and run_models() wants at least half
            // of them made.
            EXPECT_NE(std::string(e.what()), "") << config.dump();
            return false;
        }
        expect_runs(gen.source, gen.var_bindings, config.dump());
        return true;
    });
}

TEST(GeneratedCode, IoMappingRoutinesRunInTheEngine) {
    const seqgen::KnownTags known = pool_types();
    Names bridges;
    for (const auto& n : declarable_tags())
        if (!numeric_tags().contains(n)) bridges.push_back(n);
    run_models(142005, [&](ModelRng& rng, std::size_t) {
        Json mappings = Json::array();
        for (std::size_t i = 0, n = 1 + rng.below(6); i < n; ++i) {
            // The prefixed name is not added to the known types or to the starting values, and the
            // row gives no data type, so the generator has to do without a type for it.
            mappings.push_back({{"raw_tag", "Dev." + rng.pick(bool_tags())},
                                {"bridge_tag", rng.pick(bridges)},
                                {"direction", rng.chance(50) ? "Read" : "Write"},
                                {"device_name", rng.pick(ODD_TEXTS)}});
        }
        codegen::GeneratedRoutine gen;
        try {
            gen = io_mapping_codegen::generate_st(mappings, known);
        } catch (const codegen::ValidationError& e) {
            ADD_FAILURE() << e.what() << "\n" << mappings.dump();
            return false;
        }
        expect_runs(gen.source, gen.var_bindings, mappings.dump());
        return true;
    });
}

// ---- Texts in string literals ---------------------------------------------------------------

// Pieces of hostile texts: quotes of both kinds, dollar escapes of other dialects, comment
// marks, control characters and letters of one to four UTF-8 bytes.
const Names TEXT_PIECES{"'",  "''",   "'''", "\"",  "$",    "$'",   "$N",    "$$",  "(*",      "*)",
                        "//", " ",    "\t",  "\r",  "\n",   "\r\n", "\x01",  "\x1f", "\x7f",   "a",
                        "Z9", "\xc3\xbc", "\xe2\x82\xac", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", ";", ":=", "END_IF"};

// Joins 0 to 11 pieces. Neighbours can form new marks, such as "$" followed by "'". Each piece
// consists of whole characters, so the result stays valid UTF-8.
std::string random_text(ModelRng& rng) {
    std::string text;
    for (std::size_t i = 0, n = rng.below(12); i < n; ++i) text += rng.pick(TEXT_PIECES);
    return text;
}

// One scan of `source` as Main with `bindings`; the tags it wrote.
std::map<std::string, Json> written_by_one_scan(const std::string& source, const Json& bindings) {
    logic::LogicEngine engine;
    const auto messages = engine.load(Json::array({logic::testing::routine("Main", source, true, bindings)}), Json::array());
    // EXPECT is used because gtest's fatal assertions need a function that returns void. After a
    // failed load the function goes on, and the caller must expect tags to be missing.
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front()) << "\n" << source;
    // Starts empty, and the reader adds nothing, so each entry in the result was written by the
    // routine.
    std::map<std::string, Json> values;
    engine.tick([&](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                [&](const std::string& tag, const Json& value) { values[tag] = value; });
    EXPECT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front() << "\n" << source;
    return values;
}

TEST(GeneratedCode, TextsWrittenAsStLiteralsReachTheTagUnchanged) {
    run_models(142006, [&](ModelRng& rng, std::size_t) {
        const std::string a = random_text(rng), b = random_text(rng);
        // The literal is tried as a whole assignment and as call arguments, where a quote closed
        // too early or too late would swallow the comma or the parenthesis.
        const std::string source = "VAR_OUTPUT Out : STRING; Both : STRING; END_VAR\nOut := " +
                                   logic::st_string_literal(a) + ";\nBoth := CONCAT(" + logic::st_string_literal(a) +
                                   ", " + logic::st_string_literal(b) + ");";
        const auto values = written_by_one_scan(source, Json{{"Out", "T_Out"}, {"Both", "T_Both"}});
        // A missing tag is compared as null, which differs from any text, so even an empty text
        // has to be written to the tag.
        EXPECT_EQ(values.count("T_Out") ? values.at("T_Out") : Json(), Json(a)) << source;
        EXPECT_EQ(values.count("T_Both") ? values.at("T_Both") : Json(), Json(a + b)) << source;
        return true;
    });
}

TEST(GeneratedCode, SequenceTextsKeepTheirQuotesInTheRoutine) {
    seqgen::KnownTags known = pool_types();
    known.set("Msg", "STRING");
    run_models(142007, [&](ModelRng& rng, std::size_t) {
        // The fixed start puts a single quote into every description, also when the random part is
        // empty.
        const std::string desc = "Operator's " + random_text(rng);
        // The start condition is TRUE and the single step leads back to itself without terms. Its
        // action writes a literal with a doubled quote, which must come through the generator as
        // it stands.
        const Json sequence{
            {"name", "Seq"},
            {"start_condition", Json::array({{{"raw_st", "TRUE"}}})},
            {"steps", Json::array({{{"step_number", 10},
                                    {"name", "Check"},
                                    {"description", desc},
                                    {"transitions", Json::array({{{"target_step", 10}, {"terms", Json::array()}}})},
                                    {"on_activate", Json::array({{{"raw_st", "Msg := 'it''s';"}}})}}})}};
        seqgen::GeneratedRoutine gen;
        try {
            gen = seqgen::generate_st(sequence, known);
        } catch (const seqgen::SequenceCodegenError& e) {
            ADD_FAILURE() << e.what() << "\n" << sequence.dump();
            return false;
        }
        logic::LogicEngine engine;
        logic::VirtualClock clock;
        const auto messages =
            engine.load(Json::array({logic::testing::routine("Main", gen.source, true, gen.var_bindings)}), Json::array());
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front()) << "\n" << gen.source;
        // Scanning an engine that failed to load would only add misleading failures.
        if (!messages.empty()) return false;
        std::map<std::string, Json> values;
        for (int scan = 0; scan < 3; ++scan) {
            clock.advance_us(50'000);
            engine.tick([&](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                        [&](const std::string& tag, const Json& value) { values[tag] = value; });
        }
        // A description is shown trimmed and on one line: its line breaks become blanks, nothing
        // else changes.
        std::string one_line(py_strip(desc));
        // Each character is replaced on its own, so a "\r\n" inside the text becomes two blanks.
        // Tabs and other control characters inside the text must stay.
        for (char& c : one_line)
            if (c == '\r' || c == '\n') c = ' ';
        const logic::EngineSnapshot snap = engine.snapshot();
        // The variable name holds the sequence name and the step number of the model above, so
        // changing either there means changing it here.
        const logic::StValue* shown = snap.find("Seq_Desc_S10");
        EXPECT_EQ(shown && shown->is_text() ? shown->as_text() : std::string("<none>"), one_line) << gen.source;
        EXPECT_EQ(values.count("Msg") ? values.at("Msg") : Json(), Json("it's")) << gen.source;
        return true;
    });
}

}  // namespace
