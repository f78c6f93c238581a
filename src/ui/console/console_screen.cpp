// The engine's screen on a console: changes become lines on standard output,
// message boxes lines on standard error.
#include "ui/console/console.h"

// With rows false, row and status changes still reach memory_screen but print nothing; log lines
// and message boxes come out either way.
console_screen::console_screen(FILE* out, FILE* err, bool rows) : out_(out), err_(err), rows_(rows) {}

void console_screen::print(const std::string& line) {
    std::lock_guard<std::mutex> lock(print_mu_);
    std::fprintf(out_, "%s\n", line.c_str());
    // Flushing after each line lets a reader on a pipe see it at once. While batched, lines wait
    // in the stdio buffer until it fills or flush() is called.
    if (!batched_) std::fflush(out_);
}

void console_screen::set_batched(bool on) {
    std::lock_guard<std::mutex> lock(print_mu_);
    batched_ = on;
}

void console_screen::flush() {
    std::lock_guard<std::mutex> lock(print_mu_);
    std::fflush(out_);
}

void console_screen::print_error(const std::string& line) {
    // The lock is shared with print(), so lines of the two streams do not mix when both go to one
    // terminal.
    std::lock_guard<std::mutex> lock(print_mu_);
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
}

std::string console_screen::row_label(row_handle row) {
    return "test " + std::to_string(memory_screen::row_test_id(row)) + " \"" +
           memory_screen::row_text(row, COL_DESCRIPTION) + "\"";
}

row_handle console_screen::row_add(const row_texts& texts, bool checked, int test_id, bool select,
                                   const test_row_state* state) {
    row_handle r = memory_screen::row_add(texts, checked, test_id, select, state);
    if (rows_)
        print(row_label(r) + ": added (" + texts[COL_TYPE] + ", " + (checked ? "enabled" : "disabled") + ")");
    return r;
}

void console_screen::row_remove(row_handle row) {
    // Gathered changes go out while the row still exists, because print_changes drops them once
    // has_row fails. The label is read before the removal for the same reason.
    print_changes(row);
    std::string label = has_row(row) ? row_label(row) : std::string();
    memory_screen::row_remove(row);
    if (rows_ && !label.empty()) print(label + ": removed");
}

// Changes to one row gather here until row_updated or row_remove prints them as one line, such as:
// test 4 "web": Status = OK; Passed = 12.
void console_screen::note_change(row_handle row, const std::string& change) {
    std::lock_guard<std::mutex> lock(changes_mu_);
    std::string& line = changes_[row];
    if (!line.empty()) line += "; ";
    line += change;
}

void console_screen::print_changes(row_handle row) {
    std::string line;
    {
        // The text is moved out and its entry erased under changes_mu_, which is released before
        // print() takes print_mu_, so the two locks are not held together.
        std::lock_guard<std::mutex> lock(changes_mu_);
        auto it = changes_.find(row);
        if (it == changes_.end()) return;
        line = std::move(it->second);
        changes_.erase(it);
    }
    if (has_row(row)) print(row_label(row) + ": " + line);
}

void console_screen::row_set_text(row_handle row, int column, const std::string& text) {
    bool known = has_row(row);
    // The old text must be compared before the store below, or the two would be equal every time
    // and no change would be noted.
    bool changed = known && memory_screen::row_text(row, column) != text;
    memory_screen::row_set_text(row, column, text);
    if (rows_ && changed) note_change(row, std::string(ui_column_name(column)) + " = " + text);
}

void console_screen::row_set_checked(row_handle row, bool checked) {
    bool changed = has_row(row) && memory_screen::row_checked(row) != checked;
    memory_screen::row_set_checked(row, checked);
    if (rows_ && changed) note_change(row, checked ? "enabled" : "disabled");
}

void console_screen::row_updated(row_handle row, const test_row_state*) { print_changes(row); }

void console_screen::set_status_text(int panel, const std::string& text) {
    bool changed = memory_screen::status_text(panel) != text;
    memory_screen::set_status_text(panel, text);
    if (!rows_ || !changed) return;
    if (panel == PANEL_COUNT) print("status: " + text);
    else if (panel == PANEL_MESSAGE) print("message: " + text);
    else print("panel " + std::to_string(panel) + ": " + text);
}

void console_screen::message_box(const std::string& title, const std::string& text) {
    memory_screen::message_box(title, text);
    print_error(title + ": " + text);
}

void console_screen::log_append(const std::string& line) {
    memory_screen::log_append(line);
    print("log: " + line);
}

void console_screen::log_set_text(const std::string& text) {
    memory_screen::log_set_text(text);
    size_t start = 0;
    // "a\r\nb\n" prints "log: a" and "log: b": the final newline adds no empty line, but an empty
    // line in the middle prints as a bare "log: ".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        print("log: " + line);
        start = end + 1;
    }
}
