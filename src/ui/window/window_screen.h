// The engine's screen for the window. The engine calls it from its own and
// its workers' threads, often while holding its locks, so nothing here waits
// for the window's thread: every change is kept in the in-memory mirror,
// which answers the engine's reads, and posted to the window as a queued call.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

#include "ui/window/row_order.h"

// What the window does with the engine's changes; called on the window's
// thread only, in the order the engine made them.
class screen_view {
public:
    virtual ~screen_view() = default;
    virtual void view_row_added(const list_row& row, bool select) = 0;
    virtual void view_row_removed(row_handle row) = 0;
    // One cell, or the whole row (column -1: its cells and check box), with
    // the test's counters then.
    virtual void view_row_changed(const list_row& row, int column) = 0;
    virtual void view_sort() = 0;
    virtual void view_status(int panel, const std::string& text) = 0;
    virtual void view_message(const std::string& title, const std::string& text) = 0;
    virtual void view_test_commands(bool on) = 0;
    virtual void view_enabled_state(bool on) = 0;
    virtual void view_enable_all(bool on) = 0;
    virtual void view_exit_caption(const std::string& caption) = 0;
    virtual void view_minimise() = 0;
    virtual void view_bring_to_front() = 0;
    virtual void view_enable_main(bool on) = 0;
    // The log window: one more line (append) or its whole new text.
    virtual void view_log(const std::string& text, bool append) = 0;
};

// Carries calls to the window's thread in the order they were made. The
// calls wait in a queue under a mutex of our own, and one queued Qt call at a
// time asks the window's thread to run them, so the hand-over between the
// threads is one that every tool can follow.
class screen_relay : public QObject {
    Q_OBJECT
public:
    explicit screen_relay(QObject* parent) : QObject(parent) {}
    // Any thread.
    void post(std::function<void()> call);
    // The window's thread: runs every waiting call.
    Q_INVOKABLE void drain();

private:
    std::mutex mu_;
    std::vector<std::function<void()>> calls_;
};

class window_screen : public memory_screen {
public:
    // context: the QObject on the window's thread whose child carries the
    // calls (they are dropped once it is gone); view: who handles them.
    window_screen(QObject* context, screen_view* view);

    bool wants_row_state() const override { return true; }
    row_handle row_add(const row_texts& texts, bool checked, int test_id, bool select,
                       const test_row_state* state) override;
    void row_remove(row_handle row) override;
    void row_set_text(row_handle row, int column, const std::string& text) override;
    void row_set_checked(row_handle row, bool checked) override;
    void row_updated(row_handle row, const test_row_state* state) override;
    void sort_rows() override;
    void set_status_text(int panel, const std::string& text) override;
    void message_box(const std::string& title, const std::string& text) override;
    void enable_test_commands(bool on) override;
    void set_enabled_state(bool on) override;
    void enable_enable_all(bool on) override;
    void rename_exit_items(const std::string& caption) override;
    void minimise() override;
    void bring_to_front() override;
    void enable_main_window(bool on) override;
    void log_append(const std::string& line) override;
    void log_set_text(const std::string& text) override;
    void log_clear() override;

private:
    template <class F> void post(F&& call);
    // The mirror's row with a fresh copy of its test's counters.
    list_row snapshot(row_handle row, const test_row_state* state);

    screen_relay* relay_;
    screen_view* view_;
};
