// A stack dump whose frame lookup takes long, as on a core other programs keep busy: preloaded
// into a program under test, every process forked by its hang watchdog's thread ("hang-watch",
// the child that names a dump's frames) first sleeps SLOW_LOOKUP_SECONDS. Other forks are not
// held.
#include <pthread.h>
#include <sys/prctl.h>

#include <cstring>
#include <ctime>

namespace {

constexpr int SLOW_LOOKUP_SECONDS = 20;

void in_child() {
    char name[17] = {};
    if (::prctl(PR_GET_NAME, name) != 0 || std::strcmp(name, "hang-watch") != 0) return;
    timespec left{SLOW_LOOKUP_SECONDS, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
}

__attribute__((constructor)) void arm() { ::pthread_atfork(nullptr, nullptr, &in_child); }

}  // namespace
