#pragma once
// Waiting on an SQL future and reading its failure, for the SQL client's tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "logic/st/sql_client.h"
#include "support/wait.h"

namespace velquor::test {

inline bool finish(const std::shared_ptr<logic::SqlFuture>& f,
                   std::chrono::milliseconds t = std::chrono::milliseconds(10000)) {
    return wait_until([&] { return f->done(); }, t);
}

// The failure of a done future as an SqlError (fails the test when it is anything else).
inline logic::SqlError failure_of(const std::shared_ptr<logic::SqlFuture>& f) {
    EXPECT_EQ(f->outcome(), logic::SqlFuture::Outcome::Failure);
    try {
        if (f->failure()) std::rethrow_exception(f->failure());
    } catch (const logic::SqlError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an SqlError: " << e.what();
    }
    return logic::SqlError("none");
}

}  // namespace velquor::test
