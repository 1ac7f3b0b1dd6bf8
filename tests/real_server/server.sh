# A BOINC project on this machine, for the real-server test and the demo:
# BOINC's server built from source, a private MariaDB and Apache on free
# loopback ports, make_project into a scratch folder, quorvex deployed with
# scripts/deploy-project, and Debian's clients attached through the
# project's web pages. Sourced; the caller sets:
#   root   this source tree        work   the scratch folder (emptied)
#   build  the quorvex build to publish
#   keep   the folder kept between runs (the server's build, the client)
# Every process started here is recorded in $work/pids and ended by
# end_everything, which the caller traps on EXIT.

project_name=quorvex
db_name=quorvex_test
db_user=boincadm
db_password=quorvex-db
rpc_password=quorvex-test

# One line naming what failed and the log to read; the caller's trap ends
# what was started.
setup_failed() { # WHAT LOG
  echo "real server: $1 failed; read $2" >&2
  exit 1
}

remember() { echo "$1 $2" >>"$work/pids"; }

# Ends every process remembered, newest first: clients (and the tasks they
# started, found by their slots), daemons, Apache, MariaDB.
end_everything() {
  local pid what
  [ -f "$work/pids" ] || return 0
  if [ -x "$work/project/bin/stop" ]; then
    (cd "$work/project" && PATH=$work/python:$PATH timeout 60 bin/stop >/dev/null 2>&1) || true
  fi
  # Tasks bin/start ran in cron mode run on detached, holding their locks.
  for pid in $(task_lock_holders); do kill -TERM "$pid" 2>/dev/null; done
  for t in "$work"/clients/*/pid; do
    [ -f "$t" ] || continue
    for pid in $(task_pids "$(cat "$t")"); do kill -KILL "$pid" 2>/dev/null; done
  done
  tac "$work/pids" | while read -r pid what; do
    # Apache's children end after their parent: wait for them too.
    local group="$pid $(cat /proc/"$pid"/task/*/children 2>/dev/null)"
    kill -TERM "$pid" 2>/dev/null || continue
    for p in $group; do
      for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$p" 2>/dev/null || true
    done
  done
  rm -f "$work/pids"
}

# The processes holding a lock in the project's pid_<host>/: the daemons
# and the tasks started by bin/start in cron mode.
task_lock_holders() {
  [ -d "$work/project" ] || return 0
  lslocks -n -r -o PID,PATH 2>/dev/null | awk -v d="$work/project/pid_" 'index($2, d) == 1 { print $1 }'
  return 0
}

