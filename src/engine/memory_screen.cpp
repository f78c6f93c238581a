// The in-memory screen: rows and window state kept as plain data.
#include "engine/engine_core.h"

#include <algorithm>

using lock = std::lock_guard<std::mutex>;

namespace {

// Where a packed cell is: its length field starts at head, its bytes at
// data, and it ends at data + size.
struct cell_at {
    size_t head = 0;
    size_t data = 0;
    size_t size = 0;
};

// Seven bits go into each byte, lowest first, and a set high bit says another byte follows. A
// length of 300 becomes 0xAC 0x02 (300 & 0x7f is 0x2C, 300 >> 7 is 2); a length under 128 takes
// one byte.
void put_length(std::string& out, size_t n) {
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7f));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

// The cells are always written by put_length and their bytes, so every
// length field is whole; a damaged one stops at the end of the string.
cell_at locate(const std::string& cells, int column) {
    // No offsets are stored, so the walk starts at cell 0 and steps over each cell before the
    // wanted one. With the cells "ab" and "c" the bytes are 2 a b 1 c: column 1 gives head 3, data
    // 4, size 1.
    cell_at at;
    size_t pos = 0;
    for (int c = 0; c <= column; ++c) {
        at.head = pos;
        size_t n = 0;
        int shift = 0;
        while (pos < cells.size()) {
            const auto byte = static_cast<unsigned char>(cells[pos++]);
            // Shifting a 64-bit value by 64 or more is undefined, so further bytes of an overlong
            // field are consumed but add nothing.
            if (shift < 64) n |= static_cast<size_t>(byte & 0x7f) << shift;
            shift += 7;
            if (!(byte & 0x80)) break;
        }
        at.data = pos;
        // The clamp keeps pos within the string, so this subtraction cannot wrap for the next cell
        // either.
        at.size = std::min(n, cells.size() - pos);
        pos += at.size;
    }
    return at;
}

}  // namespace

std::string memory_screen::pack(const row_texts& texts) {
    size_t total = 0;
    // One length byte per cell is exact for texts under 128 bytes. Longer ones need more, which
    // the spare 8 usually covers; a short estimate only costs a reallocation.
    for (const std::string& t : texts) total += t.size() + 1;
    std::string cells;
    cells.reserve(total + 8);
    for (const std::string& t : texts) {
        put_length(cells, t.size());
        cells += t;
    }
    cells.shrink_to_fit();
    return cells;
}

memory_screen::row memory_screen::unpack(const kept_row& x) {
    row r;
    r.handle = x.handle;
    for (int c = 0; c < ROW_COLUMNS; ++c) {
        const cell_at at = locate(x.cells, c);
        r.texts[c] = x.cells.substr(at.data, at.size);
    }
    r.checked = x.checked;
    r.test_id = x.test_id;
    r.visible = x.visible;
    r.selected = x.selected;
    r.focused = x.focused;
    return r;
}

// The caller holds mu_, and the pointer is good only until rows_ grows, is compacted or is sorted.
// Handles start at 1; refusing the rest keeps a removed row from being found under its negated
// handle.
memory_screen::kept_row* memory_screen::find(row_handle r) {
    if (r <= 0) return nullptr;
    if (indexed_) {
        auto it = index_.find(r);
        return it == index_.end() ? nullptr : &rows_[it->second];
    }
    // Rows never sorted are in the order of their handles (a removed one
    // keeps its place under its handle negated until the gaps are closed).
    auto it = std::lower_bound(rows_.begin(), rows_.end(), r,
                               [](const kept_row& x, row_handle h) { return (x.handle < 0 ? -x.handle : x.handle) < h; });
    // The search may land on a removed row: with handles 1, -2, 3, looking for 2 stops at -2, and
    // the comparison turns that into not found.
    return it != rows_.end() && it->handle == r ? &*it : nullptr;
}

// Closing the gaps keeps the remaining rows in order, so the binary search in find still holds,
// but it moves them, so the positions in index_ are rebuilt.
void memory_screen::compact() {
    if (removed_ == 0) return;
    std::erase_if(rows_, [](const kept_row& x) { return x.handle <= 0; });
    removed_ = 0;
    reindex();
}

void memory_screen::reindex() {
    index_.clear();
    if (!indexed_) return;
    index_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) index_[rows_[i].handle] = i;
}

// Handles only grow and new rows go at the end, which keeps an unsorted list searchable by handle.
// After a sort the new row stays last until the next sort_rows. The row state passed in is not
// used.
row_handle memory_screen::row_add(const row_texts& texts, bool checked, int test_id, bool select,
                                  const test_row_state*) {
    lock g(mu_);
    if (select) {
        for (kept_row& x : rows_) x.selected = x.focused = false;
    }
    kept_row x;
    x.handle = ++last_handle_;
    x.cells = pack(texts);
    x.checked = checked;
    x.test_id = test_id;
    x.selected = x.focused = select;
    rows_.push_back(std::move(x));
    if (indexed_) index_[last_handle_] = rows_.size() - 1;
    return last_handle_;
}

