/*
 * Checks that a crash leaves a short record in the chosen folder and ends the process with exit
 * code 1. The fixture gives each test its own temporary folder through crash_set_folder and sets
 * it back to empty afterwards, so that later tests do not point at a removed folder. The crashing
 * calls run in child processes made by EXPECT_EXIT, and the parent then looks at the files they
 * left.
 */
#include "lib/lib.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

class CrashRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trevalo-crash-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        crash_set_folder(folder_);
    }
    void TearDown() override {
        crash_set_folder("");
        // rmdir removes only an empty folder, so the files go first. Where the record is a link,
        // unlink removes the link itself.
        unlink((folder_ + "/trevalo.crash").c_str());
        unlink((folder_ + "/victim").c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
};

TEST_F(CrashRecord, UncaughtExceptionReplacesRecordAndExitsWithOne) {
    std::string path = crash_record_path();
    EXPECT_EQ(path, folder_ + "/trevalo.crash");
    { std::ofstream(path) << "an older and much longer crash record"; }
    EXPECT_EXIT(
        {
            crash_install_handler();
            // An exception that leaves a thread reaches no handler at all.
            std::thread([] { throw std::runtime_error("unhandled"); }).join();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(path), "0 (null)");
}

TEST_F(CrashRecord, UnwritableRecordStillExitsWithOne) {
    crash_set_folder(folder_ + "/missing");
    EXPECT_EXIT(crash_record_and_exit(), ::testing::ExitedWithCode(1), "");
}

TEST_F(CrashRecord, LinkPlantedUnderTheRecordNameIsNotFollowed) {
    std::string victim = folder_ + "/victim";
    { std::ofstream(victim) << "precious"; }
    ASSERT_EQ(symlink(victim.c_str(), crash_record_path().c_str()), 0);
    EXPECT_EXIT(crash_record_and_exit(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(victim), "precious");
}

TEST(CrashRecordPath, DefaultsToTheTemporaryFolder) {
    crash_set_folder("");
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so folder is never empty and back() is valid.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    EXPECT_EQ(crash_record_path(), folder + "trevalo.crash");
}

}  // namespace
