// TfrmTest: opening the dialog on a test's working copy and filling the
// controls of its kind from the parameters.
#include "ui/window/frm_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "ui/window/dialog_size.h"
#include "ui/window/frm_test_widgets.h"
#include "ui/window/up_down.h"

namespace {

// Runs one modal dialog for all kinds of test: edit() resets the shared controls, lets the fill
// method for the copy's script_kind show its panel and load the parameters, then blocks in exec()
// and returns applied_, which the caller passes on when it ends the edit. The fill methods read
// the caller's working copy through edit_, which is set only while edit() runs. The dialog is
// reused, so a control that an opening does not set still shows the previous test's value.
constexpr int kUnits[] = {1, 60, 3600, 86400, 604800};  // the items of cboRepeat
// These are compared with the test's type, not its script_kind, and act in opposite ways: kTypeRaw
// opens the raw fields for editing, kTypeHttp locks the page fields.
constexpr int kTypeRaw = 0, kTypeHttp = 5;

// A flag parameter is set when it is not empty and does not begin with "0".
bool flag_set(const std::string& value) { return !value.empty() && value[0] != '0'; }

QString qs(const std::string& s) { return QString::fromLocal8Bit(s); }

// The value as the query boxes show it: escapes written out, at most 1023
// characters.
QString shown_escaped(std::string value) {
    // The cut is made on the stored bytes, before escaping, so the text shown can come out longer
    // than the limit.
    if (value.size() > 1023) value.resize(1023);
    return qs(var_encode_escapes(value));
}

}  // namespace

bool TfrmTest::edit(test_edit& edit) {
    // A pointer to the caller's object, not a copy; it must outlive the dialog.
    edit_ = &edit;
    applied_ = false;
    interval_touched_ = false;
    // Stays true until the controls are filled, so that filling can be told from the user's own
    // changes.
    filling_ = true;

    current_ = nullptr;
    clstActions->clearSelection();
    clstActions->setCurrentRow(-1);
    for (int i = 0; i < clstActions->count(); ++i) {
        bool on = false;
        // Item i stands for action number i. Several records may share a number, and one enabled
        // record is enough: 2 off and 2 on gives a check at item 2.
        for (const action_rec* a = edit.actions; a; a = a->next)
            if (a->action == i && a->enabled) on = true;
        clstActions->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }

    // All are hidden first because only the fill method shows one; an unknown kind leaves none.
    // The HTTP kind shares pnlRaw, and pnlHttp is switched by the two methods that use it.
    for (QWidget* p : {pnlRaw, pnlPing, pnlEmailLoop, pnlDiskspace, pnlScript}) p->hide();
    cbRepeat->setEnabled(false);
    cbOnSuccess->setEnabled(false);
    udFailures->setEnabled(false);
    udFailRepeat->setEnabled(false);
    btnActionProperties->setEnabled(false);
    set_box_editable(txtFailures, false);
    set_box_editable(txtFailRepeat, false);
    // Under the guide the two boxes are no tab stops: the focus would be
    // hidden there.
    txtFailures->setFocusPolicy(Qt::NoFocus);
    txtFailRepeat->setFocusPolicy(Qt::NoFocus);

    txtDescription->setText(qs(var_get(edit.vars, "DESCRIPTION")));
    switch (edit.script_kind) {
        case 0: fill_raw(); break;
        case 5: fill_http(); break;
        case 7: fill_ping(); break;
        case 2: fill_email(); break;
        case 12: fill_disk(); break;
        case TST_CUSTOM_SCRIPT: fill_script(); break;
        default: break;
    }
    chkEnabled->setChecked(edit.enabled);
    chkSSL->setEnabled(uses_ssl_box());
    // For a kind without SSL the boxes are cleared, not left alone, or they would show the
    // previous test's marks.
    chkSSL->setChecked(uses_ssl_box() && flag_set(var_get(edit.vars, "SSL")));
    chkSSLInsecure->setChecked(uses_ssl_box() && flag_set(var_get(edit.vars, "SSLINSECURE")));
    txtCertDays->setText(uses_ssl_box() ? qs(var_get(edit.vars, "CERTDAYS")) : QString());
    // Called directly, because setChecked signals nothing when the mark stays the same, and the
    // two dependent controls would then keep their old state.
    chkSSLChange();
    fill_interval();
    pnlIdiotGuide->show();
    pnlIdiotGuide->raise();
    filling_ = false;
    txtDescription->setFocus();
    // The kind's panel decides how much room the dialog needs; each opening
    // starts at that size.
    dialog_fit(this, QSize(frm_test_widgets::kDesignW, frm_test_widgets::kDesignH));
    resize(minimumSize());

    // Blocks until the dialog closes, by the user or by the exit timer's reject().
    exec();
    current_ = nullptr;
    // The copy belongs to the caller and may be gone once this returns.
    edit_ = nullptr;
    return applied_;
}

