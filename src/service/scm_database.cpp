// The service database: its folder, the record files, the lock that tells a
// running service from a stopped one, and the status files.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "lib/lib.h"
#include "service/service_internal.h"

namespace {

// Writes path atomically: a temporary file beside it, then a rename, both
// in the checked folder when path lies in it.
int write_atomically(const std::string& path, const std::string& text, int mode) {
    std::string name;
    std::shared_ptr<const lib_folder> dir = scm_dir_of(path, &name);
    std::string tmp = (dir ? name : path) + ".tmp" + std::to_string(getpid());
    // Cleared so that a failure which sets no errno is reported as EIO and not with a stale code.
    errno = 0;
    if (!(dir ? dir->write_file_synced(tmp, text, mode) : lib_write_file_synced(tmp, text, mode)))
        return errno ? scm_errno(errno) : scm_errno(EIO);
    if (!(dir ? dir->rename_at(tmp, name) : rename(tmp.c_str(), path.c_str()) == 0)) {
        // Saved first, because removing the temporary file may change errno.
        int e = errno;
        if (dir) dir->unlink_at(tmp);
        else unlink(tmp.c_str());
        return scm_errno(e);
    }
    return SVC_OK;
}

// Removes path, relative to the checked folder when it lies in it.
void remove_file(const std::string& path) {
    // The result is ignored: a file that is already gone needs no removal.
    std::string name;
    std::shared_ptr<const lib_folder> dir = scm_dir_of(path, &name);
    if (dir) dir->unlink_at(name);
    else unlink(path.c_str());
}

int access_error(int e) { return e == EACCES || e == EPERM ? SVC_ERR_ACCESS_DENIED : scm_errno(e); }

}  // namespace

