// Internals of the service layer: the database folder and its files, the
// detached start, and the control socket's two sides.
//
// Per service NAME the folder holds:
//   NAME.service  the record (key=value lines, 0600), created exclusively
//   NAME.lock     held with flock by the running service, from its
//                 dispatcher's connection until the process ends (0600)
//   NAME.status   the last reported state, written atomically (0644)
//   NAME.sock     the control socket of the running service (mode 0600)
//   NAME.start    taken while a start is in progress (0600)
// A free lock means stopped, whatever the status file says. Others than
// root and the owner learn whether the lock is held from /proc/locks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "service/service.h"

struct scm_record {
    std::string name, display, path;
    int start_type = SVC_AUTO_START;
    int type = 272;  // own process, interactive
    bool deleted = false;
    std::vector<std::string> env;  // NAME=value
};

struct scm_status {
    int state = SVC_STOPPED;
    int check_point = 0, wait_hint = 0, pid = 0;
};

// The environment variables that tell a started service who it is.
constexpr const char* SCM_ENV_NAME = "TREVALO_SVC_NAME";
constexpr const char* SCM_ENV_ROOT = "TREVALO_SVC_ROOT";

inline int scm_errno(int e) { return SVC_ERR_SYSTEM + e; }

// The control socket, and the name it is bound under before it is renamed
// into place.
constexpr const char* SCM_SOCK_SUFFIX = ".sock";
constexpr const char* SCM_SOCK_NEW_SUFFIX = ".sock.new";
// Whether the socket paths of service name fit a socket address.
bool scm_socket_path_fits(const std::string& name);

// Trust (scm_trust.cpp). scm_refuse records "path: not trusted: what" as
// this thread's refusal and returns SVC_ERR_UNTRUSTED.
int scm_refuse(const std::string& path, const std::string& what);
void scm_clear_refusal();
// Clears the refusal and checks the database folder (creating it 0755 with
// its missing parents when create is set) and every folder and link on the
// way to it, then keeps it open for scm_dir_of: SVC_OK,
// SVC_ERR_DOES_NOT_EXIST, SVC_ERR_UNTRUSTED, or an access or system error.
int scm_check_folder(bool create);
// The folder the last check that passed opened, when path names a file in
// it (*name its name there); null otherwise. Files of the database are
// opened, renamed and removed relative to it.
std::shared_ptr<const lib_folder> scm_dir_of(const std::string& path, std::string* name);
// lstat of path, relative to that folder when it lies in it.
bool scm_stat_file(const std::string& path, struct stat* st);
// Opens path (never through a link; O_CREAT gives 0600) and checks the
// open file: a regular file, owned by root or the caller, writable by
// nobody else. *fd is -1 unless SVC_OK.
int scm_open_trusted(const std::string& path, int flags, int* fd);
// Reads a whole trusted file.
int scm_read_trusted(const std::string& path, std::string* text);
// The process holding an exclusive flock on the file dev/ino, from
// /proc/locks; 0 when none is listed.
int scm_lock_holder(dev_t dev, ino_t ino);
// Why another user could change what the folder path names (the path
// itself, a folder above it, a link on the way); empty when nobody could.
std::string scm_folder_changeable(const std::string& path);

// Letters, digits, '.', '_' and '-', at most 80 characters, not starting
// with '.' or '-'.
bool scm_valid_name(const std::string& name);
// root/NAME.suffix
std::string scm_file(const std::string& name, const char* suffix);
// Whether the database can be used: SVC_OK; SVC_ERR_DOES_NOT_EXIST when the
// folder is missing (and create is false); an access or system error.
int scm_open_manager(bool create);

// Record files.
std::string scm_record_text(const scm_record& rec);
bool scm_parse_record(const std::string& text, scm_record* rec);
int scm_read_record(const std::string& name, scm_record* rec);
// Writes the record: create gives SVC_ERR_EXISTS when one is there already.
int scm_write_record(const scm_record& rec, bool create);
// Removes the service's files.
void scm_remove_service(const std::string& name);

// Opens an installed service: reads its record (a deleted one that no longer
// runs is removed and reads as missing) and opens its lock file into
// *lock_fd (caller closes; -1 when lock_fd is null). SVC_OK, or why not.
int scm_open_service(const std::string& name, scm_record* rec, int* lock_fd);
// Whether the running service holds the lock behind fd.
bool scm_lock_held(int fd);
// The same for a caller who may not open the lock: from /proc/locks.
bool scm_lock_held_by_path(const std::string& name);
// Removes a service that does not run, holding its lock meanwhile so that a
// program starting just then cannot take it; false when it runs.
bool scm_remove_stopped(const std::string& name, int lock_fd);

// Status files.
bool scm_read_status(const std::string& name, scm_status* status);
bool scm_write_status(const std::string& name, const scm_status& status);

// Starts rec's program detached (new session, standard streams on
// /dev/null, working folder /, signals reset, umask 022) with the allowed
// part of its recorded environment and the service's name; *pid is the
// started process and *pidfd a pidfd for it (caller closes). SVC_OK when
// the program was executed.
int scm_launch(const scm_record& rec, int* pid, int* pidfd);
// Whether an environment variable of that name may reach a service.
bool scm_env_allowed(const std::string& key);

// Sends control to the running service's socket and waits for its answer:
// SVC_OK accepted, SVC_ERR_NOT_ACTIVE, SVC_ERR_CANNOT_ACCEPT_CONTROL,
// SVC_ERR_ACCESS_DENIED, SVC_ERR_REQUEST_TIMEOUT or a system error.
int scm_send_control(const std::string& name, int control);
// The socket's answers.
constexpr char SCM_REPLY_ACCEPTED = 'A';
constexpr char SCM_REPLY_CANNOT_ACCEPT = 'C';
constexpr char SCM_REPLY_DENIED = 'D';

// Closes the descriptor it holds when it goes out of scope.
class fd_holder {
public:
    explicit fd_holder(int fd) : fd_(fd) {}
    ~fd_holder() { if (fd_ >= 0) close(fd_); }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    int get() const { return fd_; }
private:
    int fd_;
};