// Also false when no test is open, since edit_ is then null.
bool TfrmTest::uses_ssl_box() const {
    // The kinds whose scripts connect with CONNECT: Raw TCP/IP, HTTP, E-mail
    // loop, and a custom script, which may.
    return edit_ && (edit_->script_kind == 0 || edit_->script_kind == 5 || edit_->script_kind == 2 ||
                     edit_->script_kind == TST_CUSTOM_SCRIPT);
}

// Only the enabled state follows the box; the values in the two controls stay.
void TfrmTest::chkSSLChange() {
    bool on = chkSSL->isEnabled() && chkSSL->isChecked();
    chkSSLInsecure->setEnabled(on);
    txtCertDays->setEnabled(on);
}

void TfrmTest::fill_interval() {
    // A test on a schedule keeps whatever the controls showed.
    if (edit_->interval < 0) return;
    int unit = 0;
    // The loop does not stop at a match, so the largest unit that divides evenly wins: 7200 shows
    // as 2 with the hours item, 5400 as 90 with minutes, and 45 stays in seconds.
    for (int u = 1; u < 5; ++u)
        if (edit_->interval % kUnits[u] == 0) unit = u;
    cboRepeat->setCurrentIndex(unit);
    txtRepeat->setText(QString::number(edit_->interval / kUnits[unit]));
}

void TfrmTest::set_box_editable(QLineEdit* box, bool editable) {
    box->setReadOnly(!editable);
    QPalette p = box->palette();
    // The colour comes from the dialog's palette, as the box's own may already have been changed
    // by an earlier call.
    p.setColor(QPalette::Base, palette().color(editable ? QPalette::Base : QPalette::Window));
    box->setPalette(p);
}

