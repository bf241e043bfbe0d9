#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/thread_stacks.h"
#include "hmi/app/crash_report.h"
#include "hmi/app/studio_startup.h"
#include "logic/st/st_runtime.h"

int main(int argc, char** argv) {
    velquor::register_sigusr1();
    velquor::install_excepthook();
    try {
        const int status = velquor::run_studio(argc, argv);
        // Ended on a signal with a compile still running on a thread that was let go: the
        // libraries' static destructors would run under it. Every file is written by now.
        if (velquor::logic::native_compiles_left_behind(std::chrono::milliseconds(10))) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    } catch (...) {
        velquor::_excepthook(velquor::describe_exception(std::current_exception()));
        return EXIT_FAILURE;
    }
}
