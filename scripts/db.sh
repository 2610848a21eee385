#!/usr/bin/env bash
# The private MariaDB server: its own data folder, socket and TCP port on 127.0.0.1; no system service.
#   db.sh start | stop | status          the installation's server (settings from conf/server.ini [CORE])
#   db.sh test-start DIR | test-stop DIR a throw-away server for the test suite, credentials in DIR/test.conf
set -euo pipefail
source "$(dirname "$0")/lib.sh"

MARIADBD=$(command -v mariadbd || echo /usr/sbin/mariadbd)
[ -x "$MARIADBD" ] || die "mariadbd not found: run scripts/setup.sh first"

# Runs an administrative statement through the server's socket as the operating-system user.
admin_sql() { mariadb --no-defaults -S "$SOCK" -u "$(id -un)" "$@"; }

gen_password() { head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20; }

server_alive() { [ -f "$PIDF" ] && kill -0 "$(cat "$PIDF")" 2>/dev/null; }

start_server() { # DATADIR PORT SOCKET PIDFILE LOGFILE [extra mariadbd options...]
  DATA=$1 PORT=$2 SOCK=$3 PIDF=$4 LOG=$5; shift 5
  if server_alive; then return 0; fi
  mkdir -p "$DATA" "$(dirname "$SOCK")" "$(dirname "$PIDF")" "$(dirname "$LOG")"
  local userarg=()
  [ "$(id -u)" = 0 ] && userarg=(--user=root)
  if [ ! -d "$DATA/mysql" ]; then
    say "creating the database files in $DATA"
    # Its bootstrap server has been seen to crash on a loaded machine: into an empty folder, a few
    # tries, emptying it again in between (a folder that held anything gets one try).
    local made=0 tries=1
    [ -z "$(ls -A "$DATA")" ] && tries=3
    for _ in $(seq 1 "$tries"); do
      if mariadb-install-db --no-defaults --datadir="$DATA" "${userarg[@]}" \
           --auth-root-authentication-method=socket --skip-test-db >"$LOG.install" 2>&1; then made=1; break; fi
      [ "$tries" = 3 ] && find "$DATA" -mindepth 1 -delete
    done
    [ "$made" = 1 ] || { cat "$LOG.install" >&2; die "mariadb-install-db failed"; }
  fi
  say "starting MariaDB on 127.0.0.1:$PORT (data $DATA)"
  "$MARIADBD" --no-defaults "${userarg[@]}" --datadir="$DATA" --socket="$SOCK" --port="$PORT" \
    --bind-address=127.0.0.1 --pid-file="$PIDF" --log-error="$LOG" --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=2000 --innodb-buffer-pool-size=512M --skip-log-bin "$@" \
    </dev/null >/dev/null 2>&1 9>&- &
  local pid=$!
  for _ in $(seq 1 900); do
    if mariadb-admin --no-defaults -S "$SOCK" -u "$(id -un)" ping >/dev/null 2>&1; then return 0; fi
    # A server that ended (its port taken meanwhile, say) will not answer: let the caller decide.
    kill -0 "$pid" 2>/dev/null || { tail -5 "$LOG" >&2 || true; return 1; }
    sleep 0.1
  done
  tail -20 "$LOG" >&2 || true
  die "MariaDB did not start (log: $LOG)"
}

stop_server() {
  server_alive || { rm -f "$PIDF"; return 0; }
  local pid; pid=$(cat "$PIDF")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || { say "MariaDB stopped"; return 0; }; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

load_schema() { # DATABASE
  admin_sql "$1" < "$QARV_SRC/db/schema.sql"
}

# The test run a test database serves: the ctest that started this script, as "pid start-time" (a pid
# comes back; with its start time it names one process). Empty when no ctest started it.
ctest_run() {
  local pid=$PPID stat
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ctest ] || return 0
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  echo "$pid $(echo "$stat" | awk '{print $20}')"
}

# Whether a run named by ctest_run still runs.
run_alive() { # "pid start-time"
  local pid=${1%% *} stat
  [ -n "$1" ] && stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "$pid $(echo "$stat" | awk '{print $20}')" = "$1" ]
}

