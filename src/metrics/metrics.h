// The metrics endpoint: GET /metrics in the Prometheus text exposition format,
// so that Prometheus can scrape several monitors into one view and one
// alerting path. Built on the engine's snapshot; the engine knows nothing of it.
#pragma once

#include <string>

#include "engine/snapshot.h"

// The settings: METRICSPORT (unset or 0: off) and METRICSBIND (unset:
// 127.0.0.1), a numeric IPv4 or IPv6 address.
inline constexpr const char* METRICS_DEFAULT_BIND = "127.0.0.1";

// Starts the endpoint as the settings ask, after engine_start. True when it
// serves, or when METRICSPORT is off; false with *err (for the front end to
// log; the monitor goes on without the endpoint) when the port setting is
// unusable or the address cannot be listened on, e.g. "Metrics endpoint:
// cannot listen on 127.0.0.1:9100: Address already in use". A second start
// while one serves does nothing. Main thread.
bool metrics_start(std::string* err);
// The same on an address and a port given directly; port 0 takes any free
// port (see metrics_port).
bool metrics_start_at(const std::string& bind, int port, std::string* err);
// Stops serving and closes the port; waits for a response being written.
// Nothing when not serving. Before the engine is finished. Main thread.
void metrics_stop();
// The port being served; 0 when not serving.
int metrics_port();

// The body of a scrape: every family with its HELP and TYPE lines.
std::string metrics_format(const engine_snapshot& snap);
// A snapshot (waiting at most wait_ms for the tests lock) formatted; false,
// with body untouched, when the lock could not be had in time. Any thread.
bool metrics_render(std::string* body, int wait_ms);
// A label value as the format writes it between its quotes: backslash, double
// quote and line feed escaped, and bytes that are not UTF-8 replaced by U+FFFD.
void metrics_append_label_value(std::string* out, const std::string& value);