# The tasks a client runs: its children.
task_pids() { # CLIENT_PID
  cat /proc/"$1"/task/*/children 2>/dev/null
  return 0
}

port_is_free() {
  local hex table tables=()
  hex=$(printf '%04X' "$1")
  for table in /proc/net/tcp /proc/net/tcp6; do [ -r "$table" ] && tables+=("$table"); done
  # One awk, no pipe into grep -q: under pipefail the writer's SIGPIPE
  # would make a port in use look free.
  awk -v port="$hex" 'FNR > 1 { split($2, a, ":"); if (a[2] == port) used = 1 } END { exit used }' \
      "${tables[@]}" </dev/null
}
# In 28000-31999: below the kernel's ports for outgoing connections (32768
# on, by default), so that none takes a port between its check and its
# bind; the real client's tests take 20000-27999.
next_port=$((28000 + RANDOM % 250 * 16))
free_port() {
  until port_is_free "$next_port"; do next_port=$((next_port + 1)); done
  echo "$next_port"
  next_port=$((next_port + 1))
}

# Polls COMMAND every half second until it succeeds or SECONDS pass.
wait_for() { # SECONDS COMMAND...
  local limit=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$limit" ] || return 1
    sleep 0.5
  done
}

server_packages=(mariadb-server mariadb-client default-libmysqlclient-dev apache2 libapache2-mod-php
                 php-mysql php-xml php-cli python3-mysqldb libssl-dev libcurl4-openssl-dev pkg-config
                 autoconf automake libtool m4 curl chromium)

# The packages, without letting their services start.
install_server_packages() {
  local missing=() p
  for p in "${server_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || { echo "real server: packages missing (${missing[*]}); run as root to install them" >&2; exit 1; }
  local policy=/usr/sbin/policy-rc.d had_policy=
  [ -e "$policy" ] && had_policy=1
  [ -n "$had_policy" ] || { printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod 755 "$policy"; }
  "$root/scripts/install-deps" "${missing[@]}" >"$keep/install.log" 2>&1
  local status=$?
  [ -n "$had_policy" ] || rm -f "$policy"
  [ "$status" = 0 ] || setup_failed "installing ${missing[*]}" "$keep/install.log"
}

# Debian's client, unpacked from its package (no service installed).
find_client() {
  if command -v boinc >/dev/null && command -v boinccmd >/dev/null; then
    boinc=$(command -v boinc); boinccmd=$(command -v boinccmd); return 0
  fi
  local dir=$keep/boinc-client
  boinc=$dir/usr/bin/boinc
  boinccmd=$dir/usr/bin/boinccmd
  [ -x "$boinc" ] && [ -x "$boinccmd" ] && return 0
  {
    "$root/scripts/install-deps" libcurl4 libx11-6 libxss1 libboinc7 &&
    { apt-cache show boinc-client >/dev/null 2>&1 || apt-get update -qq; } &&
    rm -rf "$dir" && mkdir -p "$dir/debs" &&
    (cd "$dir/debs" && apt-get download -q -o APT::Sandbox::User=root boinc-client </dev/null) &&
    dpkg-deb -x "$dir"/debs/boinc-client_*.deb "$dir"
  } >"$keep/client-install.log" 2>&1 || setup_failed "getting Debian's boinc-client" "$keep/client-install.log"
}

build_server() {
  boinc_src=$("$root/scripts/build-boinc-server" "$keep") || exit 1
}

start_mariadb() {
  local d=$work/db
  mkdir -p "$d"
  db_port=$(free_port)
  db_socket=$d/socket
  mariadb-install-db --no-defaults --datadir="$d/data" --user="$(id -un)" --auth-root-authentication-method=socket \
    >"$d/install.log" 2>&1 || setup_failed "mariadb-install-db" "$d/install.log"
  setsid mariadbd --no-defaults --datadir="$d/data" --socket="$db_socket" --port="$db_port" --bind-address=127.0.0.1 \
    --user="$(id -un)" --pid-file="$d/pid" --log-error="$d/error.log" --skip-log-bin </dev/null >"$d/out.log" 2>&1 &
  remember $! mariadbd
  wait_for 60 mariadb-admin --no-defaults -S "$db_socket" -u root ping >/dev/null 2>&1 \
    || setup_failed "MariaDB on 127.0.0.1:$db_port" "$d/error.log"
  mariadb --no-defaults -S "$db_socket" -u root >>"$d/install.log" 2>&1 <<EOF || setup_failed "creating the database user" "$d/install.log"
CREATE USER '$db_user'@'127.0.0.1' IDENTIFIED BY '$db_password';
CREATE USER '$db_user'@'localhost' IDENTIFIED BY '$db_password';
GRANT ALL ON *.* TO '$db_user'@'127.0.0.1';
GRANT ALL ON *.* TO '$db_user'@'localhost';
EOF
}

# SQL on the project's database; tab-separated rows.
sql() { mariadb --no-defaults -S "$db_socket" -u root -N -B "$db_name" -e "$1"; }

make_boinc_project() {
  web_port=$(free_port)
  project=$work/project
  url=http://127.0.0.1:$web_port/$project_name/
  mkdir -p "$work/python"
  # Debian's python3, the one python3-mysqldb is installed for.
  ln -sf /usr/bin/python3 "$work/python/python"
  ln -sf /usr/bin/python3 "$work/python/python3"
  export PATH=$work/python:$PATH
  export USER=${USER:-$(id -un)}
  (cd "$boinc_src/tools" && ./make_project --no_query --srcdir "$boinc_src" --project_root "$project" \
     --url_base "http://127.0.0.1:$web_port/" --db_host "127.0.0.1:$db_port" --db_user "$db_user" \
     --db_passwd "$db_password" --db_name "$db_name" "$project_name" "quorvex on a real server") \
    >"$work/make_project.log" 2>&1 || setup_failed "make_project" "$work/make_project.log"
  # make_project names the host of the URL (localhost); bin/start runs the
  # daemons of the host whose name is this machine's.
  sed -i "s|<host>[^<]*</host>|<host>$(hostname)</host>|" "$project/config.xml"
  # 1.4.7 writes href="url" here: the scheduler's address, written out.
  local scheduler=http://127.0.0.1:$web_port/${project_name}_cgi/cgi
  printf '<scheduler>%s</scheduler>\n<link rel="boinc_scheduler" href="%s">\n' "$scheduler" "$scheduler" \
    >"$project/html/user/schedulers.txt"
}

# The project's files belong to the web server's user, which writes uploads
# and the scheduler's logs.
hand_project_to_web_user() {
  [ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$project"
  return 0
}

start_apache() {
  local d=$work/apache m=/usr/lib/apache2/modules
  mkdir -p "$d/run"
  local user=
  [ "$(id -u)" -eq 0 ] && user="User www-data
Group www-data"
  cat >"$d/httpd.conf" <<EOF
ServerRoot $d
ServerName 127.0.0.1
Listen 127.0.0.1:$web_port
PidFile $d/httpd.pid
DefaultRuntimeDir $d/run
ErrorLog $d/error.log
LogFormat "%h %t \"%r\" %>s %b" common
CustomLog $d/access.log common
$user
LoadModule mpm_prefork_module $m/mod_mpm_prefork.so
LoadModule authz_core_module $m/mod_authz_core.so
LoadModule access_compat_module $m/mod_access_compat.so
LoadModule alias_module $m/mod_alias.so
LoadModule dir_module $m/mod_dir.so
LoadModule mime_module $m/mod_mime.so
LoadModule cgi_module $m/mod_cgi.so
LoadModule php_module $m/libphp8.2.so
TypesConfig /etc/mime.types
DirectoryIndex index.php index.html
<FilesMatch "\.php\$">
    SetHandler application/x-httpd-php
</FilesMatch>
DocumentRoot $project/html/user
Include $project/$project_name.httpd.conf
EOF
  # A session of its own: Apache ends its whole process group when it stops.
  setsid apache2 -f "$d/httpd.conf" -DFOREGROUND </dev/null >"$d/out.log" 2>&1 &
  remember $! apache2
  wait_for 30 curl -sf -o /dev/null "$url" || setup_failed "Apache on 127.0.0.1:$web_port" "$d/error.log"
}

deploy_quorvex() {
  (cd "$project" && "$root/scripts/deploy-project" "$project" "$build") >"$work/deploy.log" 2>&1 \
    || setup_failed "scripts/deploy-project" "$work/deploy.log"
}

start_daemons() {
  (cd "$project" && bin/start) >"$work/start.log" 2>&1 || setup_failed "bin/start" "$work/start.log"
  local f pid
  for f in "$project"/pid_*/*.pid; do
    pid=$(cat "$f") && remember "$pid" "$(basename "$f" .pid)"
  done
}

