# Helpers for driving Debian's BOINC client over one hand-made data directory
# per case. Sourced by run; every function works on the case named by $case,
# whose files live in $cases_dir/$case.
#
# A case directory holds:
#   D/             the client's data directory
#   port           the GUI RPC port of its client
#   client.out     the client's standard output and error, all starts
#   pids           every client and worker pid seen, one a line, for cleanup
#   samples        one line per poll: seconds pid state fraction ckpt_cpu cpu task_elapsed
#   log            what the case did and found

project_url=http://127.0.0.1:9/quorvex/
project_dir_name=127.0.0.1_9_quorvex
rpc_password=quorvex-test
app_version=100

case_dir() { echo "$cases_dir/$case"; }
data_dir() { echo "$cases_dir/$case/D"; }
project_dir() { echo "$cases_dir/$case/D/projects/$project_dir_name"; }
result_name() { echo "${case}_r0"; }
output_name() { echo "${case}_r0_0"; }

note() { echo "$(date +%T) $*" >>"$(case_dir)/log"; }
fail() { note "FAIL: $*"; echo "$*" >"$(case_dir)/failed"; exit 1; }

# A port nobody listens on, from /proc/net/tcp; the caller hands out ports
# one by one so that parallel cases never pick the same one.
port_is_free() {
    local hex table tables=()
    hex=$(printf '%04X' "$1")
    for table in /proc/net/tcp /proc/net/tcp6; do [ -r "$table" ] && tables+=("$table"); done
    # One awk, no pipe into grep -q: under pipefail the writer's SIGPIPE
    # would make a port in use look free.
    awk -v port="$hex" 'FNR > 1 { split($2, a, ":"); if (a[2] == port) used = 1 } END { exit used }' \
        "${tables[@]}" </dev/null
}

# global_prefs_override.xml: never let the load of the other cases (or of the
# machine), its disk or its memory hold the work, and the given
# leave_apps_in_memory.
write_prefs() {
    cat >"$(data_dir)/global_prefs_override.xml" <<EOF
<global_preferences>
  <run_on_batteries>1</run_on_batteries>
  <run_if_user_active>1</run_if_user_active>
  <suspend_cpu_usage>0</suspend_cpu_usage>
  <cpu_usage_limit>100</cpu_usage_limit>
  <max_ncpus_pct>100</max_ncpus_pct>
  <disk_max_used_gb>1000</disk_max_used_gb>
  <disk_max_used_pct>100</disk_max_used_pct>
  <disk_min_free_gb>0</disk_min_free_gb>
  <ram_max_used_busy_pct>100</ram_max_used_busy_pct>
  <ram_max_used_idle_pct>100</ram_max_used_idle_pct>
  <cpu_scheduling_period_minutes>600</cpu_scheduling_period_minutes>
  <leave_apps_in_memory>$1</leave_apps_in_memory>
</global_preferences>
EOF
}

# The BOINC libraries the app version ships beside the worker: none for a
# static worker, which has no program interpreter.
if LC_ALL=C readelf -lW "$worker" | grep 'Requesting program interpreter' >/dev/null; then
    worker_libraries=(libboinc_api.so.7 libboinc.so.7)
else
    worker_libraries=()
fi

# The file the dynamic linker gives the worker for library $1.
worker_library() {
    ldd "$worker" | awk -v lib="$1" '$1 == lib && $3 ~ /^\// { print $3 }'
}