void TfrmTest::fill_raw() {
    const var_list& v = edit_->vars;
    pnlRaw->show();
    pnlHttp->hide();
    // Shown again here because fill_http hides them on the same panel.
    for (QWidget* w : std::initializer_list<QWidget*>{txtClose, chkRegexp, chkNoWelcome, grpLookFor, lblClose})
        w->show();
    lblQueryString->setText("Query String");
    txtHost->setText(qs(var_get(v, "HOST")));
    cboPort->setCurrentText(qs(var_get(v, "PORT")));
    selected_port_ = leading_int(qs(var_get(v, "PORT")));
    txtQuery->setText(shown_escaped(var_get(v, "QUERY")));
    txtClose->setText(shown_escaped(var_get(v, "CLOSEMSG")));
    txtSuccess->setText(qs(var_get(v, "LOOKFOR")));

    // Other types of this script kind show the same fields, but locked.
    const bool raw = edit_->type == kTypeRaw;
    for (QLineEdit* b : {txtQuery, txtClose, txtSuccess, txtLineCount}) set_box_editable(b, raw);
    for (QWidget* w : std::initializer_list<QWidget*>{chkRegexp, chkNoWelcome, radOnlyWelcome, radHeadOnly,
                                                      radEntireResponse, radLineCount, udLineCount, lblLineCount})
        w->setEnabled(raw);

    chkRegexp->setChecked(flag_set(var_get(v, "USEREGEXP")));
    chkNoWelcome->setChecked(flag_set(var_get(v, "NOWELCOME")));
    // The last selection wins: ONLYWELCOME over LINECOUNT over HEADONLY.
    radEntireResponse->setChecked(true);
    if (flag_set(var_get(v, "HEADONLY"))) radHeadOnly->setChecked(true);
    // LINECOUNT is both flag and number: "25" selects the button and fills in 25, while "" or "0"
    // leaves the earlier choice.
    if (flag_set(var_get(v, "LINECOUNT"))) {
        radLineCount->setChecked(true);
        txtLineCount->setText(qs(var_get(v, "LINECOUNT")));
    }
    // NOWELCOME comes before ONLYWELCOME, which is then not even looked at. This must follow the
    // setEnabled(raw) loop, which would turn the button on again.
    if (chkNoWelcome->isChecked()) radOnlyWelcome->setEnabled(false);
    else if (flag_set(var_get(v, "ONLYWELCOME"))) radOnlyWelcome->setChecked(true);
    // The group is one tab stop, as Qt makes it once a button has had the
    // focus; Tab lands on the button selected, not on the first.
    for (QRadioButton* r : {radOnlyWelcome, radHeadOnly, radEntireResponse, radLineCount})
        r->setFocusPolicy(r->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TfrmTest::fill_http() {
    const var_list& v = edit_->vars;
    pnlRaw->show();
    pnlHttp->show();
    for (QWidget* w : std::initializer_list<QWidget*>{txtClose, chkRegexp, chkNoWelcome, grpLookFor, lblClose})
        w->hide();
    lblQueryString->setText("Page");
    txtHost->setText(qs(var_get(v, "HOST")));
    cboPort->setCurrentText(qs(var_get(v, "PORT")));
    selected_port_ = leading_int(qs(var_get(v, "PORT")));
    txtSuccess->setText(qs(var_get(v, "LOOKFOR")));
    txtQuery->setText(shown_escaped(var_get(v, "QUERY")));
    chkHRedirect->setChecked(flag_set(var_get(v, "ALLOWREDIRECT")));
    chkHOnlyhead->setChecked(flag_set(var_get(v, "HEADONLY")));
    chkHRegex->setChecked(flag_set(var_get(v, "USEREGEXP")));

    const bool specific = edit_->type != kTypeHttp;
    // Replaces whatever QUERY held, so it must come after the box was filled from it.
    if (!specific) txtQuery->setText("/");
    set_box_editable(txtQuery, specific);
    set_box_editable(txtSuccess, specific);
    chkHOnlyhead->setEnabled(specific);
    chkHRegex->setEnabled(specific);
}

// Values appear as stored; an empty one stays empty, with no default put in as for the mail ports.
void TfrmTest::fill_ping() {
    const var_list& v = edit_->vars;
    pnlPing->show();
    txtPingHost->setText(qs(var_get(v, "HOST")));
    txtPingCnt->setText(qs(var_get(v, "COUNT")));
    txtPingSuccessCnt->setText(qs(var_get(v, "MINCOUNT")));
    txtPingTimeout->setText(qs(var_get(v, "TIMEOUT")));
    txtPingMaxtime->setText(qs(var_get(v, "MAXTIME")));
}

void TfrmTest::fill_email() {
    const var_list& v = edit_->vars;
    pnlEmailLoop->show();
    txtEmailTo->setText(qs(var_get(v, "TO")));
    txtEmailFrom->setText(qs(var_get(v, "FROM")));
    txtSmtpHost->setText(qs(var_get(v, "SMTPHOST")));
    txtSmtpPort->setText(qs(var_get(v, "SMTPPORT")));
    txtPopHost->setText(qs(var_get(v, "POPHOST")));
    txtPopPort->setText(qs(var_get(v, "POPPORT")));
    txtPopUser->setText(qs(var_get(v, "POPUSER")));
    txtPopPass->setText(qs(var_get(v, "POPPASS")));
    txtPopRetryCount->setText(qs(var_get(v, "TRYCOUNT")));
    txtPopRetryInterval->setText(qs(var_get(v, "RETRYINTERVAL")));
    // A port that reads as 0 is shown as the standard SMTP or POP3 port; only the box changes
    // here, not the parameter.
    if (leading_int(txtSmtpPort->text()) == 0) txtSmtpPort->setText("25");
    if (leading_int(txtPopPort->text()) == 0) txtPopPort->setText("110");
    const std::string& kill = var_get(v, "KILLALLTVMSG");
    // Unlike flag_set, an empty value counts as on: only one that begins with "0" clears the box.
    chkDeletePrior->setChecked(kill.empty() || kill[0] != '0');
}

void TfrmTest::fill_disk() {
    pnlDiskspace->show();
    cbofDisk->clear();
    std::vector<std::string> roots = tst_drive_roots();
    // Letters run from c, so 24 roots reach z; further ones are left out.
    for (size_t i = 0; i < roots.size() && i < 24; ++i) {
        char letter = static_cast<char>('c' + i);
        cbofDisk->addItem(QString("%1: %2").arg(QChar(letter)).arg(qs(roots[i])), QChar(letter));
    }
    const std::string& disk = var_get(edit_->vars, "DISK");
    if (!disk.empty()) {
        // Only the first character counts, in lower case: "D:" finds the second root. Without a
        // match the selection stays as filling the list left it.
        int at = cbofDisk->findData(QChar(QChar(disk[0]).toLower()));
        if (at >= 0) cbofDisk->setCurrentIndex(at);
    }
    txtDiskMin->setText(qs(var_get(edit_->vars, "DISKMIN")));
}
