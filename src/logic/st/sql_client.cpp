#include "logic/st/sql_client.h"

#include <mutex>

namespace velquor::logic {

namespace {

std::mutex g_client_mutex;
std::shared_ptr<SqlClient> g_client;
thread_local int t_no_client_depth = 0;

}  // namespace

SqlFuture::Outcome SqlFuture::outcome() const noexcept {
    switch (_state.load(std::memory_order_acquire)) {
    case DONE_RESULT: return Outcome::Result;
    case DONE_FAILURE: return Outcome::Failure;
    case DONE_CANCELLED: return Outcome::Cancelled;
    default: return Outcome::Pending;
    }
}

bool SqlFuture::claim() noexcept {
    int expected = PENDING;
    return _state.compare_exchange_strong(expected, COMPLETING, std::memory_order_acq_rel);
}

bool SqlFuture::set_result(SqlResult result) {
    if (!claim()) return false;
    _result = std::move(result);
    _state.store(DONE_RESULT, std::memory_order_release);
    run_callbacks();
    return true;
}

bool SqlFuture::set_failure(std::exception_ptr failure) {
    if (!claim()) return false;
    _failure = std::move(failure);
    _state.store(DONE_FAILURE, std::memory_order_release);
    run_callbacks();
    return true;
}

bool SqlFuture::cancel() {
    if (!claim()) return false;
    _state.store(DONE_CANCELLED, std::memory_order_release);
    run_callbacks();
    return true;
}

void SqlFuture::run_callbacks() {
    std::vector<std::function<void(SqlFuture&)>> callbacks;
    {
        std::lock_guard lock(_callback_mutex);
        _callbacks_ran = true;
        callbacks.swap(_callbacks);
    }
    for (auto& cb : callbacks) cb(*this);
}

void SqlFuture::add_done_callback(std::function<void(SqlFuture&)> callback) {
    {
        std::lock_guard lock(_callback_mutex);
        if (!_callbacks_ran) {
            _callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback(*this);
}

std::shared_ptr<SqlFuture> SqlFuture::failed(std::exception_ptr failure) {
    auto f = std::make_shared<SqlFuture>();
    f->set_failure(std::move(failure));
    return f;
}

void set_sql_client(std::shared_ptr<SqlClient> client) {
    std::lock_guard lock(g_client_mutex);
    g_client = std::move(client);
}

std::shared_ptr<SqlClient> sql_client() {
    if (t_no_client_depth > 0) return nullptr;
    std::lock_guard lock(g_client_mutex);
    return g_client;
}

NoSqlClientScope::NoSqlClientScope() noexcept { ++t_no_client_depth; }
NoSqlClientScope::~NoSqlClientScope() { --t_no_client_depth; }

std::size_t sql_placeholder_count(std::string_view query) noexcept {
    std::size_t count = 0;
    for_each_sql_placeholder(query, [&](std::size_t) { ++count; });
    return count;
}

}  // namespace velquor::logic
