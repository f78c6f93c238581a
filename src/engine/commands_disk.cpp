// DISKSPACE and the table of drive letters: "c" is the root file system,
// "d", "e", ... the other mounted local file systems in the order the system
// lists them.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commands_internal.h"

namespace {

// File systems that hold no disk of their own (kernel views, memory, control
// files) or live on another machine; none of them gets a drive letter.
bool skipped_type(const std::string& type) {
    static const std::set<std::string> types = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "securityfs",
        "debugfs", "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs",
        "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "squashfs", "overlay", "aufs",
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph", "glusterfs", "sshfs",
        "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "devfs", "usbfs"};
    return types.count(type) != 0;
}

// /proc/mounts writes blanks, TABs, newlines and backslashes as \ooo.
std::string unescape_mount(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isdigit(static_cast<unsigned char>(field[i + 1])) &&
            isdigit(static_cast<unsigned char>(field[i + 2])) && isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> tst_drive_roots() {
    std::vector<std::string> roots{"/"};
    std::ifstream mounts("/proc/self/mounts");
    std::string entry;
    while (std::getline(mounts, entry)) {
        std::istringstream fields(entry);
        std::string source, point, type;
        if (!(fields >> source >> point >> type)) continue;
        point = unescape_mount(point);
        if (skipped_type(type) || point.empty() || point[0] != '/') continue;
        bool known = false;
        for (const std::string& r : roots) known = known || r == point;
        // Bind mounts of single files (a container's /etc/hosts) are no drives.
        if (known || !is_directory(point)) continue;
        roots.push_back(point);
    }
    return roots;
}

long long cmd_free_bytes(const char* path) {
    struct statvfs vfs;
    if (!path || !*path || statvfs(path, &vfs) != 0) return -1;
    return static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
}

int tst_run_diskspace(script_run& run, const scr_args& args) {
    const std::string& drive = args[0];
    tst_log(cmd_test(run), "%d: tst_run_diskspace(%s)\n", cmd_id(run), drive.c_str());
    tst_log_flush(cmd_test(run));  // a network file system can keep it waiting
    long long bytes;
    if (!drive.empty() && drive[0] == '/') {
        bytes = cmd_free_bytes(drive.c_str());
    } else if (!drive.empty() && isalpha(static_cast<unsigned char>(drive[0]))) {
        int number = tolower(static_cast<unsigned char>(drive[0])) - 'a' + 1;  // a = 1, c = 3
        std::vector<std::string> roots = tst_drive_roots();
        int index = number - 3;
        bytes = index >= 0 && index < static_cast<int>(roots.size()) ? cmd_free_bytes(roots[index].c_str()) : -1;
    } else {
        return 0;
    }
    // A failed query counts as -1 bytes, which gives 0 MiB.
    var_set(run.locals, "DISKSPACE", std::to_string(bytes / 1048576));
    return 1;
}
