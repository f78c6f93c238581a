/*
 * Checks how log lines reach a file through log_appender and, when asked for, a window hook. The
 * fixture opens an appender in a new folder and registers add_line, which collects the window's
 * lines in window_. The appender holds text back, so tests read the file through written(), which
 * flushes first, or after deleting the appender. The hook outlives a single test, so teardown
 * clears it before window_ is destroyed.
 */
#include "lib/lib.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct window {
    std::vector<std::string> lines;
};

void add_line(void* context, const char* line) {
    static_cast<window*>(context)->lines.push_back(line);
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string file_text(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_log_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/TVT00007_00.log";
        file_ = log_appender::open(path_);
        ASSERT_NE(file_, nullptr);
        log_set_window_hook(add_line, &window_);
    }
    void TearDown() override {
        log_set_window_hook(nullptr, nullptr);
        // A test that closes the appender itself must set file_ to null, or it would be deleted
        // twice here.
        delete file_;
        std::filesystem::remove_all(dir_);
    }
    // What the file holds once the run's lines are written.
    std::string written() {
        file_->flush();
        return file_text(path_);
    }
    std::string dir_, path_;
    log_appender* file_ = nullptr;
    window window_;
};

TEST_F(Log, LineGoesToFileWithItsEndsAndToWindowWithout) {
    // The result counts the line ends too: 22 characters of text and the 4 of "\r\n\r\n" make 26.
    EXPECT_EQ(log_write(file_, true, "%d: tst_run_readln(%s)\r\n\r\n", 7, "+OK"), 26);
    EXPECT_EQ(log_write(file_, false, "%d: quiet\n", 7), 9);
    EXPECT_EQ(written(), "7: tst_run_readln(+OK)\r\n\r\n7: quiet\n");
    EXPECT_EQ(window_.lines, std::vector<std::string>{"7: tst_run_readln(+OK)"});
}

TEST_F(Log, NoOpenFileWritesNothingAnywhere) {
    EXPECT_EQ(log_write(nullptr, true, "%s\n", "lost"), 0);
    EXPECT_TRUE(window_.lines.empty());
}

TEST_F(Log, LongLineIsCutAt1999Characters) {
    for (size_t len : {size_t{1998}, size_t{1999}, size_t{2000}, size_t{5000}}) {
        SCOPED_TRACE(len);
        window_.lines.clear();
        // Held text is written out before the file is emptied, otherwise it could turn up in this
        // round's file.
        file_->flush();
        ASSERT_EQ(ftruncate(file_->fd(), 0), 0);
        std::string text(len, 'a');
        // 1998 and 1999 characters are kept whole, while 2000 and 5000 are both cut to 1999. The
        // return value is the length kept, not the length asked for.
        size_t kept = len < 1999 ? len : 1999;
        EXPECT_EQ(log_write(file_, true, "%s", text.c_str()), static_cast<int>(kept));
        EXPECT_EQ(written(), text.substr(0, kept));
        ASSERT_EQ(window_.lines.size(), 1u);
        EXPECT_EQ(window_.lines[0].size(), kept);
    }
}

// Pieces that fill the buffer exactly, overrun it, and exceed it on their
// own all reach the file in order after what it held, owner-only.
TEST_F(Log, AppenderKeepsTheFileAndTheOrderOfItsPiecesWhateverTheirSize) {
    delete file_;
    file_ = nullptr;
    {
        FILE* f = fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("earlier run\n", f);
        fclose(f);
    }
    const mode_t old_mask = umask(0);
    log_appender* file = log_appender::open(dir_ + "/new.log");
    umask(old_mask);
    ASSERT_NE(file, nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(file->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    delete file;

    file_ = log_appender::open(path_);
    ASSERT_NE(file_, nullptr);
    std::string expected = "earlier run\n";
    char fill = 'a';
    // 100 and 3996 add up to 4096, as do 1 and 4095. Each piece has its own letter, so a lost or
    // swapped piece shows in the comparison.
    for (size_t size : {size_t{100}, size_t{3996}, size_t{1}, size_t{4095}, size_t{4096}, size_t{5000}, size_t{7}}) {
        std::string piece(size, fill++);
        file_->append(piece);
        expected += piece;
    }
    delete file_;  // closing writes what was held
    file_ = nullptr;
    EXPECT_EQ(file_text(path_), expected);

    errno = 0;
    EXPECT_EQ(log_appender::open(dir_ + "/missing/x.log"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Log, TextFromAFileReachesTheWindowAsItsNonEmptyLines) {
    // A lone \r ends a line just as \n does, and the last piece is shown even without a line end.
    log_show_lines("1: started\n\n1: tst_run_readln(+OK)\r\n\r1: no end");
    EXPECT_EQ(window_.lines, (std::vector<std::string>{"1: started", "1: tst_run_readln(+OK)", "1: no end"}));
    window_.lines.clear();
    log_show_lines("\r\n\n");
    EXPECT_TRUE(window_.lines.empty());
}

}  // namespace
