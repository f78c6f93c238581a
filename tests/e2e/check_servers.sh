#!/usr/bin/env bash
# Quick self-check of servers.sh: starts the servers, talks to each one with
# plain client code (Python's standard library) and stops them again, also
# when a check fails.
#
#   check_servers.sh                   every check must pass
#   check_servers.sh --wrong-password  the POP3 round trip uses a wrong
#                                      password, so the check must fail, at once
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wrong_password=0
case ${1:-} in
  "") ;;
  --wrong-password) wrong_password=1 ;;
  *) printf 'usage: %s [--wrong-password]\n' "$0" >&2; exit 2 ;;
esac

trap 'bash "$here/servers.sh" stop' EXIT
trap 'exit 130' INT TERM  # so that the EXIT trap stops the servers then too
t0=$SECONDS
env_file=$(bash "$here/servers.sh" start)
printf 'servers started in %d s\n' $((SECONDS - t0))
# shellcheck disable=SC1090
source "$env_file"

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
E2E_WRONG_PASSWORD=$wrong_password "$python" - <<'PY'
import ftplib, http.client, imaplib, os, poplib, pwd, smtplib, socket, sys, time
from email.message import EmailMessage

E = os.environ
HOST = E["E2E_HOST"]
failures = []

def check(name, fn):
    t = time.monotonic()
    try:
        fn()
        print(f"ok    {name} ({time.monotonic() - t:.2f} s)")
    except Exception as e:  # any failure of one check is reported, the rest still run
        print(f"FAIL  {name} ({time.monotonic() - t:.2f} s): {e!r}")
        failures.append(name)

def expect(cond, what):
    if not cond:
        raise AssertionError(what)

def port(name):
    return int(E[f"E2E_{name}_PORT"])

def lines_from(p, send=b"", want=1, timeout=5):
    """Connects, sends, and returns the first `want` lines the server sends."""
    with socket.create_connection((HOST, p), timeout=timeout) as s:
        if send:
            s.sendall(send)
        buf = b""
        while buf.count(b"\n") < want:
            chunk = s.recv(4096)
            if not chunk:
                break
            buf += chunk
        return buf.decode("latin-1").split("\r\n")[:want]

def ftp():
    f = ftplib.FTP()
    welcome = f.connect(HOST, port("FTP"), timeout=5)
    expect(welcome.startswith("220 "), welcome)
    f.login()  # anonymous, read-only
    expect(f.pwd() == "/", "anonymous root")
    f.quit()

def greeting(name, prefix):
    def run():
        line = lines_from(port(name))[0]
        expect(line.startswith(prefix), line)
    return run

def nntp_quit():
    a, b = lines_from(port("NNTP"), b"quit\r\n", want=2)
    expect(a.startswith("200 ") and b.startswith("205 "), (a, b))

def echo():
    (line,) = lines_from(port("ECHO"), b"Test\r\n")
    expect(line == "Test", line)

def telnet():
    got = lines_from(port("TELNET"), want=4)
    expect(any("login:" in l for l in got), got)
    with socket.create_connection((HOST, port("TELNET")), timeout=5) as s:
        s.sendall(b"\x04")  # EOT hangs up
        s.settimeout(5)
        while s.recv(4096):
            pass

def refused():
    try:
        socket.create_connection((HOST, port("CLOSED")), timeout=5).close()
    except ConnectionRefusedError:
        return
    raise AssertionError("connection to the closed port was accepted")

def http_get(p, path):
    c = http.client.HTTPConnection(HOST, p, timeout=5)
    c.request("GET", path)
    r = c.getresponse()
    body = r.read().decode("latin-1")
    c.close()
    return r.status, r.getheader("Location"), body

def http_cases():
    cases = [  # port, path, status, Location, text in body
        ("HTTP", E["E2E_PATH_PAGE"], 200, None, E["E2E_HTTP_TEXT"]),
        ("HTTP", E["E2E_PATH_404"], 404, None, None),
        ("HTTP", E["E2E_PATH_302_SAME"], 302, E["E2E_URL_PAGE"], None),
        ("HTTP", E["E2E_PATH_302_OTHER"], 302, E["E2E_URL_OTHER"], None),
        ("HTTP", E["E2E_PATH_301"], 301, E["E2E_URL_PAGE"], None),
        ("HTTP2", E["E2E_PATH_OTHER"], 200, None, E["E2E_HTTP2_TEXT"]),
    ]
    for name, path, status, location, text in cases:
        got = http_get(port(name), path)
        expect(got[0] == status and got[1] == location, (path, got[:2]))
        expect(text is None or text in got[2], (path, "text missing"))

