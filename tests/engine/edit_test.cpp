// Editing a test through its working copy: what OK hands back, what Cancel
// undoes, and a test that stays alive while a dialog has it open.
#include "engine_fixture.h"

namespace {

class EditTest : public EngineTest {};

std::string read_store(const std::string& home) { return read_file(home + "/trevalo.dat"); }

}  // namespace

TEST_F(EditTest, OkHandsBackWhatTheDialogChangedAndSaves) {
    test_rec* t = tst_new(0);
    ASSERT_NE(t, nullptr);
    tst_add_row(t, false);
    action_rec* old_action = new action_rec;
    old_action->action = 1;
    t->actions = old_action;

    test_edit edit;
    ASSERT_TRUE(tst_edit_open(t, &edit));
    EXPECT_TRUE(edit.is_new);
    EXPECT_TRUE(tst_edit_pinned(t));
    var_set(edit.vars, "DESCRIPTION", "Mail gateway");
    var_set(edit.vars, "HOST", "127.0.0.1");
    edit.interval = 30;  // below the least interval
    edit.enabled = false;
    // The working actions are the dialog's own: the test keeps its list until OK.
    tst_actions_free(edit.actions);
    edit.actions = new action_rec;
    edit.actions->action = 3;
    var_set(edit.actions->vars, "COMMAND", "true");
    EXPECT_EQ(t->actions, old_action);
    // A result published while the dialog is open is not undone by OK.
    var_set(t->vars, "GOOD", "7");

    std::string err;
    ASSERT_EQ(tst_edit_apply(t, edit, &err), EDIT_APPLIED) << err;
    tst_edit_close(t, edit, true);
    EXPECT_FALSE(tst_edit_pinned(t));
    EXPECT_EQ(t->status, TST_IDLE);
    EXPECT_FALSE(t->enabled());
    EXPECT_EQ(t->interval, 60);
    EXPECT_EQ(var_get(t->vars, "DESCRIPTION"), "Mail gateway");
    EXPECT_EQ(var_get(t->vars, "GOOD"), "7");
    ASSERT_NE(t->actions, nullptr);
    EXPECT_EQ(t->actions->action, 3);
    EXPECT_EQ(edit.actions, nullptr);
    std::string text = read_store(home_);
    EXPECT_NE(text.find("DESCRIPTION=Mail gateway\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@EXEC"), std::string::npos) << text;
}

TEST_F(EditTest, PendingDependenciesApplyOnlyWhenTheDialogLeftAList) {
    test_rec* base = add_test("base", "SUCCESS()");
    test_rec* t = add_test("t", "SUCCESS()");
    t->depends = {base->id};
    for (bool valid : {false, true}) {
        test_edit edit;
        ASSERT_TRUE(tst_edit_open(t, &edit));
        edit.pending_depends.clear();
        edit.pending_valid = valid;
        ASSERT_EQ(tst_edit_apply(t, edit, nullptr), EDIT_APPLIED);
        tst_edit_close(t, edit, true);
        EXPECT_EQ(t->depends.empty(), valid);
    }
    tst_set_gateway(t, true);
    EXPECT_EQ(t->gateway, 1);
}

TEST_F(EditTest, CancelOfANewTestRemovesItAndItsRow) {
    test_rec* t = tst_new(5);
    tst_add_row(t, false);
    int id = t->id;
    row_handle row = t->row;
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(t, &edit));
    tst_edit_close(t, edit, false);
    // The engine frees it at its next pass; until then nobody may pin it.
    test_edit again;
    EXPECT_FALSE(tst_edit_open(t, &again));
    pass();
    EXPECT_EQ(tst_find(id), nullptr);
    EXPECT_EQ(screen_.row_at(row).handle, 0);

    // Cancel of an existing test changes nothing.
    test_rec* kept = add_test("kept", "SUCCESS()");
    test_edit other;
    ASSERT_TRUE(tst_edit_open(kept, &other));
    var_set(other.vars, "DESCRIPTION", "changed");
    tst_edit_close(kept, other, false);
    EXPECT_EQ(tst_find(kept->id), kept);
    EXPECT_EQ(var_get(kept->vars, "DESCRIPTION"), "kept");
}

// Delete followed at once by Modify must not free the test under the dialog.
TEST_F(EditTest, TestOpenInADialogIsDeletedOnlyOnceTheDialogLetsGo) {
    test_rec* t = add_test("edited", "SUCCESS()", 3600);
    t->last_run = kStart;
    int id = t->id;
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(t, &edit));
    screen_.set_row_selected(t->row, true);
    tst_mark_delete();
    pass();
    ASSERT_EQ(tst_find(id), t);  // still there for the dialog

    test_edit refused;
    EXPECT_FALSE(tst_edit_open(t, &refused));  // marked: Modify is refused
    EXPECT_EQ(tst_clone(t), nullptr);           // and so is Clone

    tst_edit_close(t, edit, false);
    pass();
    EXPECT_EQ(tst_find(id), nullptr);
}
