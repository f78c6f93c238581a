// Service hosting on Linux: a small service manager of our own that both
// programs share. Services are records in a database folder; a running
// service holds a lock in that folder and answers controls on a Unix socket
// there. On top of it: the service-control routines (install, start, stop,
// delete, start on demand), the status reports of a running service and the
// service mode of trevalo.
//
// Routines that return bool give true for success; error texts go into the
// caller's std::string where there is one, and otherwise to lib_message,
// which records nothing unless a hook is installed.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Service states, as reported by svc_status and read by svc_query.
enum svc_state_code {
    SVC_STOPPED = 1,
    SVC_START_PENDING = 2,
    SVC_STOP_PENDING = 3,
    SVC_RUNNING = 4,
};

// Control codes a running service receives.
enum svc_control_code {
    SVC_CONTROL_STOP = 1,
    SVC_CONTROL_PAUSE = 2,
    SVC_CONTROL_CONTINUE = 3,
    SVC_CONTROL_INTERROGATE = 4,
    SVC_CONTROL_SHUTDOWN = 5,
};

enum svc_start_type { SVC_AUTO_START = 2, SVC_DEMAND_START = 3 };

// Why a layer call failed. Values of errno are carried as SVC_ERR_SYSTEM + errno.
enum svc_error_code {
    SVC_OK = 0,
    SVC_ERR_ACCESS_DENIED = 5,
    SVC_ERR_INVALID_DATA = 13,
    SVC_ERR_INVALID_PARAMETER = 87,
    SVC_ERR_INVALID_NAME = 123,
    SVC_ERR_REQUEST_TIMEOUT = 1053,
    SVC_ERR_ALREADY_RUNNING = 1056,
    SVC_ERR_DOES_NOT_EXIST = 1060,
    SVC_ERR_CANNOT_ACCEPT_CONTROL = 1061,
    SVC_ERR_NOT_ACTIVE = 1062,
    SVC_ERR_NO_CONTROLLER = 1063,
    SVC_ERR_MARKED_FOR_DELETE = 1072,
    SVC_ERR_EXISTS = 1073,
    SVC_ERR_DUPLICATE_DISPLAY_NAME = 1078,
    SVC_ERR_UNTRUSTED = 1920,  // a folder or file of the database is not safe to use; see svc_refusal
    SVC_ERR_SYSTEM = 100000,
};

// The text of an error: at most 100 characters, one line.
std::string svc_error_text(int error);

// The database folder: $TREVALO_SVC_ROOT, else /var/lib/trevalo/services.
// Every call refuses (SVC_ERR_UNTRUSTED) a folder, record, lock or status
// file that is a symbolic link, is owned by neither root nor the caller, or
// is writable by group or others, and a folder above the database folder
// that lets another user rename it.
std::string svc_root();
// The last refusal of this thread ("PATH: not trusted: what is wrong"), or
// empty when the last call of the layer refused nothing.
std::string svc_refusal();

// ---- Service control --------------------------------------------------------

// Installs the service: automatic start, the program's path (a name without
// a slash is taken from /usr/bin), the display name, and the installing
// process's values of the variables a service may see (svc_environment_names).
// The record is the installer's alone (0600). When root installs, a PATH
// entry, HOME, SystemRoot or XDG_ folder that another user could change is
// left out, with a line "Warning: ..." in *text. Returns 1 when the
// database could be opened, even if creation failed ("Creation of service
// failed \n" and the reason in *text); 0 with "Open scmanager failed\n"
// otherwise. A refusal adds its line (svc_refusal) to *text; so does a
// folder whose control socket paths would be too long.
int svc_install(const char* name, const char* program, const char* display, std::string* text);
// The environment variables a service gets from its record, besides the
// layer's own: PATH, HOME, LANG, LC_ALL, TZ, SystemRoot (the folder of the
// settings), XDG_CONFIG_HOME and XDG_DATA_HOME.
const std::vector<std::string>& svc_environment_names();
// Starts the service detached from the caller (umask 022) and returns once
// its dispatcher has connected (at most 30 s); a program that has not
// connected by then is ended. False with the reason in *text.
bool svc_start(const char* name, std::string* text);
// Stops the service and waits, in 500 ms steps and for at most 60 s, until
// it is no longer active. True when it is not active any more (a service
// marked for deletion is gone by then); false at once when it was not
// running.
bool svc_stop(const char* name);
// Deletes the service; a running one is marked and goes when it stops.
bool svc_del(const char* name);
// Sets the service to start on demand, its display name to its name.
bool svc_set_demand(const char* name);

