// The window's screen: the mirror answers the engine at once, the window
// hears of each change through a queued call.
#include "ui/window/window_screen.h"

#include <QMetaObject>

void screen_relay::post(std::function<void()> call) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        first = calls_.empty();
        calls_.push_back(std::move(call));
    }
    // One queued drain serves every call that joins before it runs.
    if (first) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void screen_relay::drain() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(mu_);
        calls.swap(calls_);
    }
    for (auto& call : calls) call();
}

window_screen::window_screen(QObject* context, screen_view* view)
    : relay_(new screen_relay(context)), view_(view) {}

template <class F> void window_screen::post(F&& call) { relay_->post(std::forward<F>(call)); }

// The row as the mirror has it, with the state of its test that the engine
// handed over (a row without a test has none).
list_row window_screen::snapshot(row_handle row, const test_row_state* state) {
    memory_screen::row r = row_at(row);
    list_row out;
    out.handle = r.handle;
    out.texts = r.texts;
    out.checked = r.checked;
    out.has_test = r.test_id != 0;
    if (out.has_test && state) out.state = *state;
    return out;
}

row_handle window_screen::row_add(const row_texts& texts, bool checked, int test_id, bool select,
                                  const test_row_state* state) {
    row_handle h = memory_screen::row_add(texts, checked, test_id, select, state);
    list_row row = snapshot(h, state);
    screen_view* v = view_;
    post([v, row, select] { v->view_row_added(row, select); });
    return h;
}

void window_screen::row_remove(row_handle row) {
    memory_screen::row_remove(row);
    screen_view* v = view_;
    post([v, row] { v->view_row_removed(row); });
}

// Cell and check box changes go to the mirror; the row's update sends them
// to the window as one change, with the state its colour follows.
void window_screen::row_set_text(row_handle row, int column, const std::string& text) {
    memory_screen::row_set_text(row, column, text);
}

void window_screen::row_set_checked(row_handle row, bool checked) { memory_screen::row_set_checked(row, checked); }

void window_screen::row_updated(row_handle row, const test_row_state* state) {
    list_row r = snapshot(row, state);
    if (!r.handle) return;
    screen_view* v = view_;
    post([v, r] { v->view_row_changed(r, -1); });
}

void window_screen::sort_rows() {
    memory_screen::sort_rows();
    screen_view* v = view_;
    post([v] { v->view_sort(); });
}

void window_screen::set_status_text(int panel, const std::string& text) {
    memory_screen::set_status_text(panel, text);
    screen_view* v = view_;
    post([v, panel, text] { v->view_status(panel, text); });
}

void window_screen::message_box(const std::string& title, const std::string& text) {
    memory_screen::message_box(title, text);
    screen_view* v = view_;
    post([v, title, text] { v->view_message(title, text); });
}

void window_screen::enable_test_commands(bool on) {
    memory_screen::enable_test_commands(on);
    screen_view* v = view_;
    post([v, on] { v->view_test_commands(on); });
}

void window_screen::set_enabled_state(bool on) {
    memory_screen::set_enabled_state(on);
    screen_view* v = view_;
    post([v, on] { v->view_enabled_state(on); });
}

void window_screen::enable_enable_all(bool on) {
    memory_screen::enable_enable_all(on);
    screen_view* v = view_;
    post([v, on] { v->view_enable_all(on); });
}

void window_screen::rename_exit_items(const std::string& caption) {
    memory_screen::rename_exit_items(caption);
    screen_view* v = view_;
    post([v, caption] { v->view_exit_caption(caption); });
}

void window_screen::minimise() {
    memory_screen::minimise();
    screen_view* v = view_;
    post([v] { v->view_minimise(); });
}

void window_screen::bring_to_front() {
    memory_screen::bring_to_front();
    screen_view* v = view_;
    post([v] { v->view_bring_to_front(); });
}

void window_screen::enable_main_window(bool on) {
    memory_screen::enable_main_window(on);
    screen_view* v = view_;
    post([v, on] { v->view_enable_main(on); });
}

// Calls stay in the order they were made, so a line a worker appends and a
// clear by the window's own command reach the log window in that order.
void window_screen::log_append(const std::string& line) {
    memory_screen::log_append(line);
    screen_view* v = view_;
    post([v, line] { v->view_log(line, true); });
}

void window_screen::log_set_text(const std::string& text) {
    memory_screen::log_set_text(text);
    screen_view* v = view_;
    post([v, text] { v->view_log(text, false); });
}

void window_screen::log_clear() {
    memory_screen::log_clear();
    screen_view* v = view_;
    post([v] { v->view_log(std::string(), false); });
}
