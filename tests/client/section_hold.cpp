// Preloaded into a worker (LD_PRELOAD) to widen, on request, the moment
// between the worker leaving its critical section and entering it again,
// where the library's timer thread may take a request the other way.
//
// While the file hold_between_sections exists in the working directory, a
// call that enters a section from outside every section blocks the alarm
// signal, writes held_between_sections and waits for the hold file to go;
// then it enters the section and only then lets the pending alarm in, as
// when a tick falls just after the worker entered.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

int depth = 0;  // sections the worker has open, as seen through these calls

using section_call = void (*)();

section_call next_call(const char* name) { return reinterpret_cast<section_call>(dlsym(RTLD_NEXT, name)); }

bool hold_requested() { return access("hold_between_sections", F_OK) == 0; }

void wait_while_held() {
    int marker = open("held_between_sections", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (marker >= 0) close(marker);
    while (hold_requested()) usleep(1000);
    unlink("held_between_sections");
}

}  // namespace

extern "C" void boinc_begin_critical_section() {
    static section_call begin = next_call("boinc_begin_critical_section");
    if (depth > 0 || !hold_requested()) {
        begin();
        ++depth;
        return;
    }
    sigset_t alarm, previous;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &previous);
    wait_while_held();
    begin();
    ++depth;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

extern "C" void boinc_end_critical_section() {
    static section_call end = next_call("boinc_end_critical_section");
    if (depth > 0) --depth;
    end();
}
