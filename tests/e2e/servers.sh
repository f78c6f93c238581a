#!/usr/bin/env bash
# Real protocol servers for the end-to-end tests, as plain child processes on
# 127.0.0.1 and high ports, with all their state in one folder. The web
# servers (with the good https one), dovecot and OpenSMTPD listen on ::1 too.
#
#   servers.sh start    install what is missing, start every server, wait until
#                       each answers, print the path of the env file
#   servers.sh stop     stop what start started (by pid) and remove the state;
#                       safe to call twice and after a start that failed
#   servers.sh status   show which recorded servers are alive
#
# The state folder is $TREVALO_E2E_STATE (default /tmp/trevalo-e2e); ports are
# the first free ones from $TREVALO_E2E_PORT_BASE (default 22100). Must run as
# root: it installs packages, adds the mail user and chowns the maildir.
#
# Servers: vsftpd (FTP), dovecot (POP3, IMAP, with STARTTLS, and POP3S and
# IMAPS), OpenSMTPD (SMTP, delivering to dovecot's maildir), nginx (two web
# servers, and four https servers with the certificates of the TLS cases:
# one from a test CA made at start, an expired one, one for another host
# name and a self-signed one), socat (echo, and small Telnet
# and NNTP responders). OpenSMTPD always keeps its queue in /var/spool/smtpd
# and its control socket in /run/smtpd.sock, so only one instance can run on
# a machine at a time.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
STATE=${TREVALO_E2E_STATE:-/tmp/trevalo-e2e}
# Below the kernel's range of local ports for outgoing connections
# (32768-60999 by default), so that no client socket takes a chosen port
# between its choice and its server's bind.
PORT_BASE=${TREVALO_E2E_PORT_BASE:-22100}
MARKER=.trevalo-e2e-state
ENV_FILE=$STATE/servers.env
MAIL_USER=tvtest
MAIL_DOMAIN=trevalo.test
PACKAGES=(vsftpd dovecot-core dovecot-pop3d dovecot-imapd opensmtpd nginx-light socat openssl)

log() { printf 'servers.sh: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

# --- packages ---------------------------------------------------------------

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  # Package scripts must not start system-wide daemons on the standard ports:
  # a policy-rc.d answering 101 forbids every service start during the install.
  local policy=/usr/sbin/policy-rc.d own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  local rc=0
  {
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq -o DPkg::Lock::Timeout=300 &&
      apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
  } >"/tmp/trevalo-e2e-apt.log" 2>&1 || rc=$?
  [ $own_policy -eq 1 ] && rm -f "$policy"
  if [ $rc -ne 0 ]; then
    tail -20 /tmp/trevalo-e2e-apt.log >&2
    die "apt-get failed (full log in /tmp/trevalo-e2e-apt.log)"
  fi
}

ensure_mail_user() {
  if ! getent passwd "$MAIL_USER" >/dev/null; then
    useradd --system --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin --user-group "$MAIL_USER"
  fi
  MAIL_UID=$(id -u "$MAIL_USER")
  MAIL_GID=$(id -g "$MAIL_USER")
}

# --- ports ------------------------------------------------------------------

