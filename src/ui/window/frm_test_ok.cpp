// TfrmTest's OK and Cancel, the port box, the no-welcome box and the
// actions group: every edit goes to the working copy, OK hands it back.
#include <netdb.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <climits>
#include <cstdio>

#include "ui/window/frm_action_properties.h"
#include "ui/window/frm_depends.h"
#include "ui/window/engine_wait.h"
#include "ui/window/frm_test.h"
#include "ui/window/up_down.h"

namespace {

constexpr int kUnits[] = {1, 60, 3600, 86400, 604800};
constexpr int kMinInterval = 60;
constexpr int kTypeHttpSpecific = 16;
// OK waits this long for a run that holds the test before it gives up.
constexpr int kCommitWaitMs = 5000;
// And this long for the engine's pass to have put the test on disk.
constexpr int kDurableWaitMs = 10000;

std::string text_of(const QLineEdit* box, int max = -1) {
    QString t = box->text();
    if (max >= 0) t.truncate(max);
    return t.toLocal8Bit().toStdString();
}

const char* bit(bool on) { return on ? "1" : "0"; }

// The port of a service name for tcp in the system's service table,
// ignoring case; 0 when there is none.
int service_port(const QString& name) {
    if (name.isEmpty()) return 0;
    std::string key = name.left(99).toLower().toLocal8Bit().toStdString();
    servent entry{}, *found = nullptr;
    char buf[4096];
    if (getservbyname_r(key.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) return 0;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace

void TfrmTest::cboPortChange(const QString& text) {
    selected_port_ = leading_int(text);
    if (selected_port_ == 0) selected_port_ = service_port(text);
}

void TfrmTest::chkNoWelcomeClick() {
    if (chkNoWelcome->isChecked()) {
        if (radOnlyWelcome->isChecked()) radLineCount->setChecked(true);
        radOnlyWelcome->setEnabled(false);
    } else {
        radOnlyWelcome->setEnabled(true);
    }
}

void TfrmTest::clstActionsClick(int row, bool box) {
    if (!edit_ || row < 0) return;
    action_rec* found = nullptr;
    action_rec** tail = &edit_->actions;
    for (action_rec* a = edit_->actions; a; a = a->next) {
        if (a->action == row && !found) found = a;
        tail = &a->next;
    }
    if (!found) {
        found = new action_rec;
        found->action = row;
        found->after = 3;
        found->repeat_every = 3;
        *tail = found;
    }
    current_ = found;
    if (box) current_->enabled = clstActions->item(row)->checkState() == Qt::Checked ? 1 : 0;
    show_action();
}

void TfrmTest::show_action() {
    if (!current_) return;
    const bool on = current_->enabled != 0;
    const bool repeat = current_->repeat != 0;
    txtFailures->setText(QString::number(current_->after));
    txtFailRepeat->setText(QString::number(current_->repeat_every));
    cbRepeat->setChecked(repeat);
    cbOnSuccess->setChecked(current_->notify_success != 0);
    cbRepeat->setEnabled(on);
    cbOnSuccess->setEnabled(on);
    set_box_editable(txtFailures, on);
    txtFailures->setFocusPolicy(Qt::StrongFocus);
    set_box_editable(txtFailRepeat, on && repeat);
    txtFailRepeat->setFocusPolicy(on && repeat ? Qt::StrongFocus : Qt::NoFocus);
    udFailRepeat->setEnabled(on && repeat);
    btnActionProperties->setEnabled(on && properties_dialog(current_->action) != nullptr);
    udFailures->setEnabled(true);
    pnlIdiotGuide->hide();
}

void TfrmTest::btnActionPropertiesClick() {
    if (!current_ || !current_->enabled) return;
    if (action_properties* d = properties_dialog(current_->action)) d->edit(current_);
}

void TfrmTest::btnDependsClick() {
    if (edit_) frmDepends_->edit(*edit_);
}

void TfrmTest::store_params() {
    var_list& v = edit_->vars;
    std::string port = std::to_string(selected_port_);
    switch (edit_->script_kind) {
        case 0:
            var_set(v, "HOST", text_of(txtHost));
            var_set(v, "PORT", port, 1);
            // The boxes show escapes written out; the ordinary set reads them.
            var_set(v, "QUERY", text_of(txtQuery, 1022));
            var_set(v, "CLOSEMSG", text_of(txtClose, 1023));
            var_set(v, "LOOKFOR", text_of(txtSuccess), 1);
            var_set(v, "USEREGEXP", bit(chkRegexp->isChecked()));
            var_set(v, "NOWELCOME", bit(chkNoWelcome->isChecked()));
            var_set(v, "ONLYWELCOME", bit(radOnlyWelcome->isChecked()));
            var_set(v, "HEADONLY", bit(radHeadOnly->isChecked()));
            var_set(v, "LINECOUNT", radLineCount->isChecked() ? text_of(txtLineCount) : std::string("0"));
            break;
        case 5: {
            var_set(v, "HOST", text_of(txtHost));
            var_set(v, "PORT", port, 1);
            std::string page = text_of(txtQuery, 1022);
            var_decode_escapes(page);
            if (edit_->type == kTypeHttpSpecific && (page.empty() || page[0] != '/')) page = "/" + page;
            var_set(v, "QUERY", page, 1);
            var_set(v, "LOOKFOR", text_of(txtSuccess), 1);
            var_set(v, "ALLOWREDIRECT", bit(chkHRedirect->isChecked()));
            var_set(v, "HEADONLY", bit(chkHOnlyhead->isChecked()));
            var_set(v, "USEREGEXP", bit(chkHRegex->isChecked()));
            break;
        }
        case 7:
            var_set(v, "HOST", text_of(txtPingHost));
            var_set(v, "COUNT", text_of(txtPingCnt));
            var_set(v, "MINCOUNT", text_of(txtPingSuccessCnt));
            var_set(v, "TIMEOUT", text_of(txtPingTimeout));
            var_set(v, "MAXTIME", text_of(txtPingMaxtime));
            break;
        case 2:
            var_set(v, "TO", text_of(txtEmailTo));
            var_set(v, "FROM", text_of(txtEmailFrom));
            var_set(v, "SMTPHOST", text_of(txtSmtpHost));
            var_set(v, "SMTPPORT", text_of(txtSmtpPort));
            var_set(v, "POPHOST", text_of(txtPopHost));
            var_set(v, "POPPORT", text_of(txtPopPort));
            var_set(v, "POPUSER", text_of(txtPopUser));
            var_set(v, "POPPASS", text_of(txtPopPass));
            var_set(v, "TRYCOUNT", text_of(txtPopRetryCount));
            var_set(v, "RETRYINTERVAL", text_of(txtPopRetryInterval));
            var_set(v, "KILLALLTVMSG", bit(chkDeletePrior->isChecked()));
            break;
        case 12:
            var_set(v, "DISK", cbofDisk->currentData().toString().left(1).toStdString(), 1);
            var_set(v, "DISKMIN", text_of(txtDiskMin));
            break;
        case TST_CUSTOM_SCRIPT:
            store_script();
            break;
        default:
            break;
    }
    // Written only once the box has been used, so that the store of a test
    // that never used TLS stays as it was.
    if (!uses_ssl_box()) return;
    if (chkSSL->isChecked() || var_find(v, "SSL")) var_set(v, "SSL", bit(chkSSL->isChecked()));
    if (chkSSLInsecure->isChecked() || var_find(v, "SSLINSECURE"))
        var_set(v, "SSLINSECURE", bit(chkSSLInsecure->isChecked()));
    int days = leading_int(txtCertDays->text());
    if (days > 0 || var_find(v, "CERTDAYS")) var_set(v, "CERTDAYS", std::to_string(days < 0 ? 0 : days));
}

void TfrmTest::btnOkayClick() {
    if (!edit_) return;
    // A script that does not load is refused before anything is stored.
    if (edit_->script_kind == TST_CUSTOM_SCRIPT && !btnCheckScriptClick()) return;
    edit_->enabled = chkEnabled->isChecked();
    // An empty box gets the default description, made from the parameters.
    var_set(edit_->vars, "DESCRIPTION", text_of(txtDescription));
    store_params();
    // A test on a schedule keeps it unless the interval was changed here.
    if (edit_->interval >= 0 || interval_touched_) {
        int unit = cboRepeat->currentIndex() < 0 ? 0 : cboRepeat->currentIndex();
        long long seconds = static_cast<long long>(leading_int(txtRepeat->text())) * kUnits[unit];
        if (seconds > INT_MAX) seconds = INT_MAX;
        edit_->interval = seconds < kMinInterval ? kMinInterval : static_cast<int>(seconds);
    }
    // The checks every front end makes before a test is stored.
    const std::string why = tst_edit_check(*edit_);
    if (!why.empty()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(why));
        return;
    }
    // A run that holds the test is waited for a while, the window's events
    // running meanwhile; then a later click may succeed. The engine saves
    // the store and shows a failure itself.
    bool applied = wait_for_engine([this] { return tst_edit_commit(*edit_, TST_FRONT_WAIT_MS) != EDIT_BUSY; },
                                   kCommitWaitMs);
    if (!applied) return;
    applied_ = true;
    // The dialog closes once the test is on disk, as a command's change is:
    // the engine's next pass writes it, and the window keeps its events
    // meanwhile. An engine that does not come to it in time writes it later.
    const uint64_t ticket = tst_request_commit({edit_->id});
    wait_for_engine([ticket] { return tst_commit_done(ticket); }, kDurableWaitMs);
    accept();
}

void TfrmTest::reject() {
    // The caller lets go of the test, which deletes a new one.
    if (edit_) {
        edit_->pending_depends.clear();
        edit_->pending_valid = false;
    }
    QDialog::reject();
}
