// The paths trvlmon -install registers: always absolute, since a service
// starts in "/", and "trevalo" beside the monitor.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "monitor/monitor.h"

TEST(InstallPaths, AreAbsoluteWithTrevaloBesideTheMonitor) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    std::string own_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    struct {
        const char* argv0;
        std::string monitor, main_program;
    } cases[] = {
        {"/opt/trevalo/bin/trvlmon", "/opt/trevalo/bin/trvlmon", "/opt/trevalo/bin/trevalo"},
        {"bin/trvlmon", here + "/bin/trvlmon", here + "/bin/trevalo"},
        {"./TRVLMON", here + "/./TRVLMON", here + "/./trevalo"},
        {"/trvlmon", "/trvlmon", "/trevalo"},
        // Found on PATH: the folder of the running program.
        {"trvlmon", own_folder + "/trvlmon", own_folder + "/trevalo"},
    };
    for (const auto& c : cases) {
        mon_paths paths = mon_install_paths(c.argv0);
        EXPECT_EQ(paths.monitor, c.monitor) << c.argv0;
        EXPECT_EQ(paths.main_program, c.main_program) << c.argv0;
    }
}