// Looks at the entry itself and does not follow a symbolic link, so callers that test for a
// regular file reject links.
bool scm_stat_file(const std::string& path, struct stat* st) {
    std::string name;
    std::shared_ptr<const lib_folder> dir = scm_dir_of(path, &name);
    if (dir) return fstatat(dir->fd(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
    return lstat(path.c_str(), st) == 0;
}

// An empty variable counts as unset. The environment is read on each call, so a change takes
// effect at once.
std::string svc_root() {
    const char* root = std::getenv(SCM_ENV_ROOT);
    return root && *root ? root : "/var/lib/trevalo/services";
}

// Allows 1 to 80 characters. As '/' is not among them, a valid name stays a single path component
// when scm_file builds a path from it.
bool scm_valid_name(const std::string& name) {
    if (name.empty() || name.size() > 80 || name[0] == '.' || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string scm_file(const std::string& name, const char* suffix) { return svc_root() + "/" + name + suffix; }

bool scm_socket_path_fits(const std::string& name) {
    // Strictly less, because the terminating null must fit in sun_path as well.
    return scm_file(name, SCM_SOCK_NEW_SUFFIX).size() < sizeof(sockaddr_un{}.sun_path);
}

int scm_open_manager(bool create) {
    std::string root = svc_root();
    struct stat st;
    // A missing folder passes this test and is left to scm_check_folder, which is told whether to
    // create it.
    if (stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return scm_errno(ENOTDIR);
    int rc = scm_check_folder(create);
    if (rc != SVC_OK) return rc;
    if (access(root.c_str(), R_OK | X_OK) != 0) return access_error(errno);
    return SVC_OK;
}

// Writes the form scm_parse_record reads back, with one env line for each variable in its order.
std::string scm_record_text(const scm_record& rec) {
    std::string text = "name=" + rec.name + "\ndisplay=" + rec.display + "\npath=" + rec.path +
                       "\nstart=" + std::to_string(rec.start_type) + "\ntype=" + std::to_string(rec.type) +
                       "\ndeleted=" + (rec.deleted ? "1" : "0") + "\n";
    for (const std::string& var : rec.env) text += "env=" + var + "\n";
    return text;
}

// Lines without '=' and unknown keys are skipped. A repeated key overwrites the earlier value,
// except env, which adds up. The result is true only if both name and path were present and the
// name is valid.
bool scm_parse_record(const std::string& text, scm_record* rec) {
    *rec = scm_record{};
    std::istringstream in(text);
    std::string line;
    bool named = false, pathed = false;
    while (std::getline(in, line)) {
        // Splitting at the first '=' keeps later ones in the value: "env=TZ=UTC" gives the key env
        // and the value "TZ=UTC".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name") rec->name = value, named = true;
        else if (key == "display") rec->display = value;
        else if (key == "path") rec->path = value, pathed = true;
        else if (key == "start") rec->start_type = lib_read_int(value) == SVC_DEMAND_START ? SVC_DEMAND_START : SVC_AUTO_START;
        else if (key == "type") rec->type = lib_read_int(value);
        else if (key == "deleted") rec->deleted = value == "1";
        else if (key == "env" && value.find('=') != std::string::npos) rec->env.push_back(value);
    }
    return named && pathed && scm_valid_name(rec->name);
}

int scm_read_record(const std::string& name, scm_record* rec) {
    if (!scm_valid_name(name)) return SVC_ERR_INVALID_NAME;
    std::string text;
    int rc = scm_read_trusted(scm_file(name, ".service"), &text);
    if (rc != SVC_OK) return rc;
    // The name inside must match the file's name, so a record copied or renamed to another file is
    // refused.
    if (!scm_parse_record(text, rec) || rec->name != name) return SVC_ERR_INVALID_DATA;
    return SVC_OK;
}

int scm_write_record(const scm_record& rec, bool create) {
    std::string path = scm_file(rec.name, ".service");
    // Rewriting an existing record replaces it whole and leaves the lock file alone.
    if (!create) return write_atomically(path, scm_record_text(rec), 0600);
    // Written whole under a temporary name, then linked in place: link()
    // fails when the name is taken, so two installs cannot both succeed and
    // nobody reads a half-written record.
    std::string name;
    std::shared_ptr<const lib_folder> dir = scm_dir_of(path, &name);
    if (!dir) return SVC_ERR_DOES_NOT_EXIST;  // no check of the folder came first
    std::string tmp = name + ".new" + std::to_string(getpid());
    errno = 0;
    if (!dir->write_file_synced(tmp, scm_record_text(rec), 0600)) return access_error(errno ? errno : EIO);
    int rc = linkat(dir->fd(), tmp.c_str(), dir->fd(), name.c_str(), 0);
    int e = errno;
    if (rc != 0 && e == EEXIST) {
        // Who put it there decides nothing: a name taken by a file not to
        // be trusted is refused, not reported as an existing service.
        scm_record other;
        // Zero marks the untrusted case for the return below; other failures keep their errno.
        if (scm_read_record(rec.name, &other) == SVC_ERR_UNTRUSTED) e = 0;
    }
    // Removed on success too: the record then lives on under its final name, the second link to
    // the same file.
    dir->unlink_at(tmp);
    if (rc != 0) return e == EEXIST ? SVC_ERR_EXISTS : e == 0 ? SVC_ERR_UNTRUSTED : access_error(e);
    // The lock file belongs to the installer: only root or that user may
    // open it, and so start, stop or run the service. One left by an
    // earlier install is taken over only when it passes the checks.
    std::string lock = scm_file(rec.name, ".lock");
    int fd = dir->open_at(rec.name + ".lock", O_RDWR | O_CREAT | O_EXCL, 0600);
    rc = fd >= 0 ? SVC_OK : errno == EEXIST ? scm_open_trusted(lock, O_RDWR, &fd) : access_error(errno);
    if (rc != SVC_OK) {
        // Without a usable lock file the install is undone, since scm_open_service needs both
        // files.
        dir->unlink_at(name);
        return rc;
    }
    close(fd);
    dir->sync();
    return SVC_OK;
}

// The record goes first and the lock last, so the lock file is still there while the other files
// are being removed.
void scm_remove_service(const std::string& name) {
    for (const char* suffix : {".service", ".status", SCM_SOCK_SUFFIX, ".start", ".lock"})
        remove_file(scm_file(name, suffix));
}

// Probes with a shared lock, which fails at once while another open of the file holds an exclusive
// one. Shared locks of other probes do not count as held. Never pass a descriptor that holds the
// lock itself: the probe would convert that lock and then release it.
bool scm_lock_held(int fd) {
    if (fd < 0) return false;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// For callers who may not open the lock file: it needs only the file's device and inode numbers to
// look up the holder.
bool scm_lock_held_by_path(const std::string& name) {
    struct stat st;
    if (!scm_stat_file(scm_file(name, ".lock"), &st) || !S_ISREG(st.st_mode)) return false;
    return scm_lock_holder(st.st_dev, st.st_ino) != 0;
}

// Returns false and removes nothing when the lock cannot be taken, as while the service runs. The
// caller still has to close lock_fd.
bool scm_remove_stopped(const std::string& name, int lock_fd) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) return false;
    // The record goes first: a program that takes the lock after us finds
    // its service gone and does not run.
    scm_remove_service(name);
    flock(lock_fd, LOCK_UN);
    return true;
}

// Checks the folder, reads the record and opens the lock, in that order. On success the caller
// owns the descriptor in *lock_fd; on failure it is -1. Passing null for lock_fd means the caller
// wants only the record.
int scm_open_service(const std::string& name, scm_record* rec, int* lock_fd) {
    if (lock_fd) *lock_fd = -1;
    int rc = scm_check_folder(false);
    if (rc != SVC_OK) return rc;
    rc = scm_read_record(name, rec);
    if (rc != SVC_OK) return rc;
    int fd = -1;
    rc = scm_open_trusted(scm_file(name, ".lock"), O_RDWR, &fd);
    // An install creates both files, so a record without its lock file is reported as damaged
    // data, not as a missing service.
    if (rc != SVC_OK) return rc == SVC_ERR_DOES_NOT_EXIST ? SVC_ERR_INVALID_DATA : rc;
    // Completes a pending deletion once the service has stopped. While it still runs, the call
    // succeeds and rec->deleted tells the caller.
    if (rec->deleted && scm_remove_stopped(name, fd)) {
        close(fd);
        return SVC_ERR_DOES_NOT_EXIST;
    }
    if (lock_fd) *lock_fd = fd;
    else close(fd);
    return SVC_OK;
}

// Returns false only when the file cannot be read; missing keys keep their defaults. The file does
// not prove that the service runs, so svc_query checks the lock before it reads this.
bool scm_read_status(const std::string& name, scm_status* status) {
    *status = scm_status{};
    std::string text;
    if (scm_read_trusted(scm_file(name, ".status"), &text) != SVC_OK) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        int value = lib_read_int(line.substr(eq + 1));
        if (key == "state") status->state = value;
        else if (key == "check_point") status->check_point = value;
        else if (key == "wait_hint") status->wait_hint = value;
        else if (key == "pid") status->pid = value;
    }
    return true;
}

bool scm_write_status(const std::string& name, const scm_status& status) {
    std::string text = "state=" + std::to_string(status.state) + "\ncheck_point=" +
                       std::to_string(status.check_point) + "\nwait_hint=" + std::to_string(status.wait_hint) +
                       "\npid=" + std::to_string(status.pid) + "\ncontrols_accepted=5\ntype=16\n";
    // Mode 0644 lets other users read the status, which svc_query relies on when the record is
    // closed to them.
    return write_atomically(scm_file(name, ".status"), text, 0644) == SVC_OK;
}

std::vector<std::string> svc_list() {
    std::vector<std::string> names;
    if (scm_check_folder(false) != SVC_OK) return names;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty list and no
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(svc_root(), ec)) {
        std::string file = entry.path().filename().string();
        const std::string suffix = ".service";
        // A file called just ".service" has no name part and is skipped. Temporary names such as
        // "web.service.new12" do not end in the suffix, so unfinished installs are not listed.
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string name = file.substr(0, file.size() - suffix.size());
        if (scm_valid_name(name)) names.push_back(name);
    }
    // Directory order is unspecified; sorting gives callers a stable list.
    std::sort(names.begin(), names.end());
    return names;
}
