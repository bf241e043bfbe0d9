#include <cstdlib>
#include <exception>

#include "core/thread_stacks.h"
#include "hmi/app/crash_report.h"
#include "hmi/app/studio_startup.h"

int main(int argc, char** argv) {
    velquor::register_sigusr1();
    velquor::install_excepthook();
    try {
        return velquor::end_of_process(velquor::run_studio(argc, argv));
    } catch (...) {
        velquor::_excepthook(velquor::describe_exception(std::current_exception()));
        return EXIT_FAILURE;
    }
}
