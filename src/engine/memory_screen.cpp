// The in-memory screen: rows and window state kept as plain data.
#include "engine/engine_core.h"

#include <algorithm>

using lock = std::lock_guard<std::mutex>;

memory_screen::row* memory_screen::find(row_handle r) {
    auto it = index_.find(r);
    return it == index_.end() ? nullptr : &rows_[it->second];
}

void memory_screen::compact() {
    if (removed_ == 0) return;
    std::erase_if(rows_, [](const row& x) { return x.handle == 0; });
    removed_ = 0;
    reindex();
}

void memory_screen::reindex() {
    index_.clear();
    index_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) index_[rows_[i].handle] = i;
}

row_handle memory_screen::row_add(const row_texts& texts, bool checked, int test_id, bool select,
                                  const test_row_state*) {
    lock g(mu_);
    if (select) {
        for (row& x : rows_) x.selected = x.focused = false;
    }
    row x;
    x.handle = ++last_handle_;
    x.texts = texts;
    x.checked = checked;
    x.test_id = test_id;
    x.selected = x.focused = select;
    rows_.push_back(std::move(x));
    index_[last_handle_] = rows_.size() - 1;
    return last_handle_;
}

void memory_screen::row_remove(row_handle r) {
    lock g(mu_);
    auto it = index_.find(r);
    if (it == index_.end()) return;
    // The row is marked gone (handle 0) and the gaps are closed once they
    // make up half the list: removing every row costs linear time.
    rows_[it->second].handle = 0;
    index_.erase(it);
    if (++removed_ > rows_.size() / 2) compact();
}

std::string memory_screen::row_text(row_handle r, int column) {
    lock g(mu_);
    row* x = find(r);
    if (!x || column < 0 || column >= ROW_COLUMNS) return {};
    return x->texts[column];
}

void memory_screen::row_set_text(row_handle r, int column, const std::string& text) {
    lock g(mu_);
    row* x = find(r);
    if (x && column >= 0 && column < ROW_COLUMNS) x->texts[column] = text;
}

bool memory_screen::row_checked(row_handle r) {
    lock g(mu_);
    row* x = find(r);
    return x && x->checked;
}

void memory_screen::row_set_checked(row_handle r, bool checked) {
    lock g(mu_);
    if (row* x = find(r)) x->checked = checked;
}

int memory_screen::row_test_id(row_handle r) {
    lock g(mu_);
    row* x = find(r);
    return x ? x->test_id : 0;
}

bool memory_screen::row_visible(row_handle r) {
    lock g(mu_);
    row* x = find(r);
    return x && x->visible;
}

bool memory_screen::row_selected(row_handle r) {
    lock g(mu_);
    row* x = find(r);
    return x && x->selected;
}

void memory_screen::begin_update() {
    lock g(mu_);
    ++update_depth_;
}

void memory_screen::end_update() {
    lock g(mu_);
    if (update_depth_ > 0) --update_depth_;
}

void memory_screen::sort_rows() {
    lock g(mu_);
    ++sort_count_;
    if (less_) {
        compact();
        std::stable_sort(rows_.begin(), rows_.end(), less_);
        reindex();
    }
}

std::string memory_screen::status_text(int panel) {
    lock g(mu_);
    auto it = panels_.find(panel);
    return it == panels_.end() ? std::string() : it->second;
}

void memory_screen::set_status_text(int panel, const std::string& text) {
    lock g(mu_);
    panels_[panel] = text;
}

void memory_screen::message_box(const std::string& title, const std::string& text) {
    lock g(mu_);
    messages_.push_back({title, text});
}

void memory_screen::enable_test_commands(bool on) { lock g(mu_); test_commands_ = on; }
void memory_screen::set_enabled_state(bool on) { lock g(mu_); enabled_state_ = on; }
void memory_screen::enable_enable_all(bool on) { lock g(mu_); enable_all_ = on; }
void memory_screen::rename_exit_items(const std::string& caption) { lock g(mu_); exit_caption_ = caption; }
void memory_screen::minimise() { lock g(mu_); minimised_ = true; }
void memory_screen::enable_main_window(bool on) { lock g(mu_); main_window_ = on; }

void memory_screen::bring_to_front() {
    lock g(mu_);
    minimised_ = false;
    ++front_count_;
}

void memory_screen::log_append(const std::string& line) {
    lock g(mu_);
    log_ += line;
    log_ += '\n';
}

void memory_screen::log_set_text(const std::string& text) { lock g(mu_); log_ = text; }
void memory_screen::log_clear() { lock g(mu_); log_.clear(); }

void memory_screen::set_row_visible(row_handle r, bool visible) {
    lock g(mu_);
    if (row* x = find(r)) x->visible = visible;
}

void memory_screen::set_row_selected(row_handle r, bool selected) {
    lock g(mu_);
    if (row* x = find(r)) x->selected = selected;
}

void memory_screen::set_sort_order(std::function<bool(const row&, const row&)> less) {
    lock g(mu_);
    less_ = std::move(less);
}

std::vector<memory_screen::row> memory_screen::rows() {
    lock g(mu_);
    compact();
    return rows_;
}

memory_screen::row memory_screen::row_at(row_handle r) {
    lock g(mu_);
    row* x = find(r);
    return x ? *x : row{};
}

std::vector<memory_screen::message> memory_screen::messages() { lock g(mu_); return messages_; }
std::string memory_screen::log_text() { lock g(mu_); return log_; }
int memory_screen::update_depth() { lock g(mu_); return update_depth_; }
int memory_screen::sort_count() { lock g(mu_); return sort_count_; }
bool memory_screen::test_commands_enabled() { lock g(mu_); return test_commands_; }
bool memory_screen::enabled_state() { lock g(mu_); return enabled_state_; }
bool memory_screen::enable_all_enabled() { lock g(mu_); return enable_all_; }
std::string memory_screen::exit_caption() { lock g(mu_); return exit_caption_; }
bool memory_screen::minimised() { lock g(mu_); return minimised_; }
int memory_screen::front_count() { lock g(mu_); return front_count_; }
bool memory_screen::main_window_enabled() { lock g(mu_); return main_window_; }
