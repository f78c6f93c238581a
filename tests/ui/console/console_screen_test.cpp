// The console screen: changes become lines, repeats do not, message boxes go
// to the error stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ui/console/console.h"

namespace {

// A FILE* whose contents can be read back.
class capture {
public:
    // The stream stores the address and length of its buffer in buf_ and size_ and brings them up
    // to date at a flush or close, so the object must stay where it was built.
    capture() : file_(open_memstream(&buf_, &size_)) {}
    // Closing comes first because it still writes to the buffer and to buf_; after that the memory
    // is the caller's to free.
    ~capture() {
        std::fclose(file_);
        std::free(buf_);
    }
    FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buf_, size_);
    }

private:
    // buf_ and size_ stand before file_ so that their initialisers run first; in the other order
    // they would wipe what open_memstream stored.
    char* buf_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

}  // namespace

TEST(ConsoleScreen, PrintsARowsChangedCellsAsOneLineAndPanelsOnceAndMessagesToTheErrorStream) {
    capture out, err;
    console_screen scr(out.file(), err.file());
    row_texts texts;
    texts[COL_DESCRIPTION] = "Web server";
    texts[COL_TYPE] = "HTTP (Web)";
    row_handle row = scr.row_add(texts, true, 12, false, nullptr);
    scr.row_set_text(row, COL_STATUS, "Running");
    scr.row_updated(row, nullptr);
    scr.row_set_text(row, COL_STATUS, "Running");  // unchanged: nothing to say
    scr.row_updated(row, nullptr);
    scr.row_set_text(row, COL_STATUS, "");
    scr.row_set_text(row, COL_PASSED, "1");
    scr.row_set_text(row, COL_LAST_RESULT, "Passed");
    scr.row_updated(row, nullptr);
    // No row_updated follows these two changes, so they stay pending while the panel lines are
    // printed, and come out when row_remove is called.
    scr.row_set_checked(row, false);
    scr.row_set_text(row, COL_STATUS, "Disabled");
    scr.set_status_text(PANEL_COUNT, "1 Tests 1 Active");
    scr.set_status_text(PANEL_COUNT, "1 Tests 1 Active");
    scr.set_status_text(PANEL_MESSAGE, "All tests disabled");
    scr.row_set_text(row + 100, COL_STATUS, "x");  // unknown row: ignored
    scr.message_box("Save Error", "Could not write the store");
    scr.row_remove(row);

    EXPECT_EQ(out.text(),
              "test 12 \"Web server\": added (HTTP (Web), enabled)\n"
              "test 12 \"Web server\": Status = Running\n"
              "test 12 \"Web server\": Status = ; Passed = 1; Last Result = Passed\n"
              "status: 1 Tests 1 Active\n"
              "message: All tests disabled\n"
              "test 12 \"Web server\": disabled; Status = Disabled\n"  // said before the row goes
              "test 12 \"Web server\": removed\n");
    EXPECT_EQ(err.text(), "Save Error: Could not write the store\n");
    EXPECT_EQ(scr.messages().size(), 1u);
}

TEST(ConsoleScreen, QuietScreenKeepsStateWithoutPrintingRows) {
    capture out, err;
    // The last argument silences rows and panels; log lines and message boxes are still printed.
    console_screen scr(out.file(), err.file(), false);
    row_texts texts;
    row_handle row = scr.row_add(texts, true, 0, false, nullptr);
    scr.row_set_text(row, COL_STATUS, "Running");
    scr.set_status_text(PANEL_COUNT, "1 Tests 1 Active");
    // Both "\r\n" and "\n" end a line, and the final newline gives no empty third line.
    scr.log_set_text("first\r\nsecond\n");
    EXPECT_EQ(scr.row_text(row, COL_STATUS), "Running");
    EXPECT_EQ(scr.status_text(PANEL_COUNT), "1 Tests 1 Active");
    EXPECT_EQ(out.text(), "log: first\nlog: second\n");
    scr.message_box("T", "still shown");
    EXPECT_EQ(err.text(), "T: still shown\n");
}
