// TfrmDepends ("Dependencies"): chooses the tests that the test dialog's
// test depends on, and its gateway check. The ticks become the working
// copy's pending list on OK after a click, which only the test dialog's OK
// applies; OK without a click and Cancel leave the list as it was. The
// gateway box takes effect on this dialog's OK. A test that already depends on this
// one (directly or through others) cannot be chosen, and a test reached
// through a chosen one shows ticked and greyed.
#pragma once

#include <QDialog>
#include <vector>

#include "engine/engine.h"

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class TfrmDepends : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDepends(QWidget* parent = nullptr);

    // Shows the dialog modally for the test that edit has open; the edit
    // keeps the pending list.
    void edit(test_edit& edit);

    void btnOkayClick();
    void btnCancelClick();
    void btnClearAllClick();
    // The ids of the ticked rows the user chose (not the greyed ones).
    const std::vector<int>& working_list() const { return working_; }

    QListWidget* clstDepends = nullptr;
    QCheckBox* chkGWDepend = nullptr;
    QPushButton* btnClearAll = nullptr;
    QPushButton* btnOkay = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    struct other_test {
        int id = 0;
        std::vector<int> depends;
    };
    // Ticks and greys every row from its relation to list.
    void show_relations(const std::vector<int>& list);
    void reevaluate();
    // Sizes the dialog so the list shows every test the screen has room for.
    void fit_list();

    test_edit* edit_ = nullptr;
    int test_id_ = 0;
    std::vector<other_test> others_;
    std::vector<int> working_;
    bool edited_ = false;
    bool filling_ = false;
};
