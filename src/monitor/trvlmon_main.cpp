// trvlmon: "-install", "-uninstall" (any case), or no argument to run as
// the service "trvlmon"; any other argument does nothing.
#include <strings.h>

#include <cstdio>

#include "monitor/monitor.h"

int main(int argc, char** argv) {
    if (argc < 2) return mon_run_service();
    if (strcasecmp(argv[1], "-install") == 0) return mon_install(argv[0], stdout);
    if (strcasecmp(argv[1], "-uninstall") == 0) return mon_uninstall();
    return 0;
}
