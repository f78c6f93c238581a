// trvlmon, the monitor service program: installing and removing both
// services, and the service that starts "trevalo" again after a logoff.
#pragma once

#include <cstdio>
#include <string>

// The paths "-install" registers, from the program's first command-line
// word: its folder (the current folder, or the running program's folder
// when argv0 names no folder; a relative one is made absolute), the
// monitor's own path and "trevalo" beside it.
struct mon_paths {
    std::string monitor, main_program;
};
mon_paths mon_install_paths(const char* argv0);

// "-install": installs "trvlmon" and "trevalo", printing each step to out,
// then sets "trvlmon" to start on demand. Returns the exit status: 0, or 1
// when the service folder could not be opened or a folder or program was
// refused as one another user could change.
int mon_install(const char* argv0, FILE* out);
// "-uninstall": stops "trvlmon", then "trevalo", then deletes both, each
// whatever the step before gave. Prints nothing; returns 0.
int mon_uninstall();
// No argument: runs as the service "trvlmon". Returns 1 when not started
// as a service; otherwise the process ends with 0 once the service is
// stopped.
int mon_run_service();