# Takes the test folder's run lock (held until the script ends) and reads the ctest run that asks
# (RUN, empty outside ctest) and the one that started the folder's server (OWNER).
claim_run_lock() { # DIR
  exec 9>"$1/run.lock"
  flock 9
  RUN=$(ctest_run)
  OWNER=$(cat "$1/run.owner" 2>/dev/null || true)
}

free_port() {
  local p
  for p in $(seq "$1" $(($1 + 200))); do
    ss -Hltn "sport = :$p" 2>/dev/null | grep -q . || { echo "$p"; return; }
  done
  die "no free port from $1"
}

cmd=${1:-}
case "$cmd" in
  start|stop|status)
    CONF=$QARV_ROOT/conf/server.ini
    [ -f "$CONF" ] || die "$CONF not found: build first (scripts/build.sh)"
    DATA=$QARV_ROOT/db/data SOCK=$QARV_ROOT/run/mariadb.sock PIDF=$QARV_ROOT/run/mariadb.pid
    case "$cmd" in
      stop) stop_server; exit 0 ;;
      status) if server_alive; then echo "running (pid $(cat "$PIDF"))"; else echo "stopped"; exit 3; fi; exit 0 ;;
    esac
    PORT=$(ini_get "$CONF" CORE DataBasePort 3539)
    NAME=$(ini_get "$CONF" CORE DataBaseName xelt_db)
    USER_=$(ini_get "$CONF" CORE DataBaseUser root)
    # Temporary tables in the installation's own folder: /tmp is shared and cleaned by others.
    mkdir -p "$QARV_ROOT/db/tmp"
    start_server "$DATA" "$PORT" "$SOCK" "$PIDF" "$QARV_ROOT/log/mariadb.err" --tmpdir="$QARV_ROOT/db/tmp" \
      || die "MariaDB did not start (log: $QARV_ROOT/log/mariadb.err)"
    # The database password is made at first set-up and kept only in server.ini.
    PWFILE=$QARV_ROOT/db/.initialised
    if [ ! -f "$PWFILE" ]; then
      PW=$(gen_password)
      admin_sql -e "CREATE DATABASE IF NOT EXISTS \`$NAME\` CHARACTER SET utf8mb4;
        CREATE USER IF NOT EXISTS '$USER_'@'127.0.0.1' IDENTIFIED BY '$PW';
        ALTER USER '$USER_'@'127.0.0.1' IDENTIFIED BY '$PW';
        GRANT ALL ON \`$NAME\`.* TO '$USER_'@'127.0.0.1';"
      "$QARV_SRC/scripts/setpassword.sh" "$CONF" CORE DataBasePWD "$PW"
      "$QARV_SRC/scripts/setpassword.sh" "$CONF" CWMPD DataBasePWD "$PW"
      touch "$PWFILE"
    fi
    # The file depot's transfer credentials, made once like the database password: without them
    # anyone on the network could upload a file that the hub then hands on as a device's backup.
    # The CPEs get them in every Upload and Download.
    DEPOTFILE=$QARV_ROOT/db/.depot_credentials
    SP=$QARV_ROOT/conf/systemParam.ini
    if [ ! -f "$DEPOTFILE" ] && [ -f "$SP" ]; then
      ini_set "$SP" FILE AuthUsername "depot-$(gen_password | head -c 8)"
      # 14 characters: the most the system-parameter form takes, so that it shows the password whole.
      "$QARV_SRC/scripts/setpassword.sh" "$SP" FILE AuthPassword "$(gen_password | head -c 14)"
      ini_set "$SP" FILE AuthMode 2
      touch "$DEPOTFILE"
      say "file depot credentials made (Digest; [FILE] in $SP)"
    fi
    # The pair CPEs are woken with (connection requests), made once like the depot's: TR-069 CPEs ask
    # every connection request for credentials, so without a pair no wake is ever accepted. Each new
    # CPE is given the pair in its first session and keeps it in its device record; a pair an
    # administrator set stays.
    WAKEFILE=$QARV_ROOT/db/.wake_credentials
    if [ ! -f "$WAKEFILE" ] && [ -f "$SP" ]; then
      if [ -z "$(ini_get "$SP" DEVICE AccessUsername "")" ]; then
        ini_set "$SP" DEVICE AccessUsername "cr-$(gen_password | head -c 8)"
        "$QARV_SRC/scripts/setpassword.sh" "$SP" DEVICE AccessPassword "$(gen_password | head -c 14)"
        say "connection-request credentials for new CPEs made ([DEVICE] in $SP)"
      fi
      touch "$WAKEFILE"
    fi
    load_schema "$NAME"
    # The first operator "admin", created once; its password is shown once (or QARV_ADMIN_PASSWORD).
    if [ -x "$QARV_ROOT/bin/adminsetup" ]; then
      "$QARV_ROOT/bin/adminsetup" --conf "$QARV_ROOT/conf" || die "adminsetup failed"
    fi
    say "database $NAME ready on 127.0.0.1:$PORT"
    ;;
  test-start)
    # mariadbd takes a relative --socket or --pid-file as inside its data folder: absolute paths only.
    DIR=$(mkdir -p "${2:?test-start DIR}" && cd "$2" && pwd)
    DATA=$DIR/data SOCK=$DIR/mariadb.sock PIDF=$DIR/mariadb.pid
    # One test run a build folder: a second one's stop would drop the first one's databases and end
    # its server under it. The check and the claim under one lock, against two runs starting at once.
    claim_run_lock "$DIR"
    if [ -n "$RUN" ] && [ "$OWNER" != "$RUN" ] && run_alive "$OWNER"; then
      die "another test run (ctest, pid ${OWNER%% *}) uses the test database of $DIR: wait until it ends, or run this one in another build folder"
    fi
    if [ -n "$RUN" ]; then echo "$RUN" > "$DIR/run.owner"; fi
    if ! server_alive; then
      # Several test runs on one machine may race for a port: try a few.
      started=0
      # Its temporary tables in a folder of its own: the machine's /tmp is shared with whatever else runs.
      mkdir -p "$DIR/tmp"
      for _ in 1 2 3 4 5; do
        PORT=$(free_port $((3640 + RANDOM % 2000)))
        if start_server "$DATA" "$PORT" "$SOCK" "$PIDF" "$DIR/mariadb.err" --tmpdir="$DIR/tmp" \
             --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0; then started=1; break; fi
      done
      [ "$started" = 1 ] || die "MariaDB did not start (log: $DIR/mariadb.err)"
      PW=$(gen_password)
      admin_sql -e "CREATE USER IF NOT EXISTS 'qarv_test'@'127.0.0.1' IDENTIFIED BY '$PW';
        ALTER USER 'qarv_test'@'127.0.0.1' IDENTIFIED BY '$PW';
        GRANT ALL ON *.* TO 'qarv_test'@'127.0.0.1' WITH GRANT OPTION;"
      umask 077
      printf 'host=127.0.0.1\nport=%s\nuser=qarv_test\npassword=%s\nsocket=%s\n' "$PORT" "$PW" "$SOCK" > "$DIR/test.conf"
    fi
    ;;
  test-stop)
    DIR=${2:?test-stop DIR}
    [ -d "$DIR" ] || exit 0
    DIR=$(cd "$DIR" && pwd)
    PIDF=$DIR/mariadb.pid SOCK=$DIR/mariadb.sock
    claim_run_lock "$DIR"
    if [ -n "$OWNER" ] && [ "$OWNER" != "$RUN" ] && run_alive "$OWNER"; then
      say "the test database of $DIR serves another test run (ctest, pid ${OWNER%% *}): left running for it"
      exit 0
    fi
    rm -f "$DIR/run.owner"
    if server_alive; then
      # Databases of test programs that ended without dropping theirs (a crash, a time-out): a run
      # leaves none. Named as they are listed, so that such a program can be found. MariaDB may leave
      # a "<table>.TRG-" file that keeps it from removing the folder: those go before a second try.
      left=$(admin_sql -N -e "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 't\\_%'" || true)
      for name in $left; do
        if ! admin_sql -e "DROP DATABASE IF EXISTS \`$name\`" 2>/dev/null; then
          find "$DIR/data/$name" -maxdepth 1 -type f -name '*.TRG-' -delete 2>/dev/null || true
          admin_sql -e "DROP DATABASE IF EXISTS \`$name\`" || continue
        fi
        say "dropped the test database $name left behind"
      done
    fi
    stop_server
    ;;
  *) echo "usage: db.sh start|stop|status|test-start DIR|test-stop DIR" >&2; exit 2 ;;
esac
