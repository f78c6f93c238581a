# Helpers of the end-to-end cases (sourced by e2e.sh): home folders, the store
# and settings files, running the program, and the checks.
# shellcheck shell=bash

PASSED=0 FAILED=0 NCASE=0
CASE='' CASE_OK=1 HOME_DIR='' RC=0 LOG='' OUT='' RUN_T0=0 RUN_T1=0
HEADLESS_PID=''

# --- cases --------------------------------------------------------------------

fail() {
  CASE_OK=0
  printf '      %s: %s\n' "$CASE" "$*"
}

# Runs the case function case_NAME in a fresh home folder and counts it.
run_case() {
  CASE=$1 CASE_OK=1
  NCASE=$((NCASE + 1))
  HOME_DIR=$WORK/$(printf '%02d' "$NCASE")-$CASE
  mkdir -p "$HOME_DIR"
  write_ini
  : >"$HOME_DIR/trevalo.dat"
  local t=$SECONDS
  "case_$CASE"
  if [ $CASE_OK -eq 1 ]; then
    PASSED=$((PASSED + 1))
    printf 'ok    %s (%d s)\n' "$CASE" $((SECONDS - t))
  else
    FAILED=$((FAILED + 1))
    printf 'FAIL  %s (%d s), home folder %s\n' "$CASE" $((SECONDS - t)) "$HOME_DIR"
  fi
}

# --- settings and store ---------------------------------------------------------

# The settings every case starts from; ini adds or overrides lines (the later
# line for a key wins).
write_ini() {
  cat >"$HOME_DIR/trevalo.ini" <<EOF
HOMEDIR=$HOME_DIR
TIMEOUT=5
DELAYSTART=0
SERVER=127.0.0.1
PORT=$E2E_SMTP_PORT
EMAIL=$E2E_ADDRESS
FROM=trevalo@$E2E_DOMAIN
KEEPSTATS=65
FAILRECORDCNT=2
SOUNDON=0
GWDEPENDHOST=127.0.0.1
EOF
}

ini() {
  local line
  for line in "$@"; do printf '%s\n' "$line" >>"$HOME_DIR/trevalo.ini"; done
}

