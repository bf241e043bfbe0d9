#pragma once
// A generated ladder routine running in the logic engine under virtual time, bound to a map of
// tag values through its generated bindings.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logic/codegen/ladder_codegen.h"
#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_clock.h"
#include "ladder_codegen_support.h"
#include "logic/logic_test_support.h"

namespace ladder_test {

using velquor::Json;

// A generated routine loaded as Main with its own bindings, scanned every 50 ms of virtual time.
class LadderRun {
public:
    LadderRun(const Json& ladder, const velquor::seqgen::KnownTags& known, std::map<std::string, Json> initial)
        : values(std::move(initial)) {
        const std::string source = ladder_test::generated(ladder, known);
        const Json bindings = velquor::laddergen::build_var_bindings(ladder);
        const auto messages =
            engine.load(Json::array({velquor::logic::testing::routine("Main", source, true, bindings)}), Json::array());
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front()) << "\n" << source;
    }

    void run(int scans) {
        for (int i = 0; i < scans; ++i) {
            clock.advance_us(50'000);
            engine.tick([this](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                        [this](const std::string& tag, const Json& value) { values[tag] = value; });
            ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
        }
    }
    // An output of a block instance of the routine, as repr() prints it.
    std::string fb_output(const std::string& instance, const char* member) {
        const auto snap = engine.snapshot();
        const velquor::logic::StValue* v = snap.at(instance).as_fb().member_ptr(member);
        return v ? velquor::logic::repr(*v) : "<absent>";
    }

    velquor::logic::VirtualClock clock;
    velquor::logic::LogicEngine engine;
    std::map<std::string, Json> values;
};

}  // namespace ladder_test
