# The cases, one function each, run in a subshell of their own with $case
# set. Each drives one client over one work unit and ends with finish_case,
# which compares the result with the standalone run of the same unit.
# Every wait ends on the event it waits for; its limit only bounds a hang,
# and is wide: on a loaded two-core machine a client took over a minute to
# start its task, and a task at the client's priority crawls.

# Units: one whose sets all pass (a checkpoint every 60,000,000 sets, a
# few seconds of work at about 2 ns a set), a longer one for a worker that
# must outlive its client by its 10 s heartbeat check, and one where most
# sets fail (a checkpoint after each of its 3,694 failing sets).
unit_passing="64 32 458156035235647633 3000000000"
unit_passing_long="64 32 458156035235647633 12000000000"
unit_failing="30 10 5000000 20000"
# About 9,000 failing sets: a report longer than the 64 KB of stderr the
# client keeps for the server.
unit_long_report="40 8 3000000 16000"

# expect_resume [STARTS]: after the worker of the case has ended, the
# checkpoint the next start must resume from, or "?" when the slot's stderr
# shows more than STARTS starts (default 1) around the read, that is when a
# new worker may already have read or replaced it. A copy of the checkpoint's
# head and of the slot's listing is kept for the failure report.
expect_resume() {
    local expected=${1:-1} stderr starts_before starts_after it n
    stderr="$(slot_dir)/stderr.txt"
    starts_before=$(grep -c '^argv\[1\]:' "$stderr" 2>/dev/null)
    it=$(checkpoint_iteration)
    starts_after=$(grep -c '^argv\[1\]:' "$stderr" 2>/dev/null)
    [ "$it" != 0 ] || fail "no checkpoint in the slot when the worker ended"
    n=$(($(cat "$(case_dir)/resumes" 2>/dev/null | wc -l) + 1))
    { head -c 120 "$(slot_dir)/kvt_checkpoint.txt"; echo; ls -la --time-style=full-iso "$(slot_dir)"; } \
        >"$(case_dir)/checkpoint_at_stop_$n" 2>&1
    if [ "$starts_before" != "$expected" ] || [ "$starts_after" != "$expected" ]; then it="?"; fi
    note "the next start must resume from iteration $it"
    echo "$it" >>"$(case_dir)/resumes"
}

standalone_dir() { echo "$work/standalone/${1// /_}"; }

# The result file of the standalone run of a unit, once that run has ended.
standalone_result() {
    local d start=$SECONDS
    d=$(standalone_dir "$1")
    until [ -s "$d/status" ]; do
        [ $((SECONDS - start)) -lt "$task_limit" ] || fail "the standalone run of $1 did not end"
        sleep 0.5
    done
    [ "$(cat "$d/status")" = 0 ] || fail "the standalone run of $1 ended with status $(cat "$d/status")"
    echo "$d/failed_sets.txt"
}

stop_client() {
    local cpid
    cpid=$(client_pid)
    alive "$cpid" || return 0
    rpc --quit >/dev/null
    wait_gone "$cpid" 300 || { note "client did not quit, killing it"; kill -KILL "$cpid"; }
}

