#include "lib/lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct window {
    std::vector<std::string> lines;
};

void add_line(void* context, const char* line) {
    static_cast<window*>(context)->lines.push_back(line);
}

std::string file_text(FILE* f) {
    fflush(f);
    rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = tmpfile();
        ASSERT_NE(file_, nullptr);
        log_set_window_hook(add_line, &window_);
    }
    void TearDown() override {
        log_set_window_hook(nullptr, nullptr);
        if (file_) fclose(file_);
    }
    FILE* file_ = nullptr;
    window window_;
};

TEST_F(Log, LineGoesToFileWithItsEndsAndToWindowWithout) {
    EXPECT_EQ(log_write(file_, true, "%d: tst_run_readln(%s)\r\n\r\n", 7, "+OK"), 26);
    EXPECT_EQ(log_write(file_, false, "%d: quiet\n", 7), 9);
    EXPECT_EQ(file_text(file_), "7: tst_run_readln(+OK)\r\n\r\n7: quiet\n");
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
        rewind(file_);
        ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
        std::string text(len, 'a');
        size_t kept = len < 1999 ? len : 1999;
        EXPECT_EQ(log_write(file_, true, "%s", text.c_str()), static_cast<int>(kept));
        EXPECT_EQ(file_text(file_), text.substr(0, kept));
        ASSERT_EQ(window_.lines.size(), 1u);
        EXPECT_EQ(window_.lines[0].size(), kept);
    }
}

TEST_F(Log, TextFromAFileReachesTheWindowAsItsNonEmptyLines) {
    log_show_lines("1: started\n\n1: tst_run_readln(+OK)\r\n\r1: no end");
    EXPECT_EQ(window_.lines, (std::vector<std::string>{"1: started", "1: tst_run_readln(+OK)", "1: no end"}));
    window_.lines.clear();
    log_show_lines("\r\n\n");
    EXPECT_TRUE(window_.lines.empty());
}

}  // namespace