# An account through the project's web page; prints its authenticator.
create_account() { # NAME
  local email=$1@example.invalid password=pw-$1 hash answer
  hash=$(printf '%s' "$password$email" | md5sum | cut -d' ' -f1)
  answer=$(curl -sf "${url}create_account.php?email_addr=$email&passwd_hash=$hash&user_name=$1") || return 1
  sed -n 's:.*<authenticator>\(.*\)</authenticator>.*:\1:p' <<<"$answer"
}

# A client of its own (data folder, GUI RPC port, account) attached to the
# project. Its files: $work/clients/NAME/{D,port,out}.
start_client() { # NAME
  local c=$work/clients/$1 auth
  mkdir -p "$c/D"
  auth=$(create_account "$1") && [ -n "$auth" ] || setup_failed "creating the account of client $1" "$work/apache/error.log"
  echo "$auth" >"$c/auth"
  echo "$rpc_password" >"$c/D/gui_rpc_auth.cfg"
  cat >"$c/D/cc_config.xml" <<EOF
<cc_config><options><ncpus>1</ncpus><no_priority_change>1</no_priority_change><no_gpus>1</no_gpus><report_results_immediately>1</report_results_immediately></options></cc_config>
EOF
  cat >"$c/D/global_prefs_override.xml" <<EOF
<global_preferences>
  <run_on_batteries>1</run_on_batteries><run_if_user_active>1</run_if_user_active>
  <suspend_cpu_usage>0</suspend_cpu_usage><cpu_usage_limit>100</cpu_usage_limit><max_ncpus_pct>100</max_ncpus_pct>
  <disk_max_used_gb>1000</disk_max_used_gb><disk_max_used_pct>100</disk_max_used_pct><disk_min_free_gb>0</disk_min_free_gb>
  <work_buf_min_days>0</work_buf_min_days><work_buf_additional_days>0.01</work_buf_additional_days>
  <cpu_scheduling_period_minutes>600</cpu_scheduling_period_minutes><leave_apps_in_memory>0</leave_apps_in_memory>
</global_preferences>
EOF
  [ -f "$c/port" ] || free_port >"$c/port"
  run_client "$1"
  (cd "$c/D" && "$boinccmd" --host "127.0.0.1:$(cat "$c/port")" --passwd "$rpc_password" \
     --project_attach "$url" "$auth") >>"$c/out" 2>&1 || setup_failed "attaching client $1" "$c/out"
}