# lay_out ARGS PRIORITY: the data directory for one work unit, as a project
# on a closed loopback port would leave it after sending the task.
# PRIORITY is "normal" (cc_config's no_priority_change) or "default".
lay_out() {
    local args=$1 priority=$2 d p
    d=$(data_dir)
    p=$(project_dir)
    mkdir -p "$p"
    cp "$worker" "$p/quorvex"
    # The two BOINC libraries go beside the worker, as a volunteer whose
    # device lacks them installs them: the client puts the project
    # directory first on the task's LD_LIBRARY_PATH.
    local lib library_infos= library_refs=
    for lib in "${worker_libraries[@]}"; do
        cp "$(worker_library "$lib")" "$p/$lib" || fail "the worker links no $lib"
        library_infos+="  <file_info>
    <name>$lib</name>
  </file_info>
"
        library_refs+="    <file_ref>
      <file_name>$lib</file_name>
    </file_ref>
"
    done
    echo "<account><master_url>$project_url</master_url></account>" >"$d/account_$project_dir_name.xml"
    echo "$rpc_password" >"$d/gui_rpc_auth.cfg"
    cat >"$p/app_info.xml" <<EOF
<app_info>
  <app>
    <name>quorvex</name>
    <user_friendly_name>quorvex</user_friendly_name>
  </app>
  <file_info>
    <name>quorvex</name>
    <executable/>
  </file_info>
${library_infos}  <app_version>
    <app_name>quorvex</app_name>
    <version_num>$app_version</version_num>
    <api_version>7.20.5</api_version>
    <file_ref>
      <file_name>quorvex</file_name>
      <main_program/>
    </file_ref>
${library_refs}  </app_version>
</app_info>
EOF
    cat >"$d/client_state.xml" <<EOF
<client_state>
<project>
  <master_url>$project_url</master_url>
  <project_name>quorvex</project_name>
</project>
<file_info>
  <name>$(output_name)</name>
  <max_nbytes>100000000</max_nbytes>
  <sticky/>
</file_info>
<workunit>
  <name>$case</name>
  <app_name>quorvex</app_name>
  <command_line>$args</command_line>
</workunit>
<result>
  <name>$(result_name)</name>
  <wu_name>$case</wu_name>
  <platform>x86_64-pc-linux-gnu</platform>
  <version_num>$app_version</version_num>
  <report_deadline>4102444800</report_deadline>
  <file_ref>
    <file_name>$(output_name)</file_name>
    <open_name>failed_sets.txt</open_name>
  </file_ref>
</result>
</client_state>
EOF
    if [ "$priority" = normal ]; then
        echo '<cc_config><options><no_priority_change>1</no_priority_change></options></cc_config>' >"$d/cc_config.xml"
    fi
    write_prefs 0
    echo "$args" >"$(case_dir)/args"
    : >"$(case_dir)/samples"
}

start_client() {
    local pid
    "$boinc" --dir "$(data_dir)" --gui_rpc_port "$(cat "$(case_dir)/port")" \
        --skip_cpu_benchmarks --no_info_fetch --unsigned_apps_ok --allow_multiple_clients --no_gpus \
        >>"$(case_dir)/client.out" 2>&1 </dev/null &
    pid=$!
    disown "$pid"
    echo "$pid" >>"$(case_dir)/pids"
    echo "$pid" >"$(case_dir)/client.pid"
    note "client started, pid $pid"
}

client_pid() { cat "$(case_dir)/client.pid"; }

# boinccmd on the case's client; a client that could not set up its GUI RPC
# port fails the case at once.
check_bind() {
    if grep -q 'GUI RPC bind to port' "$(case_dir)/client.out" 2>/dev/null; then
        fail "client could not bind its GUI RPC port: $(grep -m1 'GUI RPC bind' "$(case_dir)/client.out")"
    fi
}
rpc() {
    check_bind
    "$boinccmd" --host "127.0.0.1:$(cat "$(case_dir)/port")" --passwd "$rpc_password" "$@" </dev/null 2>&1
}

# Is PID a live process (not a zombie)?
# Watch loops that must keep up with a worker on a loaded machine use only
# the shell's own commands below: a new process per look can take longer
# than the moment watched for.

# tick: a pause of 20 ms, a read that times out on a fifo nobody writes.
tick() {
    local ignored
    if [ -z "${tick_fd:-}" ]; then
        mkfifo "$cases_dir/$case/tick"
        exec {tick_fd}<>"$cases_dir/$case/tick"
    fi
    read -r -t 0.02 -u "$tick_fd" ignored || true
}

# watch_stderr FILE: opens the slot's stderr for scan_stderr, from its start.
watch_stderr() {
    exec {stderr_fd}<"$1"
    stderr_partial="" starts_seen=0 finish_seen=""
}

# watch_stderr_once_written FILE START: waits for the slot's stderr to appear
# (failing the case $task_limit s after START), then watches it.
watch_stderr_once_written() {
    until [ -e "$1" ]; do
        [ $((SECONDS - $2)) -lt "$task_limit" ] || fail "the worker never wrote its stderr"
        tick
    done
    watch_stderr "$1"
}

# scan_stderr: reads what the worker added since the last scan; counts the
# starts (echoed argv[1] lines) in starts_seen and sets finish_seen once
# boinc_finish was called. A line read up to the end of the file may be the
# head of one still being written: it is kept and joined to the rest.
scan_stderr() {
    local chunk complete
    while :; do
        chunk=""
        IFS= read -r chunk <&"$stderr_fd" && complete=1 || complete=""
        stderr_partial+=$chunk
        [ -n "$complete" ] || return 0
        [[ $stderr_partial == "argv[1]:"* ]] && starts_seen=$((starts_seen + 1))
        [[ $stderr_partial == *"called boinc_finish"* ]] && finish_seen=1
        stderr_partial=""
    done
}

