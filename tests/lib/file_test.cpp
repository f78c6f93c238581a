// Private files: created for their owner alone whatever the umask, opened
// like fopen otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "lib/lib.h"
#include "support/files.h"

namespace {

// Gives only the permission bits, or -1 when stat fails, a value that no masked mode can equal.
int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class PrivateFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // With a umask of 0 the system takes no bits away, so a mode of 0600 must come from the
        // opening call. The umask belongs to the whole process and has to be restored in TearDown.
        old_umask_ = umask(0);
    }
    void TearDown() override {
        umask(old_umask_);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    mode_t old_umask_ = 022;
};

}  // namespace

TEST_F(PrivateFile, IsCreatedForItsOwnerAloneUnderUmaskZeroAndAppendsOrTruncatesLikeFopen) {
    const std::string path = dir_ + "/TVT00001_00.log";
    // The first round creates the file and the second finds it there, so two lines prove that both
    // modes append.
    for (const char* mode : {"a+be", "ae"}) {
        FILE* f = lib_fopen_private(path, mode);
        ASSERT_NE(f, nullptr) << mode;
        std::fputs("line\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(read_file(path), "line\nline\n");
    FILE* f = lib_fopen_private(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("fresh\n", f);
    std::fclose(f);
    EXPECT_EQ(read_file(path), "fresh\n");

    // Files written through a temporary name get the same mode.
    ASSERT_TRUE(lib_write_file_synced(dir_ + "/trevalo.tmp", "x", LIB_PRIVATE_MODE));
    EXPECT_EQ(mode_of(dir_ + "/trevalo.tmp"), 0600);
}

TEST_F(PrivateFile, ReadingModesAndMissingFoldersFailWithoutCreatingAnything) {
    for (const char* mode : {"r", "rb", "", "x"}) {
        // Cleared each round, so an EINVAL left by the previous mode cannot pass for this one.
        errno = 0;
        EXPECT_EQ(lib_fopen_private(dir_ + "/f", mode), nullptr) << mode;
        EXPECT_EQ(errno, EINVAL) << mode;
    }
    EXPECT_EQ(lib_fopen_private(dir_ + "/f", nullptr), nullptr);
    EXPECT_EQ(lib_fopen_private(dir_ + "/missing/f", "a"), nullptr);
    // The failed calls above share this name, so one check covers them.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/f"));
}
