// Trusted paths and folders, against files a hostile local user (nobody)
// made: whose folders, links and loose modes pass the check for root and
// for everyone, and a folder swapped after its check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/lib.h"
#include "support/as_nobody.h"
#include "support/files.h"

namespace {

class TrustedPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        char tmpl[] = "/tmp/trevalo_trust_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);
        // A folder like /tmp, where every user may add names.
        sticky_ = dir_ + "/tmp";
        ASSERT_EQ(mkdir(sticky_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(sticky_.c_str(), 01777), 0);
        own_ = dir_ + "/own";
        ASSERT_EQ(mkdir(own_.c_str(), 0700), 0);
        const std::string sticky = sticky_, own = own_;
        // nobody's folder, nobody's link to root's folder, and root's link
        // to nobody's folder.
        ASSERT_TRUE(as_nobody([sticky, own] {
            return mkdir((sticky + "/nobodys").c_str(), 0755) == 0 &&
                   symlink(own.c_str(), (sticky + "/nlink").c_str()) == 0;
        }));
        ASSERT_EQ(symlink((sticky_ + "/nobodys").c_str(), (dir_ + "/rlink").c_str()), 0);
        ASSERT_EQ(symlink(own_.c_str(), (dir_ + "/rown").c_str()), 0);
        ASSERT_EQ(mkdir((sticky_ + "/roots").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ + "/loose").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir_ + "/loose").c_str(), 0777), 0);
        write_file(own_ + "/open.ini", "");
        ASSERT_EQ(chmod((own_ + "/open.ini").c_str(), 0666), 0);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_, sticky_, own_;
};

const std::string kOwner = "owned by user 65534, neither root nor the caller";

}  // namespace

TEST_F(TrustedPath, NamesTheFirstPlaceAnotherUserCouldChange) {
    struct {
        std::string path;
        bool strict;
        std::string where, why;  // empty where: it passes
    } cases[] = {
        {own_, true, "", ""},
        {own_ + "/missing/deeper", true, "", ""},
        {sticky_ + "/roots", true, "", ""},  // a sticky folder on the way
        {dir_ + "/rown/x", true, "", ""},    // root's link to root's folder
        {sticky_, true, sticky_, "writable by group or others (mode 1777)"},
        {dir_ + "/loose", true, dir_ + "/loose", "writable by group or others (mode 0777)"},
        {dir_ + "/loose/missing", true, dir_ + "/loose", "writable by group or others (mode 0777)"},
        {own_ + "/open.ini", true, own_ + "/open.ini", "writable by group or others (mode 0666)"},
        {sticky_ + "/nobodys", true, sticky_ + "/nobodys", kOwner},
        {sticky_ + "/nobodys/home", true, sticky_ + "/nobodys", kOwner},
        {dir_ + "/rlink/home", true, sticky_ + "/nobodys", kOwner},
        {sticky_ + "/nlink/home", true, sticky_ + "/nlink", "a symbolic link " + kOwner},
        // Not root: only another user's links count.
        {sticky_ + "/nobodys/home", false, "", ""},
        {dir_ + "/loose/missing", false, "", ""},
        {sticky_ + "/nlink/home", false, sticky_ + "/nlink", "a symbolic link " + kOwner},
        {sticky_ + "/nlink/../roots", false, sticky_ + "/nlink", "a symbolic link " + kOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.strict ? " strict" : ""));
        lib_path_refusal refusal;
        EXPECT_EQ(lib_check_path(c.path, c.strict, &refusal), c.where.empty());
        if (!c.where.empty()) {
            EXPECT_EQ(refusal.text(), c.where + ": not trusted: " + c.why);
        }
    }
    lib_checked_path checked;
    lib_path_refusal refusal;
    ASSERT_TRUE(lib_check_path(dir_ + "/rown/../own/./x", true, &refusal, &checked));
    EXPECT_EQ(checked.resolved, own_ + "/x");
    EXPECT_FALSE(checked.exists);
}

TEST_F(TrustedPath, AFolderSwappedAfterItsCheckIsNeverReached) {
    // Root's folder in a sticky folder is checked and opened.
    const std::string home = sticky_ + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    lib_folder folder;
    lib_path_refusal refusal;
    ASSERT_TRUE(folder.open(home, true, &refusal)) << refusal.text();
    // Then the path is made to lead elsewhere: the folder moves away and
    // nobody puts a link to their own folder in its place.
    ASSERT_EQ(rename(home.c_str(), (sticky_ + "/moved").c_str()), 0);
    const std::string sticky = sticky_;
    ASSERT_TRUE(as_nobody([sticky] {
        return symlink((sticky + "/nobodys").c_str(), (sticky + "/home").c_str()) == 0;
    }));
    int fd = folder.open_at("trevalo.lock", O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(std::filesystem::exists(sticky_ + "/moved/trevalo.lock"));
    EXPECT_FALSE(std::filesystem::exists(sticky_ + "/nobodys/trevalo.lock"));
    // Opened again by its path, it is refused.
    EXPECT_FALSE(lib_folder().open(home, true, &refusal));
    EXPECT_EQ(refusal.text(), home + ": not trusted: a symbolic link " + kOwner);
}

TEST_F(TrustedPath, FilesInAFolderAreNeverOpenedThroughALink) {
    lib_folder folder;
    lib_path_refusal refusal;
    ASSERT_TRUE(folder.open(own_, false, &refusal)) << refusal.text();
    const std::string victim = dir_ + "/victim";
    write_file(victim, "root only\n");
    ASSERT_EQ(symlink(victim.c_str(), (own_ + "/TVT00001_00.log").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (own_ + "/trevalo.tmp").c_str()), 0);

    errno = 0;
    EXPECT_EQ(log_appender::open(folder, "TVT00001_00.log"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(folder.fopen_at("TVT00001_00.log", "a"), nullptr);
    // A file written whole replaces the link instead of writing through it.
    ASSERT_TRUE(folder.write_file_synced("trevalo.tmp", "store\n", LIB_PRIVATE_MODE));
    ASSERT_TRUE(folder.rename_at("trevalo.tmp", "trevalo.dat"));
    EXPECT_EQ(read_file(own_ + "/trevalo.dat"), "store\n");
    EXPECT_EQ(read_file(victim), "root only\n");
    // A missing folder is no refusal, but an error.
    EXPECT_FALSE(folder.open(own_ + "/missing", true, &refusal));
    EXPECT_EQ(refusal.error, ENOENT);
    EXPECT_FALSE(folder.is_open());
}