# finish_case STARTS: the task ends, the result agrees with the standalone
# run of its unit (byte for byte when the worker started once), the worker
# started STARTS times, each restart from the checkpoint the case saw last,
# and progress never went back. STARTS "any" takes what the task's stderr
# shows; "cut" skips what the cut stderr cannot show.
finish_case() {
    local starts=$1 out ref kept resumes
    wait_until "$task_limit" '[ "$t_ready" = yes ]'
    [ "$t_exit" = 0 ] || fail "task ended with exit status $t_exit"
    note "task done: elapsed $t_elapsed s, CPU $t_final_cpu s"
    echo "$t_elapsed $t_final_cpu" >"$(case_dir)/figures"
    stop_client

    out="$(project_dir)/$(output_name)"
    ref=$(standalone_result "$(cat "$(case_dir)/args")")
    [ -s "$out" ] || fail "no result file $(output_name) in the project directory"
    if [ "$starts" = 1 ]; then
        cmp -s "$ref" "$out" || fail "result file differs from the standalone run's"
    fi
    "$tool" compare "$ref" "$out" >>"$(case_dir)/log" 2>&1 || fail "quorvex-tool compare: the result disagrees with the standalone run"

    # The task's stderr as the client keeps it for the server.
    kept="$(case_dir)/stderr_kept"
    sed -n '/^<stderr_txt>$/,/^<\/stderr_txt>$/p' "$(data_dir)/client_state.xml" | sed '1d;$d' >"$kept"
    [ -s "$kept" ] || fail "client_state.xml holds no stderr of the task"
    [ "$starts" != cut ] || { note "PASS"; return 0; }
    local seen
    seen=$(grep -c '^argv\[1\]:' "$kept")
    if [ "$starts" = any ]; then
        starts=$seen
        [ "$seen" -gt 1 ] || : >"$(case_dir)/resumes"
    fi
    [ "$seen" = "$starts" ] || fail "the worker started $seen times, expected $starts"
    grep -o 'Starting from checkpoint on iteration [0-9]*' "$kept" | awk '{ print $6 }' >"$(case_dir)/resumed"
    resumes="$(case_dir)/resumes"
    [ -f "$resumes" ] || : >"$resumes"
    paste -d' ' "$resumes" "$(case_dir)/resumed" | awk '
        NF != 2 { bad = 1 } $1 != "?" && $1 != $2 { bad = 1 } END { exit bad }' ||
        fail "restarts resumed from iterations $(tr '\n' ' ' <"$(case_dir)/resumed"), expected $(tr '\n' ' ' <"$resumes")"
    check_progress
    note "PASS"
}

