// PING: echo requests through the program's ping service.
#include <string>

#include "engine/commands_internal.h"
#include "ping/ping.h"

int tst_run_ping(script_run& run, const scr_args& args) {
    tst_log(cmd_test(run), "%d: tst_run_ping(%s,%s,%s)\n", cmd_id(run), args[0].c_str(), args[1].c_str(),
            args[2].c_str());
    tst_log_flush(cmd_test(run));
    int ttl = 0, rtt = 0;
    int replies = ping_host(args[0].c_str(), lib_read_int(args[1]), lib_read_int(args[2]), &ttl, &rtt);
    if (replies < 0) return 0;  // not resolved, or the service is busy or absent
    var_set(run.locals, "PING_CNT", std::to_string(replies));
    var_set(run.locals, "PING_AVTM", std::to_string(rtt));
    var_set(run.locals, "PING_AVTTL", std::to_string(ttl));
    return 1;
}
