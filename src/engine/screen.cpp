// The installed screen, and the one that stands in while none is.
#include "engine/engine_core.h"

#include <atomic>

namespace {

// Ignores everything: the engine runs headless until a front end installs
// its screen, and never has to ask whether one is there.
class null_screen final : public screen {
public:
    row_handle row_add(const row_texts&, bool, int, bool, const test_row_state*) override { return 0; }
    void row_remove(row_handle) override {}
    std::string row_text(row_handle, int) override { return {}; }
    void row_set_text(row_handle, int, const std::string&) override {}
    bool row_checked(row_handle) override { return false; }
    void row_set_checked(row_handle, bool) override {}
    int row_test_id(row_handle) override { return 0; }
    bool row_visible(row_handle) override { return false; }
    bool row_selected(row_handle) override { return false; }
    void begin_update() override {}
    void end_update() override {}
    void sort_rows() override {}
    std::string status_text(int) override { return {}; }
    void set_status_text(int, const std::string&) override {}
    void message_box(const std::string&, const std::string&) override {}
    void enable_test_commands(bool) override {}
    void set_enabled_state(bool) override {}
    void enable_enable_all(bool) override {}
    void rename_exit_items(const std::string&) override {}
    void minimise() override {}
    void bring_to_front() override {}
    void enable_main_window(bool) override {}
    void log_append(const std::string&) override {}
    void log_set_text(const std::string&) override {}
    void log_clear() override {}
};

null_screen no_screen;
std::atomic<screen*> installed{nullptr};

}  // namespace

void tst_set_screen(screen* s) { installed.store(s, std::memory_order_release); }

screen& tst_screen() {
    screen* s = installed.load(std::memory_order_acquire);
    return s ? *s : no_screen;
}
