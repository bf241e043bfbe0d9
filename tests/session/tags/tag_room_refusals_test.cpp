// Outside writes the texts held together have no room for: each is answered at once, and a flood
// of them (a label program or an OPC UA client writing long texts in a loop) leaves a few lines of
// error.log with its count, not one line a write.
#include <gtest/gtest.h>

#include <optional>

#include "core/text_budget.h"
#include "support/test_log.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

struct FloodRig : RouterRig {
    static constexpr int TAGS = 50;
    FloodRig() {
        for (int k = 1; k <= TAGS; ++k) tags.push_back(tag("S" + std::to_string(k), "STRING", {{"internal", true}}));
    }
};

// The lines of error.log that name `writer`.
std::vector<std::string> lines_of(const LogCapture& log, ExternalWriter writer) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
        if (l.find(external_writer_text(writer)) != std::string::npos) out.push_back(l);
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// 2,000 refused writes in 15 s, round the 50 tags, from each outside writer, ended either by a
// quiet spell and the next write, or by the router going (Run mode left, the runtime ends).
TEST(TagRoomRefusals, AFloodOfWritesRefusedForRoomIsAnsweredEachTimeAndLoggedInAFewLinesWithItsCount) {
    constexpr int WRITES = 2000;
    for (const ExternalWriter writer : EXTERNAL_WRITERS) {
        for (const bool ended_by_router : {false, true}) {
            SCOPED_TRACE(external_writer_text(writer));
            SCOPED_TRACE(ended_by_router ? "the router goes" : "quiet, then a write");
            const LogCapture log;
            ManualClock clock;
            std::optional<FloodRig> rig(std::in_place);
            rig->router.set_clock(clock.fn());
            int no_room = 0;
            {
                // Texts held elsewhere fill the total.
                const CountedTextBytes full(MAX_LIVE_TEXT_BYTES);
                for (int i = 0; i < WRITES; ++i) {
                    const std::string tag = "S" + std::to_string(1 + i % FloodRig::TAGS);
                    rig->router.on_external_write(writer, tag, Json(std::string(1000, 'y') + std::to_string(i)),
                                                  [&](const WriteAnswer& a) { no_room += a.kind == WriteAnswer::Kind::NoRoom; });
                    clock.advance(15.0 / WRITES);
                }
            }
            EXPECT_EQ(no_room, WRITES) << "every refused write is answered";
            if (ended_by_router) {
                rig.reset();
            } else {
                clock.advance(RoomRefusalSpell::QUIET_END_S + 1);
                bool taken = false;
                rig->router.on_external_write(writer, "S1", Json(std::string(1000, 'z')),
                                              [&](const WriteAnswer& a) { taken = a.kind != WriteAnswer::Kind::NoRoom; });
                EXPECT_TRUE(taken) << "with room again the write is not refused";
            }
            const std::vector<std::string> lines = lines_of(log, writer);
            EXPECT_GE(lines.size(), 2u) << joined(lines);
            EXPECT_LE(lines.size(), 5u) << joined(lines);
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.front().find("\"S1\""), std::string::npos) << "the first refusal names its tag: " << lines.front();
            EXPECT_NE(lines.front().find(TEXTS_TOO_LARGE), std::string::npos) << lines.front();
            EXPECT_NE(lines.back().find(std::to_string(WRITES) + " refused"), std::string::npos)
                << "the last line counts the spell: " << joined(lines);
        }
    }
}

// A flood that goes on is counted at growing intervals: a few lines an hour, each with its count,
// and what the lines count adds up to the writes refused.
TEST(TagRoomRefusals, AFloodThatGoesOnIsCountedAtGrowingIntervals) {
    const LogCapture log;
    ManualClock clock;
    FloodRig rig;
    rig.router.set_clock(clock.fn());
    const CountedTextBytes full(MAX_LIVE_TEXT_BYTES);
    constexpr int WRITES = 36000;  // ten a second for an hour
    for (int i = 0; i < WRITES; ++i) {
        rig.router.on_external_write(ExternalWriter::LabelBridge, "S2", Json(std::string(1000, 'y')), nullptr);
        clock.advance(0.1);
    }
    const std::vector<std::string> lines = lines_of(log, ExternalWriter::LabelBridge);
    EXPECT_LE(lines.size(), 12u) << joined(lines);
    std::int64_t counted = 1;  // the first line's
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::size_t at = lines[k].find(" more writes from ");
        ASSERT_NE(at, std::string::npos) << lines[k];
        const std::size_t start = lines[k].rfind(' ', at - 1) + 1;
        counted += std::stoll(lines[k].substr(start, at - start));
    }
    // The writes since the last count line are told when the spell ends.
    EXPECT_LE(counted, WRITES);
    EXPECT_GT(counted, WRITES / 2) << joined(lines);
}

// A text written to an array tag, as an element or in a whole list, is held as the element and
// again in the list: with room left for one and a half times a single tag's copies, a scalar's
// write is taken and an array's refused for room.
TEST(TagRoomRefusals, AnOutsideWriteToAnArrayTagAsksRoomForItsCopiesAsElementAndInTheList) {
    constexpr std::size_t TEXT = std::size_t{1} << 19;
    const std::string text(TEXT, 'q');
    struct Case {
        const char* tag;
        Json value;
        bool taken;
    };
    const Case cases[] = {
        {"S1", Json(text), true},
        {"L[1]", Json(text), false},
        {"L", Json::array({text, "", "", ""}), false},
    };
    for (const ExternalWriter writer : EXTERNAL_WRITERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(external_writer_text(writer));
            SCOPED_TRACE(c.tag);
            FloodRig rig;
            rig.tags.push_back(tag("L", "STRING", {{"internal", true}, {"array_dim", 4}}));
            const CountedTextBytes elsewhere(OTHER_TEXT_BYTES - other_text_bytes() - TAG_TEXT_COPIES * TEXT * 3 / 2);
            std::optional<WriteAnswer::Kind> answer;
            rig.router.on_external_write(writer, c.tag, c.value, [&](const WriteAnswer& a) { answer = a.kind; });
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer == WriteAnswer::Kind::NoRoom, !c.taken) << static_cast<int>(*answer);
        }
    }
}

}  // namespace
}  // namespace velquor::test