# A value as the store writes it: backslash, CR, LF and TAB escaped.
store_escape() {
  local v=$1
  v=${v//\\/\\\\}
  v=${v//$'\r'/\\r}
  v=${v//$'\n'/\\n}
  v=${v//$'\t'/\\t}
  printf '%s' "$v"
}

# store_test ID TYPEKEY ENABLED INTERVAL [NAME=VALUE ...]
# ENABLED is -1 or 0; INTERVAL is seconds or a schedule text such as 3d.
store_test() {
  local id=$1 key=$2 enabled=$3 interval=$4 p
  shift 4
  printf '%%%s\t%s\t%s\t%s\tNone\t0\n' "$id" "$key" "$enabled" "$interval" >>"$HOME_DIR/trevalo.dat"
  for p in "$@"; do
    printf '%s=%s\n' "${p%%=*}" "$(store_escape "${p#*=}")" >>"$HOME_DIR/trevalo.dat"
  done
}

# store_action KEYWORD AFTER REPEAT NOTIFY [NAME=VALUE ...], for the test
# stored last. REPEAT as in the store: negative means repeating off.
store_action() {
  local kw=$1 after=$2 repeat=$3 notify=$4 p
  shift 4
  printf '@%s\t1\t%s\t%s\t%s\n' "$kw" "$after" "$repeat" "$notify" >>"$HOME_DIR/trevalo.dat"
  for p in "$@"; do
    printf '%s=%s\n' "${p%%=*}" "$(store_escape "${p#*=}")" >>"$HOME_DIR/trevalo.dat"
  done
}

# --- running the program ------------------------------------------------------------

# Environment of every run: OpenSMTPD refuses a "helo" without a valid name.
trevalo_env=(env COMPUTERNAME=e2ehost)
# Put between the environment and the program by run_test_hosts.
RUN_WRAP=()

# run_test ID [LIMIT]: "trevalo --run ID" in the home folder, at most LIMIT
# seconds (60). Sets RC (124 when the limit ran out), OUT (printed lines), LOG
# (the test's log file), RUN_T0 and RUN_T1 (seconds since 1970 around it).
run_test() {
  local id=$1 limit=${2:-60}
  OUT=$HOME_DIR/run-$id.out
  LOG=$HOME_DIR/$(printf 'TVT%05d_00.log' "$id")
  RUN_T0=$(date +%s)
  (cd "$HOME_DIR" && "${trevalo_env[@]}" "${RUN_WRAP[@]}" timeout -k 5 "$limit" \
    "$TREVALO" "-conf=$HOME_DIR/trevalo.ini" --run "$id" >"$OUT" 2>"$HOME_DIR/run-$id.err")
  RC=$?
  RUN_T1=$(date +%s)
  expect_no_sanitizer_report "$HOME_DIR/run-$id.err"
}

# run_test_hosts HOSTS ID [LIMIT]: run_test with HOSTS (the lines of a hosts
# file) in place of /etc/hosts, for the program alone: it runs in a mount
# namespace of its own with the file bound over /etc/hosts, so the machine's
# file is never changed.
run_test_hosts() {
  local hosts=$HOME_DIR/hosts
  printf '%s\n' "$1" >"$hosts"
  chmod 644 "$hosts"
  # shellcheck disable=SC2016  # expanded by the inner shell
  RUN_WRAP=(unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts")
  run_test "$2" "${3:-60}"
  RUN_WRAP=()
}

# A sanitized build reports to standard error and may still exit with the
# status a case expects.
expect_no_sanitizer_report() {
  if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$1" 2>/dev/null; then
    fail "sanitizer report in $(basename "$1")"
  fi
}

# Starts "trevalo --headless" in the background (at most LIMIT seconds).
start_headless() {
  local limit=$1
  OUT=$HOME_DIR/headless.out
  (cd "$HOME_DIR" && exec "${trevalo_env[@]}" timeout -k 5 "$limit" \
    "$TREVALO" "-conf=$HOME_DIR/trevalo.ini" --headless >"$OUT" 2>"$HOME_DIR/headless.err") &
  HEADLESS_PID=$!
}

# Asks the headless monitor to stop (SIGTERM, which timeout passes on) and
# waits up to 30 s; sets RC. Also the clean-up of an interrupted run.
stop_headless() {
  [ -n "$HEADLESS_PID" ] || return 0
  kill -TERM "$HEADLESS_PID" 2>/dev/null
  local _
  for _ in $(seq 300); do
    kill -0 "$HEADLESS_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$HEADLESS_PID" 2>/dev/null; then
    # timeout's child is the program; both go.
    local children
    children=$(cat "/proc/$HEADLESS_PID/task/"*/children 2>/dev/null)
    # shellcheck disable=SC2086  # one pid a word
    kill -KILL "$HEADLESS_PID" $children 2>/dev/null
  fi
  wait "$HEADLESS_PID"
  RC=$?
  HEADLESS_PID=
  expect_no_sanitizer_report "$HOME_DIR/headless.err"
}

# --- checks -----------------------------------------------------------------------

expect_rc() {
  [ "$RC" -eq "$1" ] || fail "exit status $RC, expected $1$( [ "$RC" -eq 124 ] && printf ' (time limit)')"
}

# expect_in FILE TEXT: FILE holds TEXT (a fixed string) on one line.
expect_in() {
  grep -qF -- "$2" "$1" 2>/dev/null || fail "$(basename "$1") lacks: $2"
}

expect_not_in() {
  if grep -qF -- "$2" "$1" 2>/dev/null; then fail "$(basename "$1") holds: $2"; fi
}

# Number of lines of FILE holding TEXT.
count_in() {
  grep -cF -- "$2" "$1" 2>/dev/null || true
}

# Summary records "id time runtime", one a line, from tvtsum.dat.
summary_records() {
  local f=$HOME_DIR/tvtsum.dat
  [ -f "$f" ] || return 0
  local size
  size=$(stat -c %s "$f")
  [ $((size % 12)) -eq 0 ] || fail "tvtsum.dat holds $size bytes, not whole 12-byte records"
  od -An -v -w12 -t d4 --endian=little "$f" | awk 'NF == 3 { print $1, $2, $3 }'
}

summary_of() {
  summary_records | awk -v id="$1" '$1 == id'
}

# expect_result ID success|failure [MESSAGE]: the last --run counted exactly
# this result: its exit status, the log line of the result in the test's log
# and in the printed lines, one summary record for the id in the run's time
# (run time 0 or more for a success, -1 for a failure).
expect_result() {
  local id=$1 kind=$2 msg=${3:-} line recs n t rt
  if [ "$kind" = success ]; then
    expect_rc 0
    line="$id: tst_doactions SUCCESS ()"
  else
    expect_rc 1
    line="$id: tst_doactions FAILURE ($msg)"
  fi
  expect_in "$LOG" "$line"
  expect_in "$OUT" "$line"
  recs=$(summary_of "$id")
  n=$(printf '%s' "$recs" | grep -c . || true)
  if [ "$n" -ne 1 ]; then
    fail "$n summary records for test $id, expected 1"
    return
  fi
  read -r _ t rt <<<"$recs"
  if [ "$t" -lt "$RUN_T0" ] || [ "$t" -gt "$RUN_T1" ]; then
    fail "summary record time $t outside the run ($RUN_T0..$RUN_T1)"
  fi
  if [ "$kind" = success ]; then
    if [ "$rt" -lt 0 ] || [ "$rt" -gt $((RUN_T1 - RUN_T0)) ]; then fail "run time $rt of a success"; fi
  elif [ "$rt" -ne -1 ]; then
    fail "run time $rt of a failure, expected -1"
  fi
}

# --- servers --------------------------------------------------------------------------

# The first line a server on PORT sends, without its CR.
greeting_of() (
  exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
  IFS= read -r -t 5 line <&3 || exit 1
  printf '%s' "${line%$'\r'}"
)

mail_files() {
  find "$E2E_MAILDIR/new" "$E2E_MAILDIR/cur" -type f 2>/dev/null
}

# The messages in the mailbox holding TEXT on one line.
mail_with() {
  mail_files | while IFS= read -r f; do
    if grep -qF -- "$1" "$f"; then printf '%s\n' "$f"; fi
  done
}

# wait_mail TEXT SECONDS: waits until a message holding TEXT has arrived and
# sets MAIL_FILE to its path; fails the case when none arrives in time.
MAIL_FILE=
wait_mail() {
  local deadline=$((SECONDS + $2))
  MAIL_FILE=
  while [ $SECONDS -lt $deadline ]; do
    MAIL_FILE=$(mail_with "$1" | head -1)
    [ -n "$MAIL_FILE" ] && return 0
    sleep 0.2
  done
  fail "no message holding \"$1\" arrived within $2 s"
  return 1
}

# wait_file FILE TEXT SECONDS: waits until FILE holds TEXT.
wait_file() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "$(basename "$1") did not come to hold \"$2\" within $3 s"
  return 1
}

clear_mailbox() {
  find "$E2E_MAILDIR/new" "$E2E_MAILDIR/cur" -type f -delete 2>/dev/null
}

# Puts a message into the mailbox as a delivery would, owned by the mail user.
seed_mail() {
  local name=$1 text=$2 f
  f=$E2E_MAILDIR/new/$(date +%s).e2e-$name.$$.e2ehost
  printf '%s' "$text" >"$f"
  chown "$E2E_USER:" "$f"
  chmod 600 "$f"
}

# expect_row ID DESCRIPTION COLUMN TEXT: the console monitor showed TEXT in
# that column of the test's row (one line per update of a row, its changes
# separated by "; ").
expect_row() {
  awk -v head="test $1 \"$2\": " -v want="$3 = $4" '
    index($0, head) == 1 {
      n = split(substr($0, length(head) + 1), part, "; ")
      for (i = 1; i <= n; i++) if (part[i] == want) found = 1
    }
    END { exit !found }' "$OUT" 2>/dev/null || fail "the row of test $1 never showed $3 = $4"
}