// ---- Inside a running service ----------------------------------------------

using svc_handler_fn = void (*)(int control);
using svc_main_fn = void (*)();

// Whether this process was started by svc_start (the environment says so).
// The first call reads the name and removes it from the environment, so
// that programs the service runs do not take themselves for it: make it
// from the main thread before other threads start.
bool svc_started_by_layer();
// Connects this process as the service it was started as, runs main on a
// thread of its own and answers controls until the service reports
// stopped; then returns true. Returns false at once, with *error, when the
// process was not started by svc_start or cannot take its service's lock.
// entry is the dispatch entry's name: for a program that is one service it
// is not compared with the installed name.
bool svc_dispatch(const char* entry, svc_main_fn main, int* error);
// Registers the control handler; from then on svc_status reports. False
// when the dispatcher has not connected (reported as "svc: Service doesn't
// exist\n") or the name is unusable ("svc: Invalid name\n").
bool svc_register(const char* name, svc_handler_fn handler);
// Reports state when a handler is registered, otherwise does nothing. Start
// pending takes the next check point and a 300 ms wait hint, stop pending
// the check point after next and 100 ms; other states 0 and 0. Under
// The services never inherit NOTIFY_SOCKET: only trvlsc boot reports to
// systemd.
void svc_status(int state);

// ---- Service mode of trevalo -----------------------------------------------

struct svc_mode_hooks {
    // Called on a layer thread when the service is to end: the front end
    // marks the program as exiting and runs its exit sequence.
    std::function<void()> close_program;
    // Called every 500 ms while the service runs (the window's tray icon).
    std::function<void()> keep_tray;
};
// Connects to the service layer from the engine thread: starts the
// dispatcher, waits for it, registers the handler under name and reports
// start pending, then running. Outside a service it returns with
// svc_service_mode() false. While the service runs it starts "trvlmon",
// and on a stop or shutdown control stops "trvlmon" (unless the session is
// ending) and calls close_program.
void svc_enter(const char* name, const svc_mode_hooks& hooks);
// Whether the control handler is registered: the program runs as a service.
bool svc_service_mode();
// The session ends (logoff or shutdown): the service ends without stopping
// "trvlmon". Any thread; a signal handler may not call it.
void svc_session_ending();

// Sends text ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET is
// set; does nothing otherwise.
void svc_notify_init(const char* text);

// ---- Operator's view --------------------------------------------------------

struct svc_info {
    std::string name, display, path;
    int start_type = SVC_AUTO_START;
    bool marked_for_delete = false;
    bool running = false;  // the service's lock is held
    int state = SVC_STOPPED;
    int check_point = 0, wait_hint = 0, pid = 0;
};
// The record and the state of a service. False with *error when it cannot
// be read. A user who may not read the record (neither root nor its owner)
// gets the name and the state only, display and path left empty.
bool svc_query(const char* name, svc_info* info, int* error);
// The names of the installed services, sorted.
std::vector<std::string> svc_list();
// Sends one control to a running service; SVC_OK when it was accepted.
int svc_control(const char* name, int control);
// Sends signal sig to the process that holds the service's lock, as the
// kernel reports it (never a pid read from a file). SVC_OK when sent,
// SVC_ERR_NOT_ACTIVE when the service does not run, SVC_ERR_ACCESS_DENIED
// for a caller who may not control it.
int svc_signal(const char* name, int sig);
