// Which checkpoints wait for the device. Every checkpoint is written and
// renamed into place, so a kill or a quit never costs more than the sets
// since the last one, synced or not; an fsync only guards against a power
// loss, and each one is a device flush: wear and battery on an SD card or a
// phone's flash, and a wake-up under the client's idle priority. A family
// whose sets pass reaches the sixty-million step several times a second, a
// failure-heavy one checkpoints far more often. So a checkpoint is synced
// only when the last synced one is at least the volunteer's "checkpoint at
// most every N seconds" old, and always the first of a run, the slice's last
// and whatever is on disk before the report: a power loss costs at most that
// interval of work, plus what the kernel had not yet written.
#pragma once

// The interval standalone, and for a client whose period is zero, negative
// or not a number: the client's own default preference.
constexpr double default_sync_seconds = 60;

// The client's checkpoint period as an interval: positive and finite, else
// the default.
double sync_interval_for(double checkpoint_period);

// This run's interval: the period from the init data the client wrote, the
// default standalone. After boinc_init.
double sync_interval_of_run();

// Monotonic seconds, the clock of the rule.
double sync_clock_seconds();

struct sync_pace {
    double interval = default_sync_seconds;
    bool synced_any = false;     // in this run
    double last_synced = 0;      // sync_clock_seconds of the last synced one
    bool on_disk_unsynced = false;  // the last checkpoint written is not yet synced
};

// Whether the checkpoint written at `now` waits for the device.
// `last_of_slice`: no other checkpoint follows it before the report.
bool checkpoint_needs_sync(const sync_pace& pace, double now, bool last_of_slice);

// Takes note of a checkpoint written at `now` (`written` false: it failed
// and the previous one stays on disk).
void note_checkpoint(sync_pace& pace, double now, bool synced, bool written);
