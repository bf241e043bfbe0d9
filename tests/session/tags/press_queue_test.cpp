#include "session/tags/press_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor {
namespace {

// Two taps inside one scan: each of ON, OFF, ON, OFF is written only after a scan has completed
// since the write before it, in the order they were made, and the log says which scan read what.
TEST(PressQueue, TapsQuickerThanAScanAreWrittenOneScanApartInOrder) {
    PressQueue q;
    std::vector<std::string> log;
    std::uint64_t scans = 7;
    const auto w = [&](const char* v) { return [&log, &scans, v] { log.push_back(std::to_string(scans) + v); }; };
    EXPECT_TRUE(q.push(scans, w("ON")));  // nothing before it: at once
    EXPECT_FALSE(q.push(scans, w("OFF")));
    EXPECT_FALSE(q.push(scans, w("ON")));
    EXPECT_FALSE(q.push(scans, w("OFF")));
    EXPECT_EQ(q.size(), 3u);
    // A hook run twice after the same scan lets only one write go.
    ++scans;
    EXPECT_TRUE(q.on_scan(scans));
    EXPECT_TRUE(q.on_scan(scans));
    ++scans;
    EXPECT_TRUE(q.on_scan(scans));
    ++scans;
    EXPECT_FALSE(q.on_scan(scans));
    EXPECT_EQ(log, (std::vector<std::string>{"7ON", "8OFF", "9ON", "10OFF"}));
    // The last write was scanned once more: the next press goes at once again.
    ++scans;
    EXPECT_TRUE(q.push(scans, w("ON")));
}

// A write waits for the scan after the last one even when nothing waits before it, and a flush
// writes what waits in order, a write it makes included, then lets the next one go at once.
TEST(PressQueue, AFlushWritesInOrderAndWhatAWriteQueuesComesLast) {
    PressQueue q;
    std::vector<int> log;
    EXPECT_TRUE(q.push(3, [&] { log.push_back(1); }));
    EXPECT_FALSE(q.push(3, [&] { log.push_back(2); }));
    EXPECT_FALSE(q.push(3, [&] {
        log.push_back(3);
        q.push(3, [&] { log.push_back(4); });
    }));
    q.flush();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(q.waiting());
    EXPECT_TRUE(q.push(3, [&] { log.push_back(5); })) << "after a flush nothing waits for a scan";
    EXPECT_EQ(log.back(), 5);
}


// A press made after a scan completed, while writes made before it still wait (their hook has
// not run yet, or let only one go): it goes after them, never before, so a device sees ON1 OFF1
// ON2 OFF2 and not ON1 ON2 OFF1.
TEST(PressQueue, APressNeverJumpsTheWritesWaitingBeforeIt) {
    PressQueue q;
    std::vector<std::string> log;
    const auto w = [&log](const char* v) { return [&log, v] { log.push_back(v); }; };
    EXPECT_TRUE(q.push(7, w("ON1")));
    EXPECT_FALSE(q.push(7, w("OFF1")));
    // Scan 8 has completed; the press comes before the hook that follows it.
    EXPECT_FALSE(q.push(8, w("ON2"))) << "OFF1 still waits";
    EXPECT_FALSE(q.push(8, w("OFF2")));
    for (std::uint64_t scan = 8; q.on_scan(scan); ++scan) {
    }
    EXPECT_EQ(log, (std::vector<std::string>{"ON1", "OFF1", "ON2", "OFF2"}));
}

}  // namespace
}  // namespace velquor
