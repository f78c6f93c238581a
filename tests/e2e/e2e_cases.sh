# The end-to-end cases (sourced by e2e.sh). Each case_NAME runs in a fresh
# home folder that run_case made, with the servers' E2E_* variables set.
# shellcheck shell=bash

# shellcheck disable=SC2034  # read by e2e.sh
E2E_CASES=(
  greeting_ftp greeting_smtp greeting_pop greeting_imap greeting_nntp
  echo_and_telnet
  http_status http_page http_redirect http_301
  tls_https tls_https_certificates tls_mail_greetings
  mail_loop mail_loop_wrong_password
  ping_and_disk
  refused_and_unknown
  ipv6_greeting ipv6_http_redirect ipv6_https ipv6_ping ipv6_two_address_name
  script_starttls script_line_and_json
  headless_session
  window_new_test
)

# --- greeting checks -------------------------------------------------------------

# greeting_case KEY PORT CLOSEMSG: test 1 keeps the type's LOOKFOR and passes
# on the real greeting, saying goodbye; test 2 looks for something else and
# fails with the greeting in its message.
greeting_case() {
  local key=$1 port=$2 close=$3 greeting
  greeting=$(greeting_of "$port") || { fail "no greeting from port $port"; return; }
  store_test 1 "$key" -1 300 "DESCRIPTION=$key greeting" HOST=127.0.0.1 "PORT=$port"
  store_test 2 "$key" -1 300 "DESCRIPTION=$key wrong greeting" HOST=127.0.0.1 "PORT=$port" 'LOOKFOR=^599'
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln($greeting)"
  expect_in "$LOG" "1: tst_run_send($close"
  run_test 2
  expect_result 2 failure "Unexpected response from host ($greeting)"
  expect_not_in "$LOG" "2: tst_run_send("
}

case_greeting_ftp() { greeting_case FTP "$E2E_FTP_PORT" quit; }
case_greeting_smtp() { greeting_case SMTP "$E2E_SMTP_PORT" quit; }
case_greeting_pop() { greeting_case POP "$E2E_POP3_PORT" quit; }
case_greeting_imap() { greeting_case IMAP "$E2E_IMAP_PORT" 'a001 logout'; }
case_greeting_nntp() { greeting_case NNTP "$E2E_NNTP_PORT" quit; }

