// Where the settings live: the "-conf=" path, else the system folder. On this
// platform the system folder is $SystemRoot when that is set, and otherwise
// the user's own settings folder, so that settings persist without options.
#include "settings/settings.h"
#include "settings/settings_internal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <vector>

namespace {

std::mutex g_path_mutex;
std::string g_conf_path;                  // "-conf=" path; empty: none
std::string g_file_name = "trevalo.ini";  // name last given to cfg_load

std::string home_folder() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// The user's settings folder; empty when no home is known.
std::string user_folder() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/trevalo";
    std::string home = home_folder();
    if (home.empty()) return home;
    return home + "/.config/trevalo";
}

bool system_root_set() {
    const char* root = getenv("SystemRoot");
    return root && *root;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool make_folders(const std::string& folder) {
    if (folder.empty()) return false;
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/') continue;
        std::string part = folder.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void cfg_set_conf_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_path_mutex);
    g_conf_path = path;
}

bool cfg_parse_args(int argc, char** argv) {
    static const char kOption[] = "-conf=";
    if (argc < 2 || !argv || !argv[1]) return false;
    if (strncasecmp(argv[1], kOption, sizeof kOption - 1) != 0) return false;
    cfg_set_conf_path(argv[1] + sizeof kOption - 1);
    return true;
}

std::string cfg_path(const char* name) {
    if (!name) return std::string();
    std::string folder;
    if (system_root_set()) folder = getenv("SystemRoot");
    else folder = user_folder();
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

void cfg_remember_file_name(const char* file_name) {
    std::lock_guard<std::mutex> lock(g_path_mutex);
    g_file_name = file_name ? file_name : "";
}

std::string cfg_file_path() {
    std::string conf, name;
    {
        std::lock_guard<std::mutex> lock(g_path_mutex);
        conf = g_conf_path;
        name = g_file_name;
    }
    if (!conf.empty()) return conf;
    if (name.empty()) return name;
    return cfg_path(name.c_str());
}

std::string cfg_temp_path(const std::string& path) {
    if (path.empty()) return path;
    std::string temp = path;
    if (temp.back() == '_') temp += '_';
    else temp.back() = '_';
    return temp;
}

bool cfg_prepare_folder(const std::string& file_path) {
    bool conf;
    {
        std::lock_guard<std::mutex> lock(g_path_mutex);
        conf = !g_conf_path.empty();
    }
    // A "-conf=" path and $SystemRoot name folders the user chose; only our
    // own settings folder is made on demand.
    if (conf || system_root_set()) return true;
    return make_folders(folder_of(file_path));
}

bool cfg_open_settings(lib_folder* folder, std::string* name, lib_path_refusal* refusal) {
    const std::string path = cfg_file_path();
    if (path.empty()) {
        *refusal = lib_path_refusal{"trevalo.ini", "no settings folder is known", ENOENT};
        return false;
    }
    const bool strict = lib_trust_strict();
    lib_checked_path checked;
    // Links are looked at before anything is made: a folder made through
    // another user's link would be made where that user chose.
    if (!lib_check_path(path, false, refusal, &checked)) return false;
    if (checked.exists && !lib_check_path(path, strict, refusal, &checked)) return false;
    if (!checked.exists) {
        if (!cfg_prepare_folder(path)) {
            int e = errno;
            *refusal = lib_path_refusal{folder_of(path), std::strerror(e), e};
            return false;
        }
        if (!lib_check_path(path, strict, refusal, &checked)) return false;
    }
    if (!folder->open(folder_of(checked.resolved), strict, refusal)) return false;
    size_t slash = checked.resolved.rfind('/');
    *name = checked.resolved.substr(slash + 1);
    return true;
}

std::string cfg_folder() {
    std::string path = cfg_file_path();
    if (path.empty() || !cfg_prepare_folder(path)) return std::string();
    return folder_of(path);
}

bool cfg_make_folder(const std::string& folder) { return make_folders(folder); }

std::string cfg_default_home(bool service) {
    // A folder used with the store beside the program keeps working.
    std::string program = cfg_program_folder();
    if (!program.empty() && access((program + "/trevalo.dat").c_str(), F_OK) == 0) return program;
    if (service) return "/var/lib/trevalo";
    const char* data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/trevalo";
    std::string home = home_folder();
    if (!home.empty()) return home + "/.local/share/trevalo";
    return program;
}

std::string cfg_program_folder() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
    return folder_of(std::string(buf.data(), static_cast<size_t>(n)));
}
