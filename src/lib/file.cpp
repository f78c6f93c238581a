// Whole-buffer writes and durable temporary files, shared by every writer
// that replaces a file through a temporary name and a rename.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/lib.h"

// The kernel may take fewer bytes than asked, so the loop goes on from where each write stopped:
// of 10 bytes with 6 taken, p moves on 6 and 4 remain. A size of 0 succeeds without touching fd.
bool lib_write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, since retrying without progress could loop forever.
        if (w <= 0) return false;
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

bool lib_write_file_synced(const std::string& path, const std::string& data, int mode) {
    // A stale file from an interrupted save is replaced; a link planted
    // under the name is not followed.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool written = lib_write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
    // close comes first in the expression so that fd is closed even after a failed write, and its
    // own error still fails the save.
    written = close(fd) == 0 && written;
    if (!written) unlink(path.c_str());
    return written;
}

void lib_sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // "notes" gives ".", "/notes" gives "/", and "/a/notes" gives "/a".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

int lib_open_private(const std::string& path, int flags) {
    int fd;
    do fd = open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, LIB_PRIVATE_MODE);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FILE* lib_fopen_private(const std::string& path, const char* mode) {
    if (!mode || (mode[0] != 'a' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    int fd = lib_open_private(path, (plus ? O_RDWR : O_WRONLY) | (mode[0] == 'a' ? O_APPEND : O_TRUNC));
    if (fd < 0) return nullptr;
    // Only the first letter and a plus reach fdopen; close on exec was already set by the open.
    FILE* f = fdopen(fd, mode[0] == 'a' ? (plus ? "a+" : "a") : (plus ? "w+" : "w"));
    if (!f) {
        // close may change errno, and the caller needs the error from fdopen.
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}