# Local ports of every TCP socket now, from /proc (IPv4 and IPv6): listening,
# connected, or waiting out TIME_WAIT after a test's connections, on which a
# server that binds without SO_REUSEADDR fails with "Address already in use".
ports_in_use() {
  local f
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    awk 'NR > 1 { split($2, a, ":"); print a[2] }' "$f"
  done | while read -r hex; do echo $((16#$hex)); done
}

declare -A TAKEN=()
NEXT_PORT=$PORT_BASE
# Sets the named variable to the next free port at or above NEXT_PORT.
# shellcheck disable=SC2034  # out names the caller's variable
pick_port() {
  local -n out=$1
  while [ -n "${TAKEN[$NEXT_PORT]:-}" ]; do NEXT_PORT=$((NEXT_PORT + 1)); done
  [ "$NEXT_PORT" -lt 65000 ] || die "no free port above $PORT_BASE"
  out=$NEXT_PORT
  TAKEN[$NEXT_PORT]=1
}

choose_ports() {
  local p
  for p in $(ports_in_use); do TAKEN[$p]=1; done
  pick_port FTP_PORT; pick_port SMTP_PORT; pick_port POP3_PORT; pick_port IMAP_PORT
  pick_port HTTP_PORT; pick_port HTTP2_PORT; pick_port ECHO_PORT
  pick_port TELNET_PORT; pick_port NNTP_PORT
  pick_port POP3S_PORT; pick_port IMAPS_PORT
  pick_port HTTPS_PORT; pick_port HTTPS_EXPIRED_PORT; pick_port HTTPS_WRONGHOST_PORT
  pick_port HTTPS_SELFSIGNED_PORT
  # A port with nothing behind it, for "connection refused" cases.
  pick_port CLOSED_PORT
  # Passive FTP data ports: a small block of their own.
  pick_port FTP_PASV_MIN; pick_port FTP_PASV_MAX
  while [ $((FTP_PASV_MAX - FTP_PASV_MIN)) -lt 4 ]; do pick_port FTP_PASV_MAX; done
}

# --- state and configs ------------------------------------------------------

# Removes the state folder, but only one that start made (it holds the marker),
# so a mistyped TREVALO_E2E_STATE never deletes somebody's files.
remove_state() {
  [ -d "$STATE" ] || return 0
  [ -f "$STATE/$MARKER" ] || die "$STATE exists but was not made by servers.sh; not touching it"
  rm -rf -- "$STATE"
}

# Writes conf/NAME from the template with every @KEY@ replaced.
render() {
  local name=$1 text key
  text=$(<"$here/conf/$name")
  for key in STATE FTP_PORT FTP_PASV_MIN FTP_PASV_MAX SMTP_PORT POP3_PORT IMAP_PORT \
             HTTP_PORT HTTP2_PORT MAILDIR MAIL_DOMAIN MAIL_UID POP3S_PORT IMAPS_PORT \
             HTTPS_PORT HTTPS_EXPIRED_PORT HTTPS_WRONGHOST_PORT HTTPS_SELFSIGNED_PORT; do
    text=${text//@$key@/${!key}}
  done
  printf '%s\n' "$text" >"$STATE/conf/$name"
}

make_state() {
  mkdir -p "$STATE"
  chmod 755 "$STATE"
  : >"$STATE/$MARKER"
  mkdir -p "$STATE"/{conf,logs,pids,run,smtpd,dovecot/run,dovecot/lib,nginx,ftp/root,ftp/empty} \
           "$STATE"/www/{main,second}
  chmod 755 "$STATE"/ftp/root "$STATE"/ftp/empty

  MAILDIR=$STATE/mail/Maildir
  mkdir -p "$MAILDIR"/{cur,new,tmp}
  chown -R "$MAIL_UID:$MAIL_GID" "$STATE/mail"
  chmod -R 700 "$STATE/mail"

  PASSWORD=${TREVALO_E2E_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)}
  local hash
  hash=$(doveadm -O pw -s SHA512-CRYPT -p "$PASSWORD")
  printf '%s:%s:%s:%s::%s::\n' "$MAIL_USER" "$hash" "$MAIL_UID" "$MAIL_GID" "$STATE/mail" \
    >"$STATE/dovecot/users"
  chown root:dovecot "$STATE/dovecot/users"
  chmod 640 "$STATE/dovecot/users"
  printf '%s@%s %s\n' "$MAIL_USER" "$MAIL_DOMAIN" "$MAIL_USER" >"$STATE/smtpd/vusers"

  HTTP_TEXT="Trevalo e2e known text 5f1c"
  HTTP2_TEXT="Trevalo e2e second server 9b7e"
  printf '<html><head><title>Trevalo e2e</title></head>\n<body><p>%s</p></body></html>\n' \
    "$HTTP_TEXT" >"$STATE/www/main/index.html"
  printf '<html><body><p>%s</p></body></html>\n' "$HTTP2_TEXT" >"$STATE/www/second/other.html"
  chmod -R a+rX "$STATE/www"

  # The TLS servers' certificates; the servers read them as root at start.
  bash "$here/../support/make_test_certs.sh" "$STATE/certs" || die "the test certificates could not be made"
  chmod 700 "$STATE/certs"

  render vsftpd.conf; render dovecot.conf; render smtpd.conf; render nginx.conf
  # Root-only, like the system's own smtpd.conf.
  chmod 600 "$STATE/conf/smtpd.conf" "$STATE/smtpd/vusers"
}

write_env() {
  local tmp=$ENV_FILE.tmp k
  {
    printf '# Written by tests/e2e/servers.sh start; source it.\n'
    for k in E2E_STATE E2E_HOST E2E_FTP_PORT E2E_SMTP_PORT E2E_POP3_PORT E2E_IMAP_PORT \
             E2E_HTTP_PORT E2E_HTTP2_PORT E2E_ECHO_PORT E2E_TELNET_PORT E2E_NNTP_PORT \
             E2E_CLOSED_PORT E2E_USER E2E_PASSWORD E2E_DOMAIN E2E_ADDRESS E2E_MAILDIR \
             E2E_HTTP_TEXT E2E_HTTP2_TEXT E2E_PATH_PAGE E2E_PATH_404 E2E_PATH_302_SAME \
             E2E_PATH_302_OTHER E2E_PATH_301 E2E_PATH_OTHER E2E_URL_PAGE E2E_URL_404 \
             E2E_URL_302_SAME E2E_URL_302_OTHER E2E_URL_301 E2E_URL_OTHER \
             E2E_POP3S_PORT E2E_IMAPS_PORT E2E_HTTPS_PORT E2E_HTTPS_EXPIRED_PORT \
             E2E_HTTPS_WRONGHOST_PORT E2E_HTTPS_SELFSIGNED_PORT E2E_CA_FILE \
             E2E_PATH_302_SIX; do
      printf 'export %s=%q\n' "$k" "${!k}"
    done
  } >"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$ENV_FILE"
}

# shellcheck disable=SC2034  # read by name in write_env
set_env_values() {
  E2E_STATE=$STATE E2E_HOST=127.0.0.1
  E2E_FTP_PORT=$FTP_PORT E2E_SMTP_PORT=$SMTP_PORT E2E_POP3_PORT=$POP3_PORT
  E2E_IMAP_PORT=$IMAP_PORT E2E_HTTP_PORT=$HTTP_PORT E2E_HTTP2_PORT=$HTTP2_PORT
  E2E_ECHO_PORT=$ECHO_PORT E2E_TELNET_PORT=$TELNET_PORT E2E_NNTP_PORT=$NNTP_PORT
  E2E_CLOSED_PORT=$CLOSED_PORT
  E2E_POP3S_PORT=$POP3S_PORT E2E_IMAPS_PORT=$IMAPS_PORT E2E_HTTPS_PORT=$HTTPS_PORT
  E2E_HTTPS_EXPIRED_PORT=$HTTPS_EXPIRED_PORT E2E_HTTPS_WRONGHOST_PORT=$HTTPS_WRONGHOST_PORT
  E2E_HTTPS_SELFSIGNED_PORT=$HTTPS_SELFSIGNED_PORT E2E_CA_FILE=$STATE/certs/ca.pem
  E2E_USER=$MAIL_USER E2E_PASSWORD=$PASSWORD E2E_DOMAIN=$MAIL_DOMAIN
  E2E_ADDRESS=$MAIL_USER@$MAIL_DOMAIN E2E_MAILDIR=$MAILDIR
  E2E_HTTP_TEXT=$HTTP_TEXT E2E_HTTP2_TEXT=$HTTP2_TEXT
  E2E_PATH_PAGE=/index.html E2E_PATH_404=/missing.html
  E2E_PATH_302_SAME=/redirect-same E2E_PATH_302_OTHER=/redirect-other
  E2E_PATH_301=/moved E2E_PATH_OTHER=/other.html E2E_PATH_302_SIX=/redirect-six
  local base=http://127.0.0.1:$HTTP_PORT
  E2E_URL_PAGE=$base$E2E_PATH_PAGE E2E_URL_404=$base$E2E_PATH_404
  E2E_URL_302_SAME=$base$E2E_PATH_302_SAME E2E_URL_302_OTHER=$base$E2E_PATH_302_OTHER
  E2E_URL_301=$base$E2E_PATH_301 E2E_URL_OTHER=http://127.0.0.1:$HTTP2_PORT$E2E_PATH_OTHER
}

# --- processes --------------------------------------------------------------

# Starts one server in a session of its own, so that stop can end it with all
# the helpers it forks (one process group), and records "pid comm" for stop.
launch() {
  local name=$1 comm=$2; shift 2
  setsid "$@" </dev/null >>"$STATE/logs/$name.out" 2>&1 &
  local pid=$!
  printf '%s %s\n' "$pid" "$comm" >"$STATE/pids/$name.pid"
}

# True while PID exists and is not a zombie (whatever program it runs now).
is_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# True while the recorded process is alive and still the program we started
# (a reused pid belongs to somebody else and is left alone).
# A zombie counts as gone: this machine's init may take a while to reap it.
is_ours() {
  local pid=$1 comm=$2 actual
  is_alive "$pid" || return 1
  actual=$(cat "/proc/$pid/comm" 2>/dev/null) || return 1
  [ "$actual" = "$comm" ]
}

# Stops every recorded server: TERM to each one's process group (each leads
# its own group, see launch), up to 5 s for all of them to go, then KILL for
# whatever is left, including per-connection helpers still in a group.
cmd_stop() {
  [ -d "$STATE" ] || return 0
  [ -f "$STATE/$MARKER" ] || die "$STATE exists but was not made by servers.sh; not touching it"
  local f pid comm left
  local -a pids=() comms=() names=()
  for f in "$STATE"/pids/*.pid; do
    [ -e "$f" ] || continue
    read -r pid comm <"$f" || continue
    if ! [[ "$pid" =~ ^[0-9]+$ ]] || ! is_ours "$pid" "$comm"; then continue; fi
    pids+=("$pid") comms+=("$comm") names+=("$(basename "$f" .pid)")
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    left=0
    for f in "${!pids[@]}"; do is_ours "${pids[$f]}" "${comms[$f]}" && left=1; done
    [ $left -eq 0 ] && break
    sleep 0.1
  done
  for f in "${!pids[@]}"; do
    if is_ours "${pids[$f]}" "${comms[$f]}"; then
      log "${names[$f]} (${pids[$f]}) ignored TERM; killing it"
      kill -KILL "${pids[$f]}" 2>/dev/null || true
    fi
    kill -KILL -- "-${pids[$f]}" 2>/dev/null || true
  done
  remove_state
}

cmd_status() {
  [ -d "$STATE/pids" ] || { log "not running"; return 1; }
  local f pid comm rc=0
  for f in "$STATE"/pids/*.pid; do
    [ -e "$f" ] || continue
    read -r pid comm <"$f"
    if is_ours "$pid" "$comm"; then
      printf '%-8s %s running\n' "$(basename "$f" .pid)" "$pid"
    else
      printf '%-8s %s gone\n' "$(basename "$f" .pid)" "$pid"; rc=1
    fi
  done
  return $rc
}

# --- readiness --------------------------------------------------------------

# Reads the first line the server on PORT sends; fails when it cannot connect
# or nothing arrives within 2 s.
first_line() (
  exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
  IFS= read -r -t 2 line <&3 || exit 1
  printf '%s\n' "${line%$'\r'}"
)

can_connect() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

can_connect6() {
  (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}

# Waits up to 20 s until the check succeeds; on failure shows the server's log.
wait_for() {
  local name=$1 pidname=$2; shift 2
  local pid comm
  for _ in $(seq 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    read -r pid comm <"$STATE/pids/$pidname.pid"
    if ! is_alive "$pid"; then
      log "$name exited during start-up:"
      tail -20 "$STATE/logs/$pidname.out" >&2 || true
      return 1
    fi
    sleep 0.1
  done
  log "$name did not answer within 20 s:"
  tail -20 "$STATE/logs/$pidname.out" >&2 || true
  return 1
}

greets_with() {
  local port=$1 pattern=$2 line
  line=$(first_line "$port") || return 1
  [[ "$line" =~ $pattern ]]
}

# One full POP3 login: dovecot's first login after start can take seconds
# (its auth processes start then), and the tests should not pay for that.
pop3_login() (
  ok=1
  exec 3<>"/dev/tcp/127.0.0.1/$POP3_PORT" || exit 1
  IFS= read -r -t 5 reply <&3 && [[ $reply == +OK* ]] || ok=0
  if [ $ok -eq 1 ]; then
    printf 'USER %s\r\n' "$MAIL_USER" >&3
    IFS= read -r -t 5 reply <&3 && [[ $reply == +OK* ]] || ok=0
  fi
  if [ $ok -eq 1 ]; then
    printf 'PASS %s\r\n' "$PASSWORD" >&3
    IFS= read -r -t 15 reply <&3 && [[ $reply == +OK* ]] || ok=0
  fi
  printf 'QUIT\r\n' >&3 2>/dev/null || true
  [ $ok -eq 1 ]
)

start_servers() {
  # A message left in OpenSMTPD's machine-wide queue by an earlier run would
  # be delivered into this run's fresh maildir; no smtpd runs now (checked in
  # cmd_start), so the queue holds only leftovers.
  if [ -d /var/spool/smtpd ]; then
    rm -rf /var/spool/smtpd/{corrupt,incoming,offline,purge,queue,temporary}/*
  fi

  launch vsftpd vsftpd vsftpd "$STATE/conf/vsftpd.conf"
  launch dovecot dovecot dovecot -F -c "$STATE/conf/dovecot.conf"
  launch smtpd smtpd smtpd -d -f "$STATE/conf/smtpd.conf"
  launch nginx nginx nginx -e "$STATE/logs/nginx-error.log" -p "$STATE/nginx" -c "$STATE/conf/nginx.conf"
  launch echo socat socat -T 60 "TCP4-LISTEN:$ECHO_PORT,bind=127.0.0.1,reuseaddr,fork" PIPE
  launch telnet socat socat "TCP4-LISTEN:$TELNET_PORT,bind=127.0.0.1,reuseaddr,fork" \
    "EXEC:/bin/bash $here/responders/telnet.sh"
  launch nntp socat socat "TCP4-LISTEN:$NNTP_PORT,bind=127.0.0.1,reuseaddr,fork" \
    "EXEC:/bin/bash $here/responders/nntp.sh"

  wait_for FTP vsftpd greets_with "$FTP_PORT" '^220 ' &&
    wait_for SMTP smtpd greets_with "$SMTP_PORT" '^220 ' &&
    wait_for POP3 dovecot greets_with "$POP3_PORT" '^\+OK' &&
    wait_for IMAP dovecot greets_with "$IMAP_PORT" '^\* OK' &&
    wait_for HTTP nginx can_connect "$HTTP_PORT" &&
    wait_for "HTTP on ::1" nginx can_connect6 "$HTTP_PORT" &&
    wait_for "HTTPS on ::1" nginx can_connect6 "$HTTPS_PORT" &&
    wait_for "SMTP on ::1" smtpd can_connect6 "$SMTP_PORT" &&
    wait_for "POP3 on ::1" dovecot can_connect6 "$POP3_PORT" &&
    wait_for HTTP2 nginx can_connect "$HTTP2_PORT" &&
    wait_for HTTPS nginx can_connect "$HTTPS_SELFSIGNED_PORT" &&
    wait_for IMAPS dovecot can_connect "$IMAPS_PORT" &&
    wait_for Echo echo can_connect "$ECHO_PORT" &&
    wait_for Telnet telnet can_connect "$TELNET_PORT" &&
    wait_for NNTP nntp greets_with "$NNTP_PORT" '^200 ' &&
    wait_for "POP3 login" dovecot pop3_login
}

cmd_start() {
  [ "$(id -u)" -eq 0 ] || die "must run as root"
  install_packages
  ensure_mail_user
  cmd_stop
  if [ -S /run/smtpd.sock ] && can_connect_unix /run/smtpd.sock; then
    die "another OpenSMTPD is running (/run/smtpd.sock answers); only one can run per machine"
  fi
  local t0=$SECONDS attempt
  # A port that was free when chosen can be taken before its server binds
  # it (an outgoing connection's local port lies in the same range): then
  # everything starts again on ports further up.
  for attempt in 1 2 3; do
    choose_ports
    make_state
    set_env_values
    start_servers && break
    log "start failed (attempt $attempt of 3); stopping what was started"
    cmd_stop
    [ "$attempt" -lt 3 ] || exit 1
    NEXT_PORT=$((NEXT_PORT + 20))
  done
  write_env
  log "all servers up in $((SECONDS - t0)) s"
  printf '%s\n' "$ENV_FILE"
}

can_connect_unix() {
  socat -u OPEN:/dev/null "UNIX-CONNECT:$1" 2>/dev/null
}

case ${1:-} in
  start)  cmd_start ;;
  stop)   cmd_stop ;;
  status) cmd_status ;;
  *) printf 'usage: %s start|stop|status\n' "$0" >&2; exit 2 ;;
esac
