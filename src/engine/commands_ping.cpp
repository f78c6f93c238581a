// PING: echo requests through the program's ping service.
#include "engine/commands_internal.h"

#if __has_include("ping/ping.h")
#include "ping/ping.h"
#define TREVALO_HAVE_PING 1
#endif

int tst_run_ping(script_run& run, const scr_args& args) {
    tst_log(cmd_test(run), "%d: tst_run_ping(%s,%s,%s)\n", cmd_id(run), args[0].c_str(), args[1].c_str(),
            args[2].c_str());
#ifdef TREVALO_HAVE_PING
    int ttl = 0, rtt = 0;
    int replies = ping_host(args[0].c_str(), cmd_int(args[1]), cmd_int(args[2]), &ttl, &rtt);
    if (replies < 0) return 0;
    var_set(run.locals, "PING_CNT", std::to_string(replies));
    var_set(run.locals, "PING_AVTM", std::to_string(rtt));
    var_set(run.locals, "PING_AVTTL", std::to_string(ttl));
    return 1;
#else
    return 0;
#endif
}
