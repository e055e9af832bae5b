#!/usr/bin/python3
"""Makes a journal file for the journal tests and the benchmark.

Writes a Journal Export Format stream (NAME=value lines; a field whose value is not text as
the name, a line feed, its length as 64-bit little-endian, the bytes and a line feed; a blank
line after each entry) into systemd-journal-remote, which stores it as a journal file.

  make_test_journal.py OUT.journal            the test journal (layout below)
  make_test_journal.py OUT.journal --bench N  N small entries of bench.service, all in the future

Times are relative to now. Entries the tests find with a window of the last few minutes lie in
the future, so that a test that runs long after the journal was made still finds them:
  old.service    3 entries three hours ago
  big.service  201 entries thirty minutes ago, each with three fields of 4,000 bytes
  demo.service 210 entries a day ahead, priority i % 8, "demo message i", pid 1000 + i
  other.service  5 entries after those (the newest): fallbacks and byte-array messages
"""

import os
import subprocess
import sys
import time

BOOT = "5e2b8f1c9d0a4b7e8f6a1c3d5e7f9a0b"
REMOTE = next(p for p in ("/usr/lib/systemd/systemd-journal-remote",
                          "/lib/systemd/systemd-journal-remote") if os.path.exists(p))


class Stream:
    def __init__(self):
        self.parts = []
        self.count = 0

    def entry(self, realtime, fields):
        self.count += 1
        self.parts.append(b"__REALTIME_TIMESTAMP=%d\n__MONOTONIC_TIMESTAMP=%d\n_BOOT_ID=%s\n"
                          % (realtime, self.count, BOOT.encode()))
        for name, value in fields:
            if isinstance(value, bytes):
                self.parts.append(name.encode() + b"\n" + len(value).to_bytes(8, "little")
                                  + value + b"\n")
            else:
                self.parts.append(("%s=%s\n" % (name, value)).encode())
        self.parts.append(b"\n")


def test_journal(stream, now):
    minute = 60 * 1_000_000
    for i in range(3):
        stream.entry(now - 180 * minute + i, [("MESSAGE", "old message %d" % i), ("PRIORITY", "6"),
                                              ("_SYSTEMD_UNIT", "old.service")])
    for i in range(201):
        stream.entry(now - 30 * minute + i, [("MESSAGE", "m" * 4000), ("FIELD_A", "a" * 4000),
                                             ("FIELD_B", "b" * 4000), ("PRIORITY", "6"),
                                             ("_SYSTEMD_UNIT", "big.service")])
    ahead = now + 24 * 60 * minute
    for i in range(210):
        stream.entry(ahead + i * 1000, [("MESSAGE", "demo message %d" % i),
                                        ("PRIORITY", str(i % 8)),
                                        ("_SYSTEMD_UNIT", "demo.service"),
                                        ("SYSLOG_IDENTIFIER", "demo"), ("_PID", str(1000 + i)),
                                        ("_COMM", "demo-bin")])
    newest = ahead + 1_000_000
    stream.entry(newest, [("MESSAGE", "via UNIT"), ("UNIT", "other.service"),
                          ("_SYSTEMD_UNIT", "init.scope"), ("_COMM", "systemd"), ("_PID", "1")])
    stream.entry(newest + 1, [("MESSAGE", b"bin\x01ary"), ("PRIORITY", "2"),
                              ("_SYSTEMD_UNIT", "other.service")])
    stream.entry(newest + 2, [("MESSAGE", ""), ("PRIORITY", "9"),
                              ("_SYSTEMD_UNIT", "other.service")])
    stream.entry(newest + 3, [("MESSAGE", "x" * 5000), ("PRIORITY", "+3"),
                              ("_SYSTEMD_UNIT", "other.service")])
    stream.entry(newest + 4, [("MESSAGE", "caf\u00e9 \u2603"), ("PRIORITY", "4"),
                              ("_SYSTEMD_UNIT", "other.service"), ("SYSLOG_IDENTIFIER", "other")])


def bench_journal(stream, now, count):
    ahead = now + 24 * 60 * 60 * 1_000_000
    for i in range(count):
        stream.entry(ahead + i, [("MESSAGE", "bench message %d with some ordinary text" % i),
                                 ("PRIORITY", str(i % 8)), ("_SYSTEMD_UNIT", "bench.service"),
                                 ("SYSLOG_IDENTIFIER", "bench"), ("_PID", str(2000 + i % 30000))])


def main():
    out = sys.argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    if os.path.exists(out):
        os.remove(out)
    stream = Stream()
    now = int(time.time() * 1_000_000)
    if len(sys.argv) == 4 and sys.argv[2] == "--bench":
        bench_journal(stream, now, int(sys.argv[3]))
    else:
        test_journal(stream, now)
    done = subprocess.run([REMOTE, "-o", out, "-"], input=b"".join(stream.parts),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0 or not os.path.exists(out):
        sys.stderr.write(done.stderr.decode(errors="replace"))
        return 1
    os.chmod(out, 0o644)
    return 0


if __name__ == "__main__":
    sys.exit(main())
