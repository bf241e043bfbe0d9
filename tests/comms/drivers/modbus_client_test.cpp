// The order in which the drivers behind one Modbus endpoint (a gateway, a serial line) get it when
// it comes free: writes first, then in order of asking, except that after a request of a unit
// that has stopped answering a waiting read of another unit goes before the next such request.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/modbus_client.h"

namespace velquor {
namespace {

using Rank = EndpointLock::Rank;

struct OrderCase {
    const char* name;
    Rank holder;
    std::vector<Rank> waiters;     // in order of asking
    std::vector<int> expected;     // the waiters' indexes in the order they get the endpoint
};

TEST(ModbusEndpointOrder, WritesGoFirstAndASilentUnitsRequestLetsAReadOfAnotherGoNext) {
    const OrderCase cases[] = {
        {"in order of asking", Rank::Read, {Rank::Read, Rank::Read}, {0, 1}},
        {"a write before the reads and probes asked earlier", Rank::Read, {Rank::Probe, Rank::Read, Rank::Write}, {2, 0, 1}},
        {"after a silent unit's request, a live unit's read before its next", Rank::Probe, {Rank::Probe, Rank::Read}, {1, 0}},
        {"after it, a write still first", Rank::Probe, {Rank::Probe, Rank::Read, Rank::Write}, {2, 0, 1}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointLock endpoint;
        endpoint.lock(c.holder);
        std::mutex order_mutex;
        std::vector<int> order;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < c.waiters.size(); ++i) {
            threads.emplace_back([&, i] {
                EndpointLock::Guard turn(endpoint, c.waiters[i]);
                std::lock_guard lock(order_mutex);
                order.push_back(static_cast<int>(i));
            });
            // Each waiter asks before the next one does.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        endpoint.unlock();
        for (auto& t : threads) t.join();
        EXPECT_EQ(order, c.expected);
    }
}

}  // namespace
}  // namespace velquor