def http10_status_line():
    # The shape HTTP tests read: an HTTP/1.0 request, the status line first.
    (line,) = lines_from(port("HTTP"), f"GET {E['E2E_PATH_PAGE']} HTTP/1.0\r\n"
                         f"Host: {HOST}:{port('HTTP')}\r\n\r\n".encode())
    expect(line.startswith("HTTP/1.1 200 "), line)

subject = f"e2e check {os.getpid()} {time.time()}"

def smtp_send():
    with smtplib.SMTP(HOST, port("SMTP"), timeout=10) as s:
        code, _ = s.ehlo("checker.localdomain")
        expect(code == 250, code)
        # Unknown local users and other domains are refused (no relaying).
        for rcpt in (f"nobody@{E['E2E_DOMAIN']}", "someone@example.com"):
            s.mail("sender@example.org")
            code, msg = s.rcpt(rcpt)
            expect(code >= 500, (rcpt, code, msg))
            s.rset()
        m = EmailMessage()
        m["From"] = "sender@example.org"
        m["To"] = E["E2E_ADDRESS"]
        m["Subject"] = subject
        m.set_content("body line\n")
        s.send_message(m)

def maildir_delivery():
    uid = pwd.getpwnam(E["E2E_USER"]).pw_uid
    new = os.path.join(E["E2E_MAILDIR"], "new")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        names = os.listdir(new)
        if names:
            st = os.stat(os.path.join(new, names[0]))
            expect(st.st_uid == uid, f"message owned by uid {st.st_uid}, not {uid}")
            return
        time.sleep(0.1)
    raise AssertionError("nothing delivered to the maildir within 15 s")

def pop3_wrong_password_fails_fast():
    p = poplib.POP3(HOST, port("POP3"), timeout=5)
    p.user(E["E2E_USER"])
    t = time.monotonic()
    try:
        p.pass_("wrong-" + E["E2E_PASSWORD"])
        raise AssertionError("wrong password accepted")
    except poplib.error_proto:
        pass
    expect(time.monotonic() - t < 2, "failed login was delayed")
    p.quit()

def pop3_roundtrip():
    password = E["E2E_PASSWORD"]
    if E.get("E2E_WRONG_PASSWORD") == "1":
        password = "wrong-" + password
    p = poplib.POP3(HOST, port("POP3"), timeout=5)
    p.user(E["E2E_USER"])
    p.pass_(password)
    count, _ = p.stat()
    expect(count == 1, f"{count} messages")
    _, lines, _ = p.retr(1)
    expect(f"Subject: {subject}".encode() in lines, "subject missing")
    p.dele(1)
    p.quit()
    p = poplib.POP3(HOST, port("POP3"), timeout=5)
    p.user(E["E2E_USER"])
    p.pass_(password)
    expect(p.stat()[0] == 0, "message still there after DELE")
    p.quit()

def imap():
    m = imaplib.IMAP4(HOST, port("IMAP"), timeout=5)
    expect(m.welcome.startswith(b"* OK"), m.welcome)
    m.login(E["E2E_USER"], E["E2E_PASSWORD"])
    typ, _ = m.select("INBOX")
    expect(typ == "OK", typ)
    m.logout()

check("FTP greeting and anonymous login", ftp)
check("SMTP greeting", greeting("SMTP", "220 "))
check("POP3 greeting", greeting("POP3", "+OK"))
check("IMAP greeting", greeting("IMAP", "* OK"))
check("NNTP greeting and quit", nntp_quit)
check("Echo", echo)
check("Telnet login prompt and EOT", telnet)
check("connection refused on the closed port", refused)
check("HTTP pages, 404 and redirects", http_cases)
check("HTTP/1.0 status line", http10_status_line)
check("SMTP accepts the test address only", smtp_send)
check("delivery into the maildir as the mail user", maildir_delivery)
check("POP3 wrong password fails at once", pop3_wrong_password_fails_fast)
check("POP3 retrieve and delete", pop3_roundtrip)
check("IMAP login", imap)

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")
PY
