#include "driver/worker.h"
#include "process/fatal.h"

#include <new>
#include <stdexcept>

int main(int argc, char** argv) {
    // Memory a run cannot have ends it with its line wherever it was asked
    // for, never with an uncaught exception (a crash to the client).
    try {
        return worker_main(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_error("Error out of memory. Quitting.");
    } catch (const std::length_error&) {
        fatal_error("Error out of memory. Quitting.");
    }
}
