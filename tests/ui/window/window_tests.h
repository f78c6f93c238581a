// The window's test classes, run one after the other by window_tests_main.
#pragma once

#include <QFont>
#include <QObject>

// Declares the QtTest classes that check the window, its dialogs and its row order; each is a
// QObject whose private slots QTest::qExec finds through moc and calls in the order declared, so a
// new case needs a slot here and a body, with no other registration. A full run takes row order,
// the test dialog, configure, the small dialogs, the main window and then layout, which is not the
// order below. These share one process and one QApplication, so application-wide state that one
// case leaves changed reaches the cases after it. The tray and end-to-end classes stay out of that
// run, and an environment variable selects each alone.
class main_window_test : public QObject {
    Q_OBJECT
private slots:
    void new_http_ok_adds_row_stores_and_runs();
    void a_test_added_from_the_command_line_leaves_the_selection();
    void cancel_on_new_removes_the_test();
    void modify_and_clone_of_a_running_test_say_why();
    void commands_reach_the_engine();
    void modify_and_clone_refuse_a_test_marked_for_deletion();
    void commands_keep_the_window_running_while_the_list_is_held();
    void passed_header_sorts_ascending_then_descending();
    void drop_moves_a_row_and_renumbers_the_order();
    void column_widths_come_from_and_go_to_the_settings();
    void large_font_grows_the_window_and_its_columns();
    void failing_test_turns_yellow_then_red_once_actioned();
    void exit_waits_for_the_runs_in_progress();
    void close_box_minimises_and_about_box_shows_the_version();
    void a_second_exit_ends_the_runs_at_once();
    void exit_closes_the_dialogs_stacked_over_a_test();
    void keys_and_clicks_on_rows_give_their_commands();
};

class test_dialog_test : public QObject {
    Q_OBJECT
private slots:
    // QtTest does not run a slot ending in _data as a test: it calls it first to fill a table,
    // then runs the slot of the same name without the suffix once per row. Renaming one of the
    // pair alone breaks the link.
    void intervals_round_trip_data();
    void intervals_round_trip();
    void port_box_turns_a_service_name_into_its_port();
    void ok_refuses_a_test_without_its_host_and_says_why();
    void query_escapes_and_success_string_are_stored_as_meant();
    void no_welcome_moves_the_selection_to_first();
    void an_action_chosen_is_created_and_cancel_discards_it();
    void numbers_changed_any_way_are_stored_data();
    void numbers_changed_any_way_are_stored();
    void ssl_box_follows_the_kind_and_is_stored_once_used();
    void custom_script_is_checked_refused_fixed_saved_and_run();
    void custom_script_too_long_to_store_whole_is_refused();
    void tab_goes_top_to_bottom_through_shown_controls();
};

class configure_dialog_test : public QObject {
    Q_OBJECT
private slots:
    void ok_without_changes_writes_every_setting_back();
    void edits_are_stored_as_typed_and_cancel_changes_nothing();
    void time_boxes_step_and_wrap_data();
    void time_boxes_step_and_wrap();
    void report_day_follows_the_interval_data();
    void report_day_follows_the_interval();
    void ok_applies_the_daily_window_and_the_colour_key_at_once();
};

// Eleven slots make nine tests here, since two of them only supply rows.
class small_dialogs_test : public QObject {
    Q_OBJECT
private slots:
    void email_properties_show_the_defaults_and_store_them();
    void email_properties_hold_an_address_at_a_large_font();
    void email_priority_selects_its_item_data();
    void email_priority_selects_its_item();
    void sound_file_and_command_are_stored_verbatim();
    void dependencies_grey_reached_and_cyclic_tests();
    void dependencies_pending_list_and_gateway();
    void dependencies_chosen_survive_a_second_look_data();
    void dependencies_chosen_survive_a_second_look();
    void show_progress_shows_the_current_run_then_live_lines();
    void statistics_fill_the_log_window();
};

// Run at an 11-point font, and again with QT_SCALE_FACTOR=1.5 alone
// (TREVALO_LAYOUT_TEST set).
class layout_test : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this by its name once before the first test of the class; if it fails, the
    // tests below are not run.
    void initTestCase();
    // Called by name once after the last test, even when some have failed.
    void cleanupTestCase();
    void test_dialog_fits_every_kind_data();
    void test_dialog_fits_every_kind();
    // Has no _data partner, so it runs once and not once per row.
    void test_dialog_fits_whichever_kind_was_open_before();
    void dialogs_of_the_test_dialog_fit();
    void window_dialogs_fit();
    void status_panels_fit_their_text();

private:
    // One object serves the whole class run, so a value kept here lasts from initTestCase to
    // cleanupTestCase.
    QFont font_;
};

class row_order_test : public QObject {
    Q_OBJECT
private slots:
    void sort_comparison();
    void row_colours();
};

// Runs under a real X server only (tests/ui/window/tray.sh): TREVALO_TRAY_TEST
// says whether a tray was started ("with") or not ("without").
class tray_test : public QObject {
    Q_OBJECT
private slots:
    void close_box_minimises_to_the_tray_or_the_task_bar();
};

// Runs against the real web server of tests/e2e only (the case
// window_new_test sets TREVALO_E2E_HTTP_PORT, _PAGE and _TEXT).
class e2e_window_test : public QObject {
    Q_OBJECT
private slots:
    void test_created_through_the_dialog_passes();
};