void memory_screen::row_remove(row_handle r) {
    lock g(mu_);
    kept_row* x = find(r);
    if (!x) return;
    // The row is marked gone (its handle negated) and the gaps are closed
    // once they make up half the list: removing every row costs linear time.
    x->handle = -x->handle;
    if (indexed_) index_.erase(r);
    // The size still counts the removed rows: of 10 rows, the sixth removal (6 > 5) closes the
    // gaps. After that x no longer points at the removed row.
    if (++removed_ > rows_.size() / 2) compact();
}

std::string memory_screen::row_text(row_handle r, int column) {
    lock g(mu_);
    kept_row* x = find(r);
    if (!x || column < 0 || column >= ROW_COLUMNS) return {};
    const cell_at at = locate(x->cells, column);
    return x->cells.substr(at.data, at.size);
}

void memory_screen::row_set_text(row_handle r, int column, const std::string& text) {
    lock g(mu_);
    kept_row* x = find(r);
    if (!x || column < 0 || column >= ROW_COLUMNS) return;
    const cell_at at = locate(x->cells, column);
    std::string cell;
    put_length(cell, text.size());
    cell += text;
    // The length field is replaced along with the text because its width can change: going from
    // 127 to 128 bytes makes it two bytes long. Later cells shift, which locate copes with as it
    // holds no offsets.
    x->cells.replace(at.head, at.data + at.size - at.head, cell);
}

bool memory_screen::row_checked(row_handle r) {
    lock g(mu_);
    kept_row* x = find(r);
    return x && x->checked;
}

void memory_screen::row_set_checked(row_handle r, bool checked) {
    lock g(mu_);
    if (kept_row* x = find(r)) x->checked = checked;
}

int memory_screen::row_test_id(row_handle r) {
    lock g(mu_);
    kept_row* x = find(r);
    return x ? x->test_id : 0;
}

bool memory_screen::row_visible(row_handle r) {
    lock g(mu_);
    kept_row* x = find(r);
    return x && x->visible;
}

bool memory_screen::row_selected(row_handle r) {
    lock g(mu_);
    kept_row* x = find(r);
    return x && x->selected;
}

void memory_screen::begin_update() {
    lock g(mu_);
    ++update_depth_;
}

void memory_screen::end_update() {
    lock g(mu_);
    // An end without a matching begin is ignored, so the depth stays at zero or above. The depth
    // is only counted: changes to rows apply at once.
    if (update_depth_ > 0) --update_depth_;
}

void memory_screen::sort_rows() {
    lock g(mu_);
    // The call counts even when no order is set and the rows stay as they are.
    ++sort_count_;
    if (less_) {
        // Removed rows must go first, or they would be compared and then indexed under their
        // negated handles.
        compact();
        // The order compares whole rows: they are unpacked once for the sort.
        std::vector<row> full;
        full.reserve(rows_.size());
        for (const kept_row& x : rows_) full.push_back(unpack(x));
        std::vector<size_t> order(rows_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Positions are sorted instead of rows, so full and rows_ stay matched while comparing.
        // Rows that compare equal keep their previous order. less_ runs with mu_ held, so it must
        // not call back into this screen.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return less_(full[a], full[b]); });
        std::vector<kept_row> sorted;
        sorted.reserve(rows_.size());
        for (size_t i : order) sorted.push_back(std::move(rows_[i]));
        rows_.swap(sorted);
        // From now on the rows are in the user's order, not their handles'.
        indexed_ = true;
        // This comes after indexed_ is set, since reindex leaves the index empty otherwise.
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

// Nothing waits for an answer: the box is recorded and the caller goes on.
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
    if (kept_row* x = find(r)) x->visible = visible;
}

// Unlike row_add with select, this leaves the focus and the other rows' selection alone.
void memory_screen::set_row_selected(row_handle r, bool selected) {
    lock g(mu_);
    if (kept_row* x = find(r)) x->selected = selected;
}

// The rows are not reordered until the next sort_rows. An empty function makes later sorts leave
// the order unchanged.
void memory_screen::set_sort_order(std::function<bool(const row&, const row&)> less) {
    lock g(mu_);
    less_ = std::move(less);
}

std::vector<memory_screen::row> memory_screen::rows() {
    lock g(mu_);
    // Compacting first keeps removed rows out of the result; hidden rows are still included.
    compact();
    std::vector<row> out;
    out.reserve(rows_.size());
    for (const kept_row& x : rows_) out.push_back(unpack(x));
    return out;
}

// An unknown handle gives a default row; has_row tells the two cases apart.
memory_screen::row memory_screen::row_at(row_handle r) {
    lock g(mu_);
    kept_row* x = find(r);
    return x ? unpack(*x) : row{};
}

bool memory_screen::has_row(row_handle r) {
    lock g(mu_);
    return find(r) != nullptr;
}

// The getters return copies made under the lock, so the caller can read them while other threads
// go on changing the screen.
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
