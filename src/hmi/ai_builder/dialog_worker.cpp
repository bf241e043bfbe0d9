// The thread that one builder run executes on, and the text its failure is reported with.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "builder/ai/ai_client.h"
#include "hmi/ai_builder/dialog.h"

namespace velquor::ai_builder {

namespace {

// The failure's class name without its namespaces, as a reader of the log knows it.
std::string type_name(const std::exception& e) {
    const char* raw = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates the result with malloc, so the pointer's deleter is std::free. If
    // demangling fails, the raw mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : raw;
    const auto colon = name.rfind("::");
    // The +2 steps past the two colons: "std::runtime_error" becomes "runtime_error", and a name
    // without "::" stays whole.
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

Worker::Worker(BuilderAgent* agent_in, std::string task_in) : agent(agent_in), task(std::move(task_in)) {}

EventSink Worker::sink() {
    // The sink captures this, so it must not be called after the Worker is gone.
    return [this](const std::string& kind, const Json& data) { emit event(QString::fromStdString(kind), data); };
}

void Worker::run() {
    try {
        agent->run(task);
    } catch (...) {
        emit event(QStringLiteral("error"), Json(run_failure_text(std::current_exception())));
    }
}

// Rethrows the stored exception to sort it by type. The first matching handler wins, so a handler
// for a base class must stay below those for its derived classes.
std::string run_failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ai_client::AIUnavailable& e) {
        return e.what();
    } catch (const ai_client::ApiStatusError& e) {
        if (!e.message().empty()) return e.message();
        return std::string(e.kind()) + ": " + e.what();
    } catch (const ai_client::ApiConnectionError&) {
        return ai_client::unreachable_message();
    } catch (const ai_client::ApiError& e) {
        return std::string(e.kind()) + ": " + e.what();
    } catch (const std::exception& e) {
        // A std::runtime_error holding "disk full" reads "runtime_error: disk full".
        return type_name(e) + ": " + e.what();
    } catch (...) {
        return "Error: an unknown failure";
    }
}

}  // namespace velquor::ai_builder