# read_slot_iteration FILE: the checkpoint's iteration into slot_iteration, 0 when none.
read_slot_iteration() {
    local key value
    slot_iteration=0
    { IFS=' ' read -r key value <"$1"; } 2>/dev/null || return 0
    [ "$key" = "iteration:" ] && [[ $value =~ ^[0-9]+$ ]] && slot_iteration=$value
    return 0
}

# Read by the shell itself: watch loops call it often.
alive() {
    local stat state
    { IFS= read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    state=${stat##*) }
    state=${state%% *}
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# CPU time of PID in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

wait_gone() {
    local pid=$1 limit=$2 start=$SECONDS
    while alive "$pid"; do
        [ $((SECONDS - start)) -lt "$limit" ] || return 1
        sleep 0.1
    done
}

# poll: one --get_tasks, parsed into the variables t_state, t_active, t_pid,
# t_fraction, t_ckpt_cpu, t_cpu, t_ready, t_exit, t_elapsed, t_final_cpu;
# a running task's values are appended to the samples and its pid to pids.
poll() {
    local out
    t_state=unreachable t_active='' t_pid=0 t_fraction=0 t_ckpt_cpu=0 t_cpu=0 t_ready=no t_exit='' t_elapsed='' t_final_cpu='' t_task_elapsed=0
    check_bind
    out=$(rpc --get_tasks) || return 1
    eval "$(awk -F': ' '
        function v(name, value) { gsub(/[^A-Za-z0-9_. -]/, "", value); printf "%s=\"%s\"\n", name, value }
        /^   state:/ { v("t_state", $2) }
        /^   active_task_state:/ { v("t_active", $2) }
        /^   PID:/ { v("t_pid", $2) }
        /^   fraction done:/ { v("t_fraction", $2) }
        /^   CPU time at last checkpoint:/ { v("t_ckpt_cpu", $2) }
        /^   current CPU time:/ { v("t_cpu", $2) }
        /^   elapsed task time:/ { v("t_task_elapsed", $2) }
        /^   ready to report:/ { v("t_ready", $2) }
        /^   exit_status:/ { v("t_exit", $2) }
        /^   final elapsed time:/ { v("t_elapsed", $2) }
        /^   final CPU time:/ { v("t_final_cpu", $2) }
    ' <<<"$out")"
    if [ "$t_pid" != 0 ]; then
        grep -qx "$t_pid" "$(case_dir)/pids" || echo "$t_pid" >>"$(case_dir)/pids"
        echo "$SECONDS $t_pid $t_active $t_fraction $t_ckpt_cpu $t_cpu $t_task_elapsed" >>"$(case_dir)/samples"
    fi
}

# wait_until LIMIT CONDITION...: polls until the shell condition holds on the
# polled values, or fails the case after LIMIT seconds.
wait_until() {
    local limit=$1 start=$SECONDS
    shift
    while :; do
        poll
        if eval "$*"; then return 0; fi
        [ $((SECONDS - start)) -lt "$limit" ] || fail "after ${limit}s still not: $* (state $t_state, active $t_active, pid $t_pid, fraction $t_fraction)"
        sleep 0.3
    done
}

gt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

running() { [ "$t_active" = EXECUTING ] && [ "$t_pid" != 0 ]; }

# The client has heard of a checkpoint of the running worker.
checkpointed() { running && gt "$t_ckpt_cpu" 0; }

slot_dir() { echo "$(data_dir)/slots/0"; }

# The iteration of the slot's checkpoint, 0 when there is none.
checkpoint_iteration() {
    local f
    f="$(slot_dir)/kvt_checkpoint.txt"
    if [ -f "$f" ]; then awk '/^iteration:/ { print $2; exit }' "$f"; else echo 0; fi
}

# Ends, by pid, every process of the case still alive: its clients and the
# workers they started.
# A pid is only ended while it still runs the case's client or worker, so
# that a pid the system has handed on is never touched.
end_processes() {
    local pid exe
    [ -f "$(case_dir)/pids" ] || return 0
    while read -r pid; do
        alive "$pid" || continue
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        if [ "$exe" = "$(readlink -f "$boinc")" ] || [ "$exe" = "$(project_dir)/quorvex" ]; then
            kill -KILL "$pid" 2>/dev/null
        fi
    done <"$(case_dir)/pids"
}
