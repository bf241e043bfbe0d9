#pragma once
// A running process under the studio's program name (a copy of /bin/sleep), for the label
// program's tests of discovery files: the label program trusts a file only while the process it
// names runs a studio of this user. Killed and reaped when it goes.
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>

#include "core/json.h"
#include "core/process_spawn.h"

namespace velquor::test {

class StudioStandIn {
public:
    // The copy goes into `folder` (created when missing).
    explicit StudioStandIn(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const std::filesystem::path program = folder / "velquor-studio";
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        _pid = spawn_process({program.string(), "120"}, ChildSetup{});
        _start = static_cast<std::int64_t>(process_start_ticks(_pid).value_or(0));
    }
    ~StudioStandIn() {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    StudioStandIn(const StudioStandIn&) = delete;
    StudioStandIn& operator=(const StudioStandIn&) = delete;

    std::int64_t pid() const { return _pid; }
    std::int64_t start() const { return _start; }
    // A discovery file's "pid" and "pid_start" naming this process, added to `info`.
    Json named_in(Json info) const {
        info["pid"] = pid();
        info["pid_start"] = start();
        return info;
    }

private:
    pid_t _pid = -1;
    std::int64_t _start = 0;
};

}  // namespace velquor::test
