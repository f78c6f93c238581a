#!/usr/bin/env python3
"""Checks a scrape of the metrics endpoint with prometheus_client's parser of
the text format: the file must be strict UTF-8 and parse, every family must be
there with its type and labels, and each sample's labels must be the ones its
family has. Prints one line per test for the caller to compare:

  id=1 type=SMTP up=1 enabled=1 passed=2 failed=0 consecutive=0 actioned=0 duration=1 timestamp=1 desc=<hex>

where up is "-" for a test without a result, duration and timestamp say
whether those samples are there, and desc is the UTF-8 of the description in
hexadecimal. Exits 1 with a message on the first fault."""
import sys

from prometheus_client.parser import text_string_to_metric_families

PER_TEST = {
    "trevalo_test_up": "gauge",
    "trevalo_test_enabled": "gauge",
    "trevalo_test_last_run_timestamp_seconds": "gauge",
    "trevalo_test_last_run_duration_seconds": "gauge",
    "trevalo_test_passed_total": "counter",
    "trevalo_test_failed_total": "counter",
    "trevalo_test_consecutive_failures": "gauge",
    "trevalo_test_actioned": "gauge",
}
PROCESS = {
    "trevalo_tests": "gauge",
    "trevalo_tests_running": "gauge",
    "trevalo_tests_queued": "gauge",
    "trevalo_queue_wait_seconds": "gauge",
    "trevalo_engine_passes_total": "counter",
    "trevalo_build_info": "gauge",
}


def fail(text):
    print("check_metrics: " + text, file=sys.stderr)
    sys.exit(1)


def main():
    with open(sys.argv[1], encoding="utf-8", errors="strict") as f:
        text = f.read()
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            name, kind = line.split(" ")[2:4]
            expected = PER_TEST.get(name) or PROCESS.get(name)
            if expected != kind:
                fail("family %s has type %s" % (name, kind))
    typed = {line.split(" ")[2] for line in text.splitlines() if line.startswith("# TYPE ")}
    helped = {line.split(" ")[2] for line in text.splitlines() if line.startswith("# HELP ")}
    for name in list(PER_TEST) + list(PROCESS):
        if name not in typed or name not in helped:
            fail("family %s lacks its HELP or TYPE line" % name)

    tests = {}
    process = {}
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as e:  # the parser raises ValueError and others on bad text
        fail("the text does not parse: %r" % e)
    for family in families:
        for s in family.samples:
            if s.name in PER_TEST:
                if set(s.labels) != {"id", "description", "type"}:
                    fail("%s has labels %s" % (s.name, sorted(s.labels)))
                t = tests.setdefault(s.labels["id"], {"type": s.labels["type"],
                                                      "desc": s.labels["description"]})
                if t["desc"] != s.labels["description"] or t["type"] != s.labels["type"]:
                    fail("test %s has two label sets" % s.labels["id"])
                t[s.name] = s.value
            elif s.name in PROCESS:
                want = {"version"} if s.name == "trevalo_build_info" else set()
                if set(s.labels) != want:
                    fail("%s has labels %s" % (s.name, sorted(s.labels)))
                process[s.name] = s.value
            else:
                fail("unexpected sample %s" % s.name)
    if set(process) != set(PROCESS):
        fail("process samples missing: %s" % sorted(set(PROCESS) - set(process)))
    if process["trevalo_tests"] != len(tests):
        fail("trevalo_tests is %s for %d tests" % (process["trevalo_tests"], len(tests)))

    def num(t, name):
        return str(int(t[name])) if name in t else "-"

    for id_, t in sorted(tests.items(), key=lambda kv: int(kv[0])):
        print("id=%s type=%s up=%s enabled=%s passed=%s failed=%s consecutive=%s actioned=%s "
              "duration=%d timestamp=%d desc=%s" % (
                  id_, t["type"], num(t, "trevalo_test_up"), num(t, "trevalo_test_enabled"),
                  num(t, "trevalo_test_passed_total"), num(t, "trevalo_test_failed_total"),
                  num(t, "trevalo_test_consecutive_failures"), num(t, "trevalo_test_actioned"),
                  "trevalo_test_last_run_duration_seconds" in t,
                  "trevalo_test_last_run_timestamp_seconds" in t,
                  t["desc"].encode("utf-8").hex()))
    print("tests=%d running=%d queued=%d queue_wait=%d" % (
        process["trevalo_tests"], process["trevalo_tests_running"], process["trevalo_tests_queued"],
        process["trevalo_queue_wait_seconds"]))


if __name__ == "__main__":
    main()