# Over the samples: checkpoint CPU time never goes back; within one worker
# the fraction never goes back; a restarted worker's fractions are no lower
# than the checkpoint it resumed from. Until a new worker's first status
# message the client still shows the fraction its predecessor reported last,
# so a new pid's leading run of its first value is exempt. Past 60 s of
# elapsed time with no fraction above 0 from the worker (a task at idle
# priority on a loaded machine), the client shows a guess of its own,
# 1 - exp(-elapsed / estimate), which the worker's first fraction may fall
# below: one drop a worker, from a sample past 60 s, is exempt. The end is
# seen in the result, not in a fraction: a sliced run never reports 1, and
# the client reads no status after the work ends.
check_progress() {
    local count problem
    count=$(awk '{ print $4 }' "$(case_dir)/args")
    problem=$(awk -v count="$count" -v resumed_file="$(case_dir)/resumed" '
        BEGIN { n = 0; while ((getline r < resumed_file) > 0) resumed[++n] = r }
        {
            pid = $2; fraction = $4 + 0; ckpt = $5 + 0; elapsed = $7 + 0
            if (NR > 1 && ckpt < last_ckpt - 1e-6) { print "checkpoint CPU time went back from " last_ckpt " to " ckpt; exit }
            last_ckpt = ckpt
            if (pid != last_pid) {
                workers++; last_pid = pid; carried = (workers > 1); carried_value = fraction
                floor = (workers > 1 && (workers - 1) in resumed) ? resumed[workers - 1] / count : 0
                last_fraction = fraction; last_elapsed = elapsed
                next
            }
            if (carried && fraction == carried_value) { last_elapsed = elapsed; next }
            if (carried) { carried = 0; last_fraction = fraction }
            if (fraction < floor - 1e-9) { print "worker " workers " (pid " pid ") showed fraction " fraction " below its checkpoint " floor; exit }
            if (fraction < last_fraction - 1e-9 && !guessed[pid] && last_elapsed > 60) guessed[pid] = 1
            else if (fraction < last_fraction - 1e-9) { print "fraction went back from " last_fraction " to " fraction " in worker " pid; exit }
            last_fraction = fraction; last_elapsed = elapsed
        }
        END { if (NR == 0) print "no sample of a running task" }
    ' "$(case_dir)/samples")
    [ -z "$problem" ] || fail "progress: $problem"
    note "progress: $(wc -l <"$(case_dir)/samples") samples of $(awk '{ print $2 }' "$(case_dir)/samples" | uniq | wc -l) worker runs, last fraction $(awk 'END { print $4 }' "$(case_dir)/samples")"
}

# The BOINC libraries worker PID has mapped, once it runs the worker's own
# code (right after the fork it is still a copy of the client, and then the
# dynamic linker loads one library after the other): the echoed arguments in
# the slot's stderr.txt say so. Empty when the worker ended first.
worker_maps() {
    local pid=$1 start=$SECONDS
    while alive "$pid" && [ $((SECONDS - start)) -lt "$task_limit" ]; do
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(project_dir)/quorvex" ] &&
           grep -q '^argv\[1\]:' "$(slot_dir)/stderr.txt" 2>/dev/null; then
            awk '$6 ~ /libboinc/ { print $6 }' "/proc/$pid/maps" 2>/dev/null | sort -u
            return
        fi
        sleep 0.05
    done
}

# A job to completion, at the given priority. The first time the worker is
# seen running, it must have loaded the BOINC libraries beside it.
case_complete() {
    local maps lib
    lay_out "$1" "$2"
    start_client
    wait_until "$task_limit" running
    maps=$(worker_maps "$t_pid")
    if [ ${#worker_libraries[@]} -eq 0 ]; then
        # A static worker: nothing to load, and nothing loaded.
        [ -z "$maps" ] || fail "the static worker maps BOINC libraries: $(tr '\n' ' ' <<<"$maps")"
    elif [ -n "$maps" ]; then
        note "libraries: $(tr '\n' ' ' <<<"$maps")"
        for lib in "${worker_libraries[@]}"; do
            grep -qx "$(project_dir)/$lib" <<<"$maps" || fail "the worker did not load $lib from the project directory: $(tr '\n' ' ' <<<"$maps")"
        done
    elif alive "$t_pid"; then
        fail "the running worker maps no BOINC library"
    else
        note "the worker ended before its libraries could be seen"
    fi
    finish_case 1
}

# Suspend by the user and resume, with leave_apps_in_memory 1 or 0 read
# into the running client. Kept in memory, the same worker holds still and
# goes on; removed, it quits and a new one resumes from the checkpoint.
case_suspend() {
    local leave=$1 pid before after
    lay_out "$unit_passing" normal
    start_client
    wait_until "$task_limit" checkpointed
    write_prefs "$leave"
    rpc --read_global_prefs_override >/dev/null
    pid=$t_pid
    rpc --task "$project_url" "$(result_name)" suspend >/dev/null
    if [ "$leave" = 1 ]; then
        wait_until 300 '[ "$t_active" = SUSPENDED ]'
        alive "$pid" || fail "suspended worker $pid was removed from memory"
        before=$(cpu_ticks "$pid")
        sleep 2
        after=$(cpu_ticks "$pid")
        [ $((after - before)) -le 10 ] || fail "suspended worker used $((after - before)) ticks of CPU in 2 s"
        note "suspended in memory: worker $pid used $((after - before)) ticks of CPU in 2 s"
        rpc --task "$project_url" "$(result_name)" resume >/dev/null
        # Seen running again, or already done between two polls on a loaded
        # machine: finish_case 1 then shows that the same worker went on.
        wait_until 300 '{ running && [ "$t_pid" = "$pid" ] && gt "$t_cpu" "$t_ckpt_cpu"; } || [ "$t_ready" = yes ]'
        finish_case 1
    else
        wait_gone "$pid" 300 || fail "worker $pid still runs after a suspend without leave in memory"
        note "suspended: worker $pid left memory"
        expect_resume
        sleep 1
        poll
        running && fail "a suspended task runs"
        rpc --task "$project_url" "$(result_name)" resume >/dev/null
        finish_case 2
    fi
}

# Run mode never, then auto: the task leaves memory (leave_apps_in_memory
# 0) and resumes from its checkpoint.
case_run_mode() {
    local pid
    lay_out "$unit_passing" normal
    start_client
    wait_until "$task_limit" checkpointed
    pid=$t_pid
    rpc --set_run_mode never >/dev/null
    wait_gone "$pid" 300 || fail "worker $pid still runs in run mode never"
    expect_resume
    sleep 1
    poll
    running && fail "a task runs in run mode never"
    rpc --set_run_mode auto >/dev/null
    finish_case 2
}

# The client quits mid-run (its worker with it) and is started again.
case_client_quit() {
    local pid cpid
    lay_out "$unit_passing" normal
    start_client
    wait_until "$task_limit" checkpointed
    pid=$t_pid
    cpid=$(client_pid)
    rpc --quit >/dev/null
    wait_gone "$cpid" 300 || fail "client $cpid did not quit"
    wait_gone "$pid" 5 || fail "worker $pid outlived its quitting client"
    expect_resume
    start_client
    finish_case 2
}

# SIGKILL of the worker: the client starts it again. On the failing unit,
# where a checkpoint follows every few sets, up to three kills land amid the
# checkpoint writes.
case_kill_worker() {
    local unit=$1 pid
    lay_out "$unit" normal
    start_client
    if [ "$unit" = "$unit_failing" ]; then
        kill_amid_checkpoints 3
        finish_case $(($(wc -l <"$(case_dir)/resumes") + 1))
        return
    fi
    wait_until "$task_limit" checkpointed
    pid=$t_pid
    kill -KILL "$pid"
    wait_gone "$pid" 10 || fail "worker $pid survived SIGKILL"
    expect_resume
    finish_case 2
}

# kill_amid_checkpoints N: up to N SIGKILLs of the worker, the k-th as soon
# as the worker the client started after the previous kill has written a
# checkpoint at k / (N + 1) of the unit or beyond (the later, the longer the
# failing list each write holds). Fewer when the task reaches its end first,
# but at least one. The worker's pid is asked of the client before the
# checkpoint is watched, so that the kill follows the checkpoint at once: on
# a loaded machine an answer asked for after it may come when the short
# unit has ended.
kill_amid_checkpoints() {
    local n=$1 k=0 last=0 last_pid=0 pid start stderr checkpoint finished count target
    stderr="$(slot_dir)/stderr.txt"
    checkpoint="$(slot_dir)/kvt_checkpoint.txt"
    finished="$(slot_dir)/boinc_finish_called"
    count=$(awk '{ print $4 }' "$(case_dir)/args")
    # Ahead of the machine's other work where that is allowed (as root).
    renice -n -10 -p "$BASHPID" >/dev/null 2>&1 || true
    while [ "$k" -lt "$n" ]; do
        start=$SECONDS
        target=$((count * (k + 1) / (n + 1)))
        [ "$target" -gt "$last" ] || target=$((last + 1))
        wait_until "$task_limit" '{ running && [ "$t_pid" != "$last_pid" ]; } || [ "$t_ready" = yes ]'
        if [ "$t_ready" = yes ]; then
            [ "$k" -gt 0 ] || fail "the worker reached its end before the first kill"
            note "the task reached its end after $k kills"
            return 0
        fi
        pid=$t_pid
        [ "$k" != 0 ] || watch_stderr_once_written "$stderr" "$start"
        while :; do
            scan_stderr
            read_slot_iteration "$checkpoint"
            if [ -n "$finish_seen" ] || ! alive "$pid"; then
                [ "$k" -gt 0 ] || fail "the worker reached its end before the first kill"
                note "the task reached its end after $k kills"
                return 0
            fi
            [ "$starts_seen" = $((k + 1)) ] && [ "$slot_iteration" -ge "$target" ] && break
            [ $((SECONDS - start)) -lt "$task_limit" ] || fail "no new checkpoint in the slot after $task_limit s (kill $((k + 1)))"
            tick
        done
        # Held still first: past boinc_finish's wait the client would count
        # a killed task done, and a look may have come that late.
        kill -STOP "$pid"
        scan_stderr
        if [ -n "$finish_seen" ] || [ -e "$finished" ]; then
            kill -CONT "$pid"
            [ "$k" -gt 0 ] || fail "the worker reached its end before the first kill"
            note "the task reached its end after $k kills"
            return 0
        fi
        kill -KILL "$pid"
        wait_gone "$pid" 10 || fail "worker $pid survived SIGKILL"
        k=$((k + 1))
        note "kill $k of worker $pid"
        expect_resume "$k"
        last=$(checkpoint_iteration)
        last_pid=$pid
    done
    renice -n 0 -p "$BASHPID" >/dev/null 2>&1 || true
}

# SIGKILL of the client alone: its worker notices within its 10 s heartbeat
# check and exits; the client started again resumes the task.
case_kill_client() {
    local pid cpid
    lay_out "$unit_passing_long" normal
    start_client
    wait_until "$task_limit" checkpointed
    pid=$t_pid
    cpid=$(client_pid)
    kill -KILL "$cpid"
    wait_gone "$cpid" 10 || fail "client $cpid survived SIGKILL"
    wait_gone "$pid" 300 || fail "worker $pid did not notice its client's death"
    [ ! -e "$(slot_dir)/boinc_finish_called" ] || fail "the worker finished before it noticed its client's death: make the unit longer"
    grep -q 'BOINC client no longer exists' "$(slot_dir)/stderr.txt" || fail "the worker did not say why it exited"
    expect_resume
    start_client
    finish_case 2
}

# SIGKILL of the worker and the client at once; the client started again
# restarts the task.
case_kill_both() {
    local pid cpid
    lay_out "$unit_passing" normal
    start_client
    wait_until "$task_limit" checkpointed
    pid=$t_pid
    cpid=$(client_pid)
    kill -KILL "$pid" "$cpid"
    wait_gone "$pid" 10 || fail "worker $pid survived SIGKILL"
    wait_gone "$cpid" 10 || fail "client $cpid survived SIGKILL"
    expect_resume
    start_client
    finish_case 2
}

# A report longer than the client keeps: the task's stderr loses its head
# (the echoed arguments), but the result file holds the whole answer.
case_stderr_cut() {
    local kept size
    lay_out "$unit_long_report" normal
    start_client
    finish_case cut
    kept="$(case_dir)/stderr_kept"
    size=$(wc -c <"$kept")
    note "the client kept $size bytes of stderr, the standalone run wrote $(wc -c <"$(standalone_dir "$unit_long_report")/stderr.txt")"
    [ "$size" -le 65536 ] || fail "the client kept $size bytes of stderr"
    ! grep -q '^argv\[1\]:' "$kept" || fail "the kept stderr still holds the echoed arguments"
    ! grep -q '^<checksum>' "$kept" || fail "the kept stderr still holds the checksum line"
    grep -q '</extra_info>' "$kept" || fail "the kept stderr lost the end of the report"
}

# SIGKILL of the worker inside the 2 s that boinc_finish waits, after the
# report is complete. The client may count the task done or run it again
# from its last checkpoint, which appends a second complete report; either
# way the last complete report is the answer.
case_kill_in_finish() {
    local pid start=$SECONDS reports
    lay_out "$unit_passing" normal
    start_client
    # The worker's pid from the client first: asked for after the finish,
    # the answer may come after the 2 s on a loaded machine. Then the slot's
    # stderr is read as it grows, with the shell's own commands only, and
    # ahead of the machine's other work where that is allowed (as root), so
    # that the kill comes within those 2 s.
    local stderr
    stderr="$(slot_dir)/stderr.txt"
    wait_until "$task_limit" running
    pid=$t_pid
    renice -n -10 -p "$BASHPID" >/dev/null 2>&1 || true
    watch_stderr_once_written "$stderr" "$start"
    while :; do
        scan_stderr
        [ -z "$finish_seen" ] || break
        [ $((SECONDS - start)) -lt "$task_limit" ] || fail "the worker never called boinc_finish"
        if ! alive "$pid"; then
            poll
            [ "$t_ready" != yes ] || fail "the worker ended before its boinc_finish was seen"
            wait_until "$task_limit" running
            pid=$t_pid
        fi
        tick
    done
    alive "$pid" || fail "the worker ended before the kill"
    # Held still, then killed only while still inside the wait.
    kill -STOP "$pid"
    [ ! -e "$(slot_dir)/boinc_finish_called" ] || { kill -CONT "$pid"; fail "the worker was past boinc_finish's wait before the kill"; }
    kill -KILL "$pid"
    renice -n 0 -p "$BASHPID" >/dev/null 2>&1 || true
    wait_gone "$pid" 10 || fail "worker $pid survived SIGKILL"
    expect_resume
    finish_case any
    reports=$(grep -c '^</extra_info>$' "$(project_dir)/$(output_name)")
    note "the client ran the worker $(grep -c '^argv\[1\]:' "$(case_dir)/stderr_kept") times; $reports complete reports in the result file"
}