# (Re)starts the client NAME on its data folder.
run_client() { # NAME
  local c=$work/clients/$1
  (cd "$c/D" && exec "$boinc" --dir "$c/D" --gui_rpc_port "$(cat "$c/port")" --allow_multiple_clients \
     --skip_cpu_benchmarks --no_gpus --no_info_fetch) </dev/null >>"$c/out" 2>&1 &
  echo $! >"$c/pid"
  remember $! "client-$1"
  wait_for 30 client_answers "$1" || setup_failed "client $1 on GUI RPC port $(cat "$c/port")" "$c/out"
}

client_rpc() { # NAME ARGS...
  local c=$work/clients/$1
  shift
  "$boinccmd" --host "127.0.0.1:$(cat "$c/port")" --passwd "$rpc_password" "$@"
}
# Asks the clients to contact the scheduler now, at most every 5 s: a client
# that was told "no tasks available" waits minutes before it reports or
# asks again.
nudged_at=0
nudge() { # CLIENT...
  [ "$SECONDS" -ge $((nudged_at + 5)) ] || return 0
  nudged_at=$SECONDS
  local c
  for c in "$@"; do client_rpc "$c" --project "$url" update >/dev/null 2>&1; done
  return 0
}
client_answers() { client_rpc "$1" --get_cc_status >/dev/null 2>&1; }

# A daemon of config.xml that is not running: its name and last log lines.
dead_daemons() {
  local f pid name dead=0
  for f in "$project"/pid_*/*.pid; do
    pid=$(cat "$f" 2>/dev/null)
    name=$(basename "$f" .pid)
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "daemon $name is not running; its last lines:"
      tail -n 15 "$project"/log_*/"$name".log 2>/dev/null | sed 's/^/    /'
      dead=1
    fi
  done
  [ "$dead" = 0 ]
}

# Set-up from nothing to a project with quorvex deployed and daemons
# running; prints the time of each part.
stand_up_project() {
  local t=$SECONDS
  rm -rf "$work"
  mkdir -p "$work" "$keep"
  install_server_packages
  build_server
  find_client
  echo "real server: BOINC server built or found in $((SECONDS - t)) s ($boinc_src)"
  t=$SECONDS
  start_mariadb
  make_boinc_project
  deploy_quorvex
  start_daemons
  hand_project_to_web_user
  start_apache
  echo "real server: project up in $((SECONDS - t)) s at $url"
}