case_echo_and_telnet() {
  store_test 1 ECHO -1 300 DESCRIPTION=echo HOST=127.0.0.1 "PORT=$E2E_ECHO_PORT"
  store_test 2 TELNET -1 300 DESCRIPTION=telnet HOST=127.0.0.1 "PORT=$E2E_TELNET_PORT"
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln(Test)"
  run_test 2
  expect_result 2 success
  expect_in "$LOG" "2: tst_run_readln(login: "
  # The prompt is the fourth line; nothing before it is taken for it.
  [ "$(count_in "$LOG" "2: tst_run_readln(")" -eq 4 ] || fail "Telnet read other than 4 lines"
}

# --- TLS ----------------------------------------------------------------------------------
# The servers' certificates come from a test CA that CAFILE names; the host
# name is localhost, which every certificate but the wrong-host one carries.

case_tls_https() {
  ini "CAFILE=$E2E_CA_FILE"
  store_test 1 HTTP -1 300 "DESCRIPTION=https" HOST=localhost "PORT=$E2E_HTTPS_PORT" QUERY=/ SSL=1
  store_test 2 HTTPSPEC -1 300 "DESCRIPTION=https page" HOST=localhost "PORT=$E2E_HTTPS_PORT" \
    "QUERY=$E2E_PATH_PAGE" "LOOKFOR=$E2E_HTTP_TEXT" SSL=1
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: SSL connection to localhost:$E2E_HTTPS_PORT, certificate verified"
  expect_in "$LOG" "1: certificate of localhost valid until "
  expect_in "$LOG" "1: tst_run_readln(HTTP/1.1 200 OK)"
  run_test 2
  expect_result 2 success
}

case_tls_https_certificates() {
  ini "CAFILE=$E2E_CA_FILE"
  local good_end
  good_end=$(date -u -d "$(openssl x509 -enddate -noout -in "$E2E_STATE/certs/good.pem" | cut -d= -f2)" +%F)
  store_test 1 HTTP -1 300 "DESCRIPTION=expired" HOST=localhost "PORT=$E2E_HTTPS_EXPIRED_PORT" QUERY=/ SSL=1
  store_test 2 HTTP -1 300 "DESCRIPTION=wrong host" HOST=localhost "PORT=$E2E_HTTPS_WRONGHOST_PORT" QUERY=/ SSL=1
  store_test 3 HTTP -1 300 "DESCRIPTION=self-signed" HOST=localhost "PORT=$E2E_HTTPS_SELFSIGNED_PORT" QUERY=/ SSL=1
  store_test 4 HTTP -1 300 "DESCRIPTION=self-signed accepted" HOST=localhost \
    "PORT=$E2E_HTTPS_SELFSIGNED_PORT" QUERY=/ SSL=1 SSLINSECURE=1
  store_test 5 HTTP -1 300 "DESCRIPTION=ends too soon" HOST=localhost "PORT=$E2E_HTTPS_PORT" QUERY=/ SSL=1 CERTDAYS=400
  store_test 6 HTTP -1 300 "DESCRIPTION=plain to https" HOST=localhost "PORT=$E2E_HTTPS_PORT" QUERY=/
  run_test 1
  expect_result 1 failure "SSL connection to localhost:$E2E_HTTPS_EXPIRED_PORT failed (certificate has expired)"
  run_test 2
  expect_result 2 failure \
    "SSL connection to localhost:$E2E_HTTPS_WRONGHOST_PORT failed (certificate does not match host localhost)"
  run_test 3
  expect_result 3 failure "SSL connection to localhost:$E2E_HTTPS_SELFSIGNED_PORT failed (self-signed certificate)"
  run_test 4
  expect_result 4 success
  expect_in "$LOG" "4: SSL connection to localhost:$E2E_HTTPS_SELFSIGNED_PORT, certificate not verified (SSLINSECURE)"
  run_test 5
  expect_result 5 failure "Certificate of localhost expires in 364 days (on $good_end)"
  # Without SSL the https server answers the plain request with its 400 page.
  run_test 6
  expect_result 6 failure "Success string not found in headers"
}

case_tls_mail_greetings() {
  ini "CAFILE=$E2E_CA_FILE"
  store_test 1 POP -1 300 "DESCRIPTION=pop3s" HOST=localhost "PORT=$E2E_POP3S_PORT" SSL=1
  store_test 2 IMAP -1 300 "DESCRIPTION=imaps" HOST=localhost "PORT=$E2E_IMAPS_PORT" SSL=1
  store_test 3 POP -1 300 "DESCRIPTION=tls to plain pop3" HOST=localhost "PORT=$E2E_POP3_PORT" SSL=1
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln(+OK "
  expect_in "$LOG" "1: tst_run_send(quit"
  run_test 2
  expect_result 2 success
  expect_in "$LOG" "2: tst_run_readln(* OK "
  run_test 3
  expect_in "$LOG" "3: tst_doactions FAILURE (SSL connection to localhost:$E2E_POP3_PORT failed ("
  expect_rc 1
}

# --- HTTP -------------------------------------------------------------------------------

http_test() {  # ID KEY PATH [NAME=VALUE ...]
  local id=$1 key=$2 path=$3
  shift 3
  store_test "$id" "$key" -1 300 "DESCRIPTION=http $id" HOST=127.0.0.1 "PORT=$E2E_HTTP_PORT" "QUERY=$path" "$@"
}

case_http_status() {
  http_test 1 HTTP /
  http_test 2 HTTP "$E2E_PATH_404"
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln(HTTP/1.1 200 OK)"
  run_test 2
  expect_result 2 failure "Success string not found in headers"
  expect_in "$LOG" "2: tst_run_readln(HTTP/1.1 404 Not Found)"
}

case_http_page() {
  http_test 1 HTTPSPEC "$E2E_PATH_PAGE" "LOOKFOR=$E2E_HTTP_TEXT"
  http_test 2 HTTPSPEC "$E2E_PATH_PAGE" "LOOKFOR=text that is on no page"
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_send(GET $E2E_PATH_PAGE HTTP/1.0"
  # Without HEADONLY the page that lacks the text is read to its end and the
  # server's close ends the script without a verdict: a failure.
  run_test 2
  expect_result 2 failure "Test ended without a result"
}

case_http_redirect() {
  http_test 1 HTTPSPEC "$E2E_PATH_302_OTHER" "LOOKFOR=$E2E_HTTP2_TEXT"
  http_test 2 HTTPSPEC "$E2E_PATH_302_OTHER" "LOOKFOR=$E2E_HTTP2_TEXT" ALLOWREDIRECT=0
  http_test 3 HTTPSPEC "$E2E_PATH_302_SAME" "LOOKFOR=$E2E_HTTP_TEXT"
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_connect(127.0.0.1,$E2E_HTTP2_PORT)"
  expect_in "$LOG" "1: tst_run_send(GET $E2E_PATH_OTHER HTTP/1.0"
  run_test 2
  expect_result 2 failure "Redirection required"
  [ "$(count_in "$LOG" "2: tst_run_connect(")" -eq 1 ] || fail "a refused redirection was followed"
  run_test 3
  expect_result 3 success
  [ "$(count_in "$LOG" "3: tst_run_connect(")" -eq 2 ] || fail "the redirection to the same server made other than 2 connections"
}

case_http_301() {
  http_test 1 HTTPSPEC "$E2E_PATH_301" "LOOKFOR=$E2E_HTTP_TEXT"
  run_test 1
  expect_result 1 failure "Test ended without a result"
  expect_in "$LOG" "1: tst_run_readln(HTTP/1.1 301 Moved Permanently)"
  [ "$(count_in "$LOG" "1: tst_run_connect(")" -eq 1 ] || fail "a 301 was followed"
}

# --- e-mail loop ---------------------------------------------------------------------

loop_test() {  # ID PASSWORD [NAME=VALUE ...]
  local id=$1 pass=$2
  shift 2
  store_test "$id" EMAILLOOP -1 300 "DESCRIPTION=loop $id" \
    SMTPHOST=127.0.0.1 "SMTPPORT=$E2E_SMTP_PORT" "FROM=loop@$E2E_DOMAIN" "TO=$E2E_ADDRESS" \
    POPHOST=127.0.0.1 "POPPORT=$E2E_POP3_PORT" "POPUSER=$E2E_USER" "POPPASS=$pass" "$@"
}

case_mail_loop() {
  clear_mailbox
  # A test message of an earlier run: with KILLALLTVMSG off it must stay.
  seed_mail stale $'To: <'"$E2E_ADDRESS"$'>\nFrom: <loop@'"$E2E_DOMAIN"$'>\nSubject: Trevalo E-mail Loop Test\nX-Trvl-Info: e2ehost,1,2,3,4\n\nX-Trvl-Info: e2ehost,1,2,3,4\n\nold\n'
  loop_test 1 "$E2E_PASSWORD" TRYCOUNT=10 RETRYINTERVAL=1
  run_test 1 90
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_smtpreadln(250 "
  expect_in "$LOG" "1: tst_run_send(pass ***"
  local f
  for f in "$LOG" "$OUT" "$HOME_DIR/run-1.err"; do
    expect_not_in "$f" "$E2E_PASSWORD"
  done
  local left
  left=$(mail_with "X-Trvl-Info:")
  if [ "$(printf '%s' "$left" | grep -c .)" -ne 1 ] || ! grep -qF "e2ehost,1,2,3,4" "$left"; then
    fail "the mailbox should hold only the earlier test message; it holds: $(tr '\n' ' ' <<<"$left")"
  fi
  clear_mailbox
}

case_mail_loop_wrong_password() {
  clear_mailbox
  loop_test 1 "wrong-$E2E_PASSWORD" TRYCOUNT=1 RETRYINTERVAL=0
  run_test 1 60
  expect_rc 1
  expect_in "$LOG" "1: tst_doactions FAILURE (Test failed - Unexpected response from host (-ERR"
  grep -qE '^1: tst_doactions FAILURE \(Test failed - Unexpected response from host \(-ERR .*\) \(PASS\)\)$' "$LOG" ||
    fail "the failure does not name the rejected PASS"
  [ "$(summary_of 1 | awk '{ print $3 }')" = -1 ] || fail "no failure record"
  # The message went out all the same; it must arrive, and is removed here so
  # that no later case finds it.
  wait_mail "Subject: Trevalo E-mail Loop Test" 15
  clear_mailbox
}

# --- ping and disk space ------------------------------------------------------------

case_ping_and_disk() {
  store_test 1 PING -1 300 DESCRIPTION=ping HOST=127.0.0.1
  store_test 2 DISK -1 300 DESCRIPTION=disk DISK=c DISKMIN=1
  store_test 3 DISK -1 300 DESCRIPTION=disk DISK=c DISKMIN=100000000
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_ping(127.0.0.1,4,1)"
  run_test 2
  expect_result 2 success
  expect_in "$LOG" "2: tst_run_diskspace(c)"
  run_test 3
  local free line
  free=$(($(df -B1 --output=avail / | tail -1) / 1048576))
  line=$(grep -o '3: tst_doactions FAILURE (Insufficient disk space on c, [0-9]* < 100000000)' "$LOG" 2>/dev/null)
  line=${line#*FAILURE (}
  expect_result 3 failure "${line%)}"
  line=${line#*on c, }
  line=${line%% *}
  # The free space of the root file system, give or take what others write.
  if [ -z "$line" ] || [ $((line - free)) -gt 1024 ] || [ $((free - line)) -gt 1024 ]; then
    fail "free space ${line:-missing} MiB, df says $free MiB"
  fi
}

# --- refused connection, unknown test ----------------------------------------------

case_refused_and_unknown() {
  store_test 1 FTP -1 300 DESCRIPTION=refused HOST=127.0.0.1 "PORT=$E2E_CLOSED_PORT"
  run_test 1
  expect_result 1 failure "Could not connect to 127.0.0.1:$E2E_CLOSED_PORT"
  expect_in "$LOG" "1: tst_run_connect - connect failed"
  run_test 7
  expect_rc 3
}

# --- IPv6 --------------------------------------------------------------------------------
# The servers listen on ::1 as well (servers.sh). A name that resolves to ::1
# alone comes from a private hosts file (run_test_hosts).

SIX_HOSTS='::1 ip6-localhost'

case_ipv6_greeting() {
  store_test 1 SMTP -1 300 "DESCRIPTION=smtp on ::1" HOST=::1 "PORT=$E2E_SMTP_PORT"
  store_test 2 POP -1 300 "DESCRIPTION=pop on [::1]" "HOST=[::1]" "PORT=$E2E_POP3_PORT"
  store_test 3 SMTP -1 300 "DESCRIPTION=smtp on a name of ::1" HOST=ip6-localhost "PORT=$E2E_SMTP_PORT"
  store_test 4 POP -1 300 "DESCRIPTION=pop on [::1]:port" "HOST=[::1]:$E2E_POP3_PORT" PORT=1
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln(220 "
  run_test 2
  expect_result 2 success
  expect_in "$LOG" "2: tst_run_readln(+OK "
  run_test_hosts "$SIX_HOSTS" 3
  expect_result 3 success
  expect_in "$LOG" "3: tst_run_readln(220 "
  run_test 4
  expect_result 4 success
}

# The redirect points at the second server by its IPv6 URL, http://[::1]:PORT/.
case_ipv6_http_redirect() {
  store_test 1 HTTPSPEC -1 300 "DESCRIPTION=redirect on ::1" HOST=::1 "PORT=$E2E_HTTP_PORT" \
    "QUERY=$E2E_PATH_302_SIX" "LOOKFOR=$E2E_HTTP2_TEXT"
  store_test 2 HTTPSPEC -1 300 "DESCRIPTION=redirect on a name of ::1" HOST=ip6-localhost "PORT=$E2E_HTTP_PORT" \
    "QUERY=$E2E_PATH_302_SIX" "LOOKFOR=$E2E_HTTP2_TEXT"
  store_test 3 HTTP -1 300 "DESCRIPTION=status on [::1]" "HOST=[::1]" "PORT=$E2E_HTTP_PORT" QUERY=/
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "Host: [::1]:$E2E_HTTP_PORT"
  expect_in "$LOG" "1: tst_run_connect([::1],$E2E_HTTP2_PORT)"
  expect_in "$LOG" "1: tst_run_send(GET $E2E_PATH_OTHER HTTP/1.0"
  expect_in "$LOG" "Host: [::1]:$E2E_HTTP2_PORT"
  run_test_hosts "$SIX_HOSTS" 2
  expect_result 2 success
  expect_in "$LOG" "Host: ip6-localhost:$E2E_HTTP_PORT"
  expect_in "$LOG" "2: tst_run_connect([::1],$E2E_HTTP2_PORT)"
  run_test 3
  expect_result 3 success
  expect_in "$LOG" "3: tst_run_readln(HTTP/1.1 200 OK)"
}

# The certificate names localhost, 127.0.0.1 and ::1: the address is checked
# as an IP address, and localhost resolving to ::1 alone is checked as a name.
case_ipv6_https() {
  ini "CAFILE=$E2E_CA_FILE"
  store_test 1 HTTP -1 300 "DESCRIPTION=https on ::1" HOST=::1 "PORT=$E2E_HTTPS_PORT" QUERY=/ SSL=1
  store_test 2 HTTPSPEC -1 300 "DESCRIPTION=https on a name of ::1" HOST=localhost "PORT=$E2E_HTTPS_PORT" \
    "QUERY=$E2E_PATH_PAGE" "LOOKFOR=$E2E_HTTP_TEXT" SSL=1
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: SSL connection to ::1:$E2E_HTTPS_PORT, certificate verified"
  expect_in "$LOG" "1: tst_run_readln(HTTP/1.1 200 OK)"
  run_test_hosts "::1 localhost" 2
  expect_result 2 success
  expect_in "$LOG" "2: SSL connection to localhost:$E2E_HTTPS_PORT, certificate verified"
}

case_ipv6_ping() {
  store_test 1 PING -1 300 "DESCRIPTION=ping ::1" HOST=::1
  store_test 2 PING -1 300 "DESCRIPTION=ping a name of ::1" HOST=ip6-localhost
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_ping(::1,4,1)"
  run_test_hosts "$SIX_HOSTS" 2
  expect_result 2 success
}

# A name with two addresses: ::1 comes first (the resolver sorts it before
# 127.0.0.1, RFC 6724), and the servers of these tests listen on 127.0.0.1
# alone. ::1 first refuses (FTP), then stays silent (the echo port on ::1 is
# a listener whose queue is full, so connection attempts get no answer);
# either way the test passes on 127.0.0.1, well inside TIMEOUT.
case_ipv6_two_address_name() {
  local hosts=$'127.0.0.1 two.trevalo.test\n::1 two.trevalo.test'
  store_test 1 FTP -1 300 "DESCRIPTION=refused first" HOST=two.trevalo.test "PORT=$E2E_FTP_PORT"
  store_test 2 ECHO -1 300 "DESCRIPTION=silent first" HOST=two.trevalo.test "PORT=$E2E_ECHO_PORT"
  run_test_hosts "$hosts" 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln(220 "
  local silent_out=$HOME_DIR/silent.out silent_pid
  python3 -c '
import socket, sys, time
port = int(sys.argv[1])
server = socket.socket(socket.AF_INET6)
server.bind(("::1", port))
server.listen(0)
filler = socket.socket(socket.AF_INET6)
filler.connect(("::1", port))
print("ready", flush=True)
time.sleep(60)
' "$E2E_ECHO_PORT" >"$silent_out" 2>&1 &
  silent_pid=$!
  local _
  for _ in $(seq 50); do grep -q ready "$silent_out" && break; sleep 0.1; done
  if ! grep -q ready "$silent_out"; then
    fail "the silent listener on [::1]:$E2E_ECHO_PORT did not start: $(cat "$silent_out")"
  else
    run_test_hosts "$hosts" 2
    expect_result 2 success
    expect_in "$LOG" "2: tst_run_readln(Test)"
    [ $((RUN_T1 - RUN_T0)) -lt 5 ] || fail "the silent address held the test up for $((RUN_T1 - RUN_T0)) s"
  fi
  kill "$silent_pid" 2>/dev/null
  wait "$silent_pid" 2>/dev/null
}

# --- custom scripts: the examples -------------------------------------------------------

# shellcheck disable=SC2154  # here is set by e2e.sh before it sources this file
EXAMPLES=$here/../../examples

# script_test ID FILE [NAME=VALUE ...]: a custom-script test running the
# example FILE.
script_test() {
  local id=$1 file=$2
  shift 2
  store_test "$id" SCRIPT -1 300 "DESCRIPTION=$file" "SCRIPT=$(cat "$EXAMPLES/$file")" "$@"
}

# A small SMTP server with STARTTLS on the port kept free for refusals, with
# the servers' good certificate, for COUNT sessions: OpenSMTPD 6.8 of this
# system fails every TLS handshake under OpenSSL 3 ("EVP lib"), also against
# openssl s_client, so it cannot stand in. Sets STARTTLS_PID.
start_smtp_starttls_server() {
  local out=$HOME_DIR/smtp-server.out
  python3 -c '
import socket, ssl, sys
port, chain, key, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(chain, key)
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(4)
print("ready", flush=True)
for _ in range(count):
    conn, _ = server.accept()
    try:
        f = conn.makefile("rb")
        conn.sendall(b"220 e2e ESMTP\r\n")
        f.readline()
        conn.sendall(b"250-e2e\r\n250 STARTTLS\r\n")
        f.readline()
        conn.sendall(b"220 go ahead\r\n")
        tls = context.wrap_socket(conn, server_side=True)
        t = tls.makefile("rb")
        t.readline()
        tls.sendall(b"250-e2e\r\n250 SIZE 1000\r\n")
        t.readline()
        tls.sendall(b"221 bye\r\n")
        tls.close()
    except (OSError, ssl.SSLError):
        conn.close()
' "$E2E_CLOSED_PORT" "$E2E_STATE/certs/goodchain.pem" "$E2E_STATE/certs/server.key" "$1" >"$out" 2>&1 &
  STARTTLS_PID=$!
  local _
  for _ in $(seq 50); do grep -q ready "$out" && break; sleep 0.1; done
}

# The STARTTLS examples against dovecot (IMAP, POP3) and an SMTP server with
# STARTTLS, whose certificates carry localhost; under another name the
# certificate's reason fails them.
case_script_starttls() {
  ini "CAFILE=$E2E_CA_FILE"
  script_test 1 smtp_starttls.tvs HOST=localhost "PORT=$E2E_CLOSED_PORT"
  script_test 2 imap_starttls.tvs HOST=localhost "PORT=$E2E_IMAP_PORT"
  script_test 3 pop3_stls.tvs HOST=localhost "PORT=$E2E_POP3_PORT"
  script_test 4 imap_starttls.tvs HOST=other.trevalo.test "PORT=$E2E_IMAP_PORT"
  script_test 5 smtp_starttls.tvs HOST=other.trevalo.test "PORT=$E2E_CLOSED_PORT"
  local id
  start_smtp_starttls_server 2
  for id in 1 2 3; do
    run_test "$id"
    expect_result "$id" success
    expect_in "$LOG" "$id: SSL connection to localhost, certificate verified"
  done
  expect_in "$LOG" "3: tst_run_readln(+OK"
  for id in 4 5; do
    run_test_hosts '127.0.0.1 other.trevalo.test' "$id"
    expect_result "$id" failure \
      "SSL connection to other.trevalo.test failed (certificate does not match host other.trevalo.test)"
  done
  kill "$STARTTLS_PID" 2>/dev/null
  wait "$STARTTLS_PID" 2>/dev/null
}

# The Redis example against a small line server of the case's own (on the
# port kept free for refusals), and the JSON health check against nginx.
case_script_line_and_json() {
  local server_out=$HOME_DIR/line-server.out server_pid
  python3 -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(4)
print("ready", flush=True)
for answer in (b"+PONG\r\n", b"-ERR not today\r\n"):
    conn, _ = server.accept()
    request = conn.makefile("rb").readline()
    conn.sendall(answer if request == b"PING\r\n" else b"-ERR unknown\r\n")
    conn.close()
' "$E2E_CLOSED_PORT" >"$server_out" 2>&1 &
  server_pid=$!
  local _
  for _ in $(seq 50); do grep -q ready "$server_out" && break; sleep 0.1; done
  script_test 1 redis_ping.tvs HOST=127.0.0.1 "PORT=$E2E_CLOSED_PORT"
  run_test 1
  expect_result 1 success
  expect_in "$LOG" "1: tst_run_readln(+PONG)"
  run_test 1
  expect_in "$LOG" "1: tst_doactions FAILURE (Unexpected answer to PING (-ERR not today))"
  expect_rc 1
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null

  local tag=$RANDOM$RANDOM
  local good=health-$tag.json bad=sick-$tag.json
  printf '{"service": "web", "status": "ok"}\n' >"$E2E_STATE/www/main/$good"
  printf '{"service": "web", "status": "down"}\n' >"$E2E_STATE/www/main/$bad"
  chmod 644 "$E2E_STATE/www/main/$good" "$E2E_STATE/www/main/$bad"
  script_test 2 http_json_health.tvs HOST=::1 "PORT=$E2E_HTTP_PORT" "QUERY=/$good"
  script_test 3 http_json_health.tvs HOST=127.0.0.1 "PORT=$E2E_HTTP_PORT" "QUERY=/$bad"
  run_test 2
  expect_result 2 success
  run_test 3
  expect_result 3 failure "No healthy status in the answer to GET /$bad"
  rm -f -- "$E2E_STATE/www/main/$good" "$E2E_STATE/www/main/$bad"
}

# --- the console monitor: scheduling, notifications, reports ------------------------

# Test 1 runs on a schedule (every minute of today) against a page that is
# missing at first: its failure sends a notification, the harness then puts
# the page in place, and the run at the next minute passes and sends the
# success notification. Tests 2 and 3 run once (DELAYSTART off), test 4 is
# disabled. The daily report is due at the next minute: the e-mailed one with
# the built-in template and the file report from a template of our own.
case_headless_session() {
  clear_mailbox
  # Begin early in a minute and not in the day's last minute, so that the
  # next minute's runs and reports fall inside the session and today's
  # weekday still holds then.
  while [ "$(date +%H%M)" = 2359 ] || [ "$(date +%-S)" -gt 30 ]; do sleep 1; done
  local tag=$RANDOM$RANDOM
  local page=flip-$tag.html
  local page_file=$E2E_STATE/www/main/$page
  local a="e2e A $tag" b="e2e B $tag" c="e2e C $tag" d="e2e D $tag"
  ini REPORTINTERVAL=0 "REPORTTIME=$(date -d '+1 minute' +%H%M)" \
    "REPORTTEMPLATE=$HOME_DIR/template.txt" "REPORTOUTFILE=$HOME_DIR/report.txt"
  printf '%s\n' 'Trevalo file report %DATE%' '%BEGINTESTS%' \
    'test=%T_DESCRIPTION% good=%T_GOOD% bad=%T_BAD%' '%BEGINFAILED%' 'failed=%T_FAILTIME%' \
    '%ENDFAILED%' '%ENDTESTS%' 'end of report' >"$HOME_DIR/template.txt"
  store_test 1 HTTP -1 "$(date +%w)d" "DESCRIPTION=$a" HOST=127.0.0.1 "PORT=$E2E_HTTP_PORT" "QUERY=/$page"
  store_action EMAIL 1 -1 1 HOST=127.0.0.1 "PORT=$E2E_SMTP_PORT" "FROM=notify@$E2E_DOMAIN" "TO=$E2E_ADDRESS" PRIORITY=1
  store_test 2 ECHO -1 300 "DESCRIPTION=$b" HOST=127.0.0.1 "PORT=$E2E_ECHO_PORT"
  store_test 3 DISK -1 300 "DESCRIPTION=$c" DISK=c DISKMIN=1
  store_test 4 FTP 0 300 "DESCRIPTION=$d" HOST=127.0.0.1 "PORT=$E2E_FTP_PORT"

  local t0
  t0=$(date +%s)
  start_headless 240
  if wait_mail "Subject: Trevalo Test $a FAILED" 30; then
    expect_in "$MAIL_FILE" "Details below:"
    expect_in "$MAIL_FILE" "Success string not found in headers"
    expect_in "$MAIL_FILE" "$c - "  # the list of all tests
  fi
  printf '<html><body>back</body></html>\n' >"$page_file"
  chmod 644 "$page_file"
  wait_mail "Subject: Trevalo Test $a SUCCEEDED" 100 && expect_in "$MAIL_FILE" "The $a test succeeded"
  local report_mail=
  wait_mail "Subject: Trevalo Report" 60 && report_mail=$MAIL_FILE
  wait_file "$HOME_DIR/report.txt" "end of report" 30
  stop_headless
  rm -f -- "$page_file"
  expect_rc 0

  # Scheduling: test 1 failed and then passed, 2 and 3 ran once, 4 never.
  local recs
  recs=$(summary_of 1 | awk '{ print ($3 < 0 ? "F" : "S") }' | tr -d '\n')
  [ "$recs" = FS ] || fail "results of test 1: ${recs:-none}, expected a failure then a success"
  [ "$(summary_of 2 | awk '$3 >= 0' | wc -l)" -eq 1 ] || fail "test 2 did not pass exactly once"
  [ "$(summary_of 3 | awk '$3 >= 0' | wc -l)" -eq 1 ] || fail "test 3 did not pass exactly once"
  [ -z "$(summary_of 4)" ] || fail "the disabled test ran"
  [ ! -e "$HOME_DIR/TVT00004_00.log" ] || fail "the disabled test has a log"
  summary_records | awk -v t0="$t0" -v t1="$(date +%s)" '$1 != 0 && ($2 < t0 || $2 > t1) { exit 1 }' ||
    fail "a summary record outside the session"
  [ "$(count_in "$HOME_DIR/TVT00001_00.log" "1: Test \"$a\" started")" -eq 2 ] || fail "test 1 did not start twice"

  # The store was saved at exit, the disabled test still disabled.
  [ "$(grep -c '^%' "$HOME_DIR/trevalo.dat")" -eq 4 ] || fail "the saved store does not hold 4 tests"
  grep -q "^%4"$'\t'"FTP"$'\t'"0"$'\t' "$HOME_DIR/trevalo.dat" || fail "test 4 is no longer stored disabled"

  # Rows: what the console front end showed.
  expect_row 1 "$a" "Last Result" "Success string not found in headers"
  expect_row 1 "$a" "Last Result" "Passed"
  expect_row 1 "$a" Passed 1
  expect_row 1 "$a" Failed 1
  expect_row 2 "$b" "Last Result" Passed
  expect_row 4 "$d" Status Disabled

  [ -n "$report_mail" ] && check_report_mail "$report_mail" "$a" "$b" "$c" "$d"
  check_report_file "$HOME_DIR/report.txt" "$a" "$b" "$c" "$d"
  clear_mailbox
}

# The e-mailed report: one block per test in description order, each with its
# statistics and two failure lines (FAILRECORDCNT 2).
check_report_mail() {
  local f=$1 a=$2 b=$3 c=$4 d=$5 text
  text=$(tr -d '\r' <"$f")
  local dashes
  dashes=$(printf -- '-%.0s' $(seq 60))
  [ "$(grep -cx -- "$dashes" <<<"$text")" -eq 5 ] || fail "report mail: not 5 dashed lines"
  [ "$(grep '^Description: ' <<<"$text" | tr '\n' '|')" = "Description: $a|Description: $b|Description: $c|Description: $d|" ] ||
    fail "report mail: blocks other than one per test in order"
  # FAILCOUNT is published with a result, so the test that never ran has an
  # empty count in its heading.
  [ "$(grep -cx 'Times of last 2\{0,1\} failures -' <<<"$text")" -eq 4 ] || fail "report mail: failure headings"
  # Test 2's block: passed once, never failed.
  local block
  block=$(awk -v b="Description: $b" '$0 == b { on = 1 } on && /^-+$/ { exit } on' <<<"$text")
  grep -qx 'Uptime:      100%' <<<"$block" || fail "report mail: uptime of $b"
  grep -qx 'Good:        1' <<<"$block" || fail "report mail: successes of $b"
  grep -qx 'Bad:         0' <<<"$block" || fail "report mail: failures of $b"
  [ "$(grep -cx 'No record' <<<"$block")" -eq 2 ] || fail "report mail: failure times of $b"
  # Test 1's block: one failure time and one "No record".
  block=$(awk -v b="Description: $a" '$0 == b { on = 1 } on && /^-+$/ { exit } on' <<<"$text")
  [ "$(grep -cx 'No record' <<<"$block")" -eq 1 ] || fail "report mail: failure times of $a"
  grep -qx 'Bad:         1' <<<"$block" || fail "report mail: failures of $a"
}

check_report_file() {
  local f=$1 a=$2 b=$3 c=$4 d=$5 got want
  got=$(tr -d '\r' <"$f" | sed -e '1s/^Trevalo file report ..*/Trevalo file report DATE/' \
    -e "s/^test=$a good=[01] /test=$a good=N /" -e '/^failed=No record$/!s/^failed=..*/failed=TIME/')
  want=$(printf '%s\n' 'Trevalo file report DATE' \
    "test=$a good=N bad=1" failed=TIME 'failed=No record' \
    "test=$b good=1 bad=0" 'failed=No record' 'failed=No record' \
    "test=$c good=1 bad=0" 'failed=No record' 'failed=No record' \
    "test=$d good=0 bad=0" 'failed=No record' 'failed=No record' \
    'end of report')
  [ "$got" = "$want" ] || fail "file report differs: $(diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | tr '\n' ' ')"
  expect_not_in "$f" "%DATE%"
}

# --- the window ------------------------------------------------------------------

# A test created through the window's dialog (the window's test program on
# the offscreen platform) runs against the real web server and shows
# "Passed". Skipped when the window was not built.
case_window_new_test() {
  local tests=${TREVALO_WINDOW_TESTS:-$(dirname "$TREVALO")/../../tests/window_tests}
  if [ ! -x "$tests" ]; then
    printf '      (the window was not built; skipped)\n'
    return
  fi
  QT_QPA_PLATFORM=offscreen TREVALO_E2E_HTTP_PORT=$E2E_HTTP_PORT TREVALO_E2E_PAGE=$E2E_PATH_PAGE \
    TREVALO_E2E_TEXT=$E2E_HTTP_TEXT timeout 120 "$tests" >"$HOME_DIR/window.out" 2>&1 ||
    fail "the window's case failed: $(grep -E 'FAIL|Loc' "$HOME_DIR/window.out" | head -3)"
}
