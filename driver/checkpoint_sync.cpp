#include "driver/checkpoint_sync.h"

#include <boinc/app_ipc.h>
#include <boinc/boinc_api.h>

#include <chrono>
#include <cmath>

double sync_interval_for(double checkpoint_period) {
    return std::isfinite(checkpoint_period) && checkpoint_period > 0 ? checkpoint_period : default_sync_seconds;
}

// Not boinc_time_to_checkpoint(): its countdown restarts at every
// boinc_checkpoint_completed(), which follows every checkpoint written, so
// with checkpoints more often than the period it would never come due; and
// standalone the library assumes a period of its own.
double sync_interval_of_run() {
    if (boinc_is_standalone()) return default_sync_seconds;
    APP_INIT_DATA data;
    if (boinc_get_init_data(data) != 0) return default_sync_seconds;
    return sync_interval_for(data.checkpoint_period);
}

double sync_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool checkpoint_needs_sync(const sync_pace& pace, double now, bool last_of_slice) {
    return last_of_slice || !pace.synced_any || now - pace.last_synced >= pace.interval;
}

void note_checkpoint(sync_pace& pace, double now, bool synced, bool written) {
    if (!written) return;
    pace.on_disk_unsynced = !synced;
    if (synced) {
        pace.synced_any = true;
        pace.last_synced = now;
    }
}
