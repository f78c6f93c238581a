#!/usr/bin/env python3
"""Writes the seeds of fuzz/corpus/ that sit at the program's length limits.

Inputs that grow slowly from small seeds take a long run to reach the
lengths where the limits are: a line of 1023 characters (settings, script
lines, store values, channel lines), the 2000-byte channel buffer that makes a
line of 1998 bytes or more an over-long one, and the store's 4095-character
lines; and a summary file long enough to cross the window's chunks. These
seeds start there. Run it from anywhere; it rewrites only the files named
limit_* in fuzz/corpus/<target>/.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def filler(n, start=0):
    """n printable characters that differ along the line, so a cut shows."""
    return "".join(chr(ord("a") + (start + i) % 26) for i in range(n))


def line(prefix, total):
    """prefix followed by filler, total characters in all."""
    return prefix + filler(total - len(prefix))


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, "limit_" + name), "wb") as f:
        f.write(data)


def settings():
    for n in (1022, 1023, 1024):
        write("settings", f"line_{n}", f"HOMEDIR=/tmp/x\n{line('SERVER=', n)}\nPORT=26\n")
        write("settings", f"line_{n}_crlf", f"MAXTESTS=4\r\n{line('COM=', n)}\r\nREPORTTIME=0815\r\n")
    # Every key at once, each line as long as the reader takes.
    keys = ["HOMEDIR", "EMAIL", "SERVER", "REPORTTIME", "DATEFORMAT", "GWDEPENDHOST", "CAFILE"]
    write("settings", "every_key_1023", "".join(line(k + "=", 1023) + "\n" for k in keys))


def channel_lines():
    # The first byte chooses the size of the pieces the peer sends.
    for group, lengths, piece in (("1023", (1022, 1023, 1024), 0x20),
                                  ("1999", (1997, 1998, 1999, 2000), 0x7F),
                                  ("4095", (4094, 4095, 4096), 0xFF)):
        body = "".join(line("", n) + "\n" for n in lengths)
        write("channel_lines", f"lines_{group}", bytes([piece]) + body.encode())
        body_crlf = "".join(line("", n - 1) + "\r\n" for n in lengths)
        write("channel_lines", f"lines_{group}_crlf", bytes([0x08]) + body_crlf.encode())
    # An over-long line without a LF at the end of the input.
    write("channel_lines", "overlong_unended", bytes([0x40]) + filler(1998).encode())


def store():
    header = "%1\tHTTP\t-1\t300\tNone\t0\n"
    # Values at the 1023 limit, plain and with every character escaped (the
    # encoded line is then twice as long), in a test and in an action.
    text = header + "DESCRIPTION=" + filler(1023) + "\n"
    text += "QUERY=" + "\\\\" * 1023 + "\n"
    text += "LOOKFOR=" + "\\r\\n" * 511 + "\\t" + "\n"
    text += "HOST=" + filler(1022) + "\n"
    text += "PORT=" + filler(1024) + "\n"
    text += "POPPASS=" + filler(1023) + "\n"
    text += "@EMAIL\t1\t3\t-3\t0\n"
    text += "TO=" + "\\n" * 1023 + "\n"
    text += "SUBJECT=" + filler(1023) + "\n"
    write("store", "longest_values", text)
    # Lines at the reader's 4095 characters: a parameter line and a header.
    for n in (4094, 4095, 4096):
        write("store", f"line_{n}", header + line("NOTE=", n) + "\nHOST=127.0.0.1\n")
    write("store", "header_4095", line("%2\tPING\t-1\t60\tNone\t0\t", 4095) + "\nHOST=127.0.0.1\n")
    # A parameter name at the 1023 limit and one past it.
    write("store", "long_names", header + line("", 1023) + "=1\n" + line("", 1024) + "=2\nPORT=80\n")


def summary():
    # 540 records: more than one chunk of the window, five small ids and one
    # beyond the flat id table, successes and failures in runs, a few records
    # out of time order and a few damaged ones, and a short last record.
    out = bytearray()
    t = 1_700_000_000
    for i in range(540):
        test_id = (1, 2, 3, 4, 5, 70000)[i % 6]
        t += 60
        when = t - 600 if i % 97 == 0 else t
        if i % 211 == 0:
            run_time = -7
        elif (i // 6) % 13 in (4, 5, 6):
            run_time = -1
        else:
            run_time = (i * 37) % 5000
        out += struct.pack("<iii", test_id, when, run_time)
    out += b"\x01\x00\x00\x00\x10"
    write("summary", "many_records", bytes(out))


def script_text():
    for n in (1022, 1023, 1024):
        write("script_text", f"line_{n}", f"{line('SET(A,', n - 1)})\nCMD(%A%,1)\nSUCCESS(\"%A%\")\n")
    # Values that double past the 1999 characters of a trace line and the
    # 4095 of a long line.
    write("script_text", "doubling",
          "SET(A," + filler(999) + ")\nSET(B,%A%%A%)\nSET(C,%B%%B%)\nCMD(%C%,%B%)\n"
          "IF EQU(%C%,%B%%B%) THEN\n SUCCESS(%C%)\nENDIF\nFAILURE(%B%)\n")


def script_expand():
    for n in (1022, 1023, 1024):
        write("script_expand", f"text_{n}", line("%A%\\t", n - 1) + "\\")
    for n in (1998, 1999, 2000):
        write("script_expand", f"text_{n}", line("x%L%", n - 3) + "%B%")
    for n in (4094, 4095, 4096):
        write("script_expand", f"text_{n}", line("\\\\%%", n - 2) + "%%")


def report():
    for n in (1022, 1023, 1024, 1998, 1999, 2000, 4094, 4095, 4096):
        write("report", f"line_{n}", "Report\r\n" + line("\\\"", n) + "\n" + line("", n - 1) + "\r\nend\n")
    write("report", "markers_4095", "%BEGINTESTS%\n" + line("%T_DESCRIPTION% ", 4095) + "\n%ENDTESTS%\n")


if __name__ == "__main__":
    settings()
    channel_lines()
    store()
    summary()
    script_text()
    script_expand()
    report()
