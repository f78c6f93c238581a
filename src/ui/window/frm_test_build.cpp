// TfrmTest's controls, placed at their design positions in a 442 by 431
// client area (the row of the certificate's checks below the interval); the parameter panels share one place and only the test's
// kind's panel is shown.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "ui/window/frm_action_properties.h"
#include "ui/window/frm_depends.h"
#include "ui/window/frm_test.h"
#include "ui/window/frm_test_widgets.h"
#include "ui/window/up_down.h"

using namespace frm_test_widgets;

TfrmTest::TfrmTest(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmTest");
    setWindowTitle("Add/Modify Test");
    // The controls are placed for a small dialog font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(442, 431);
    setModal(true);
    build_common();
    build_raw();
    build_ping();
    build_email();
    build_disk();
    build_script();
    build_actions();
    // The small dialogs this one opens, created once and reused; the action
    // kinds bring to front, sound, e-mail and command in that order.
    properties_[1] = new TfrmSoundProperties(this);
    properties_[2] = new TfrmEmailProperties(this);
    properties_[3] = new TfrmExecuteCommand(this);
    frmDepends_ = new TfrmDepends(this);
}

action_properties* TfrmTest::properties_dialog(int action) const {
    return action >= 0 && action < 4 ? properties_[action] : nullptr;
}

void TfrmTest::build_common() {
    label(this, "Description", 8, 6);
    txtDescription = box(this, "txtDescription", 8, 26, 426);

    label(this, "Repeat Interval", 8, 240);
    txtRepeat = box(this, "txtRepeat", 98, 240, 48);
    txtRepeat->setText("5");
    up_down* udRepeat = arrows(txtRepeat, "udRepeat", 1, 32767);
    cboRepeat = new QComboBox(this);
    cboRepeat->setObjectName("cboRepeat");
    cboRepeat->addItems({"Seconds", "Minutes", "Hours", "Days", "Weeks"});
    cboRepeat->setGeometry(170, 240, 90, 22);
    connect(txtRepeat, &QLineEdit::textEdited, this, [this] { interval_touched_ = true; });
    connect(udRepeat, &up_down::stepped, this, [this] { interval_touched_ = true; });
    connect(cboRepeat, &QComboBox::activated, this, [this] { interval_touched_ = true; });
    chkEnabled = check(this, "chkEnabled", "Enabled", 272, 240, 70);
    // Enabled for the kinds that connect (see uses_ssl_box); stored as SSL.
    chkSSL = check(this, "chkSSL", "Use SSL", 350, 240, 80);
    chkSSL->setEnabled(false);
    connect(chkSSL, &QCheckBox::toggled, this, &TfrmTest::chkSSLChange);
    chkSSLInsecure = check(this, "chkSSLInsecure", "Accept unverified certificate", 8, 268, 186);
    label(this, "Fail if certificate ends within", 196, 268);
    txtCertDays = box(this, "txtCertDays", 360, 268, 40);
    txtCertDays->setValidator(new QIntValidator(0, 99999, txtCertDays));
    label(this, "days", 404, 268);
    chkSSLInsecure->setEnabled(false);
    txtCertDays->setEnabled(false);

    btnDepends = new QPushButton("Dependencies...", this);
    btnDepends->setObjectName("btnDepends");
    btnDepends->setGeometry(346, 310, 88, 25);
    connect(btnDepends, &QPushButton::clicked, this, &TfrmTest::btnDependsClick);
    btnOkay = new QPushButton("OK", this);
    btnOkay->setObjectName("btnOkay");
    btnOkay->setGeometry(346, 368, 88, 25);
    btnOkay->setDefault(true);
    btnOkay->setAutoDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(346, 398, 88, 25);
    btnCancel->setAutoDefault(false);
    connect(btnOkay, &QPushButton::clicked, this, &TfrmTest::btnOkayClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTest::reject);
}

void TfrmTest::build_actions() {
    grpTestActions = new QGroupBox("Actions", this);
    grpTestActions->setObjectName("grpTestActions");
    grpTestActions->setGeometry(8, 298, 334, 126);
    clstActions = new QListWidget(grpTestActions);
    clstActions->setObjectName("clstActions");
    clstActions->setGeometry(8, 20, 120, 98);
    clstActions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const action_kind& k : tst_action_kinds()) {
        auto* item = new QListWidgetItem(k.label, clstActions);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    connect(clstActions, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { clstActionsClick(clstActions->row(item), false); });
    connect(clstActions, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!filling_) clstActionsClick(clstActions->row(item), true);
    });

    QWidget* g = grpTestActions;
    label(g, "Run after", 134, 20);
    txtFailures = box(g, "txtFailures", 184, 20, 30);
    txtFailures->setText("3");
    udFailures = arrows(txtFailures, "udFailures", 1, 32767);
    label(g, "sequential failures", 234, 20);
    cbRepeat = check(g, "cbRepeat", "Repeat every", 134, 46, 92);
    txtFailRepeat = box(g, "txtFailRepeat", 226, 46, 30);
    txtFailRepeat->setText("3");
    udFailRepeat = arrows(txtFailRepeat, "udFailRepeat", 1, 32767);
    label(g, "failures", 276, 46);
    cbOnSuccess = check(g, "cbOnSuccess", "Notify success", 134, 70, 120);
    btnActionProperties = new QPushButton("Properties", g);
    btnActionProperties->setObjectName("btnActionProperties");
    btnActionProperties->setGeometry(134, 94, 80, 24);
    btnActionProperties->setEnabled(false);
    connect(btnActionProperties, &QPushButton::clicked, this, &TfrmTest::btnActionPropertiesClick);
    pnlIdiotGuide = new QLabel("Select actions to configure from the list.", g);
    pnlIdiotGuide->setObjectName("pnlIdiotGuide");
    // Covers every settings control up to the group's edge, so no caption
    // shows beside it.
    pnlIdiotGuide->setGeometry(130, 16, g->width() - 130, 106);
    pnlIdiotGuide->setAlignment(Qt::AlignCenter);
    pnlIdiotGuide->setWordWrap(true);
    pnlIdiotGuide->setAutoFillBackground(true);
    pnlIdiotGuide->setFrameStyle(QFrame::Panel | QFrame::Raised);

    // Typing, paste and the arrows or wheel all reach the action, so OK
    // stores the number the box shows.
    auto keep_after = [this] {
        if (current_) current_->after = leading_int(txtFailures->text());
    };
    auto keep_repeat = [this] {
        if (current_) current_->repeat_every = leading_int(txtFailRepeat->text());
    };
    connect(txtFailures, &QLineEdit::textEdited, this, keep_after);
    connect(udFailures, &up_down::stepped, this, keep_after);
    connect(txtFailRepeat, &QLineEdit::textEdited, this, keep_repeat);
    connect(udFailRepeat, &up_down::stepped, this, keep_repeat);
    connect(cbRepeat, &QCheckBox::clicked, this, [this](bool on) {
        if (!current_) return;
        current_->repeat = on ? 1 : 0;
        set_box_editable(txtFailRepeat, on);
        txtFailRepeat->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        udFailRepeat->setEnabled(on);
    });
    connect(cbOnSuccess, &QCheckBox::clicked, this, [this](bool on) {
        if (current_) current_->notify_success = on ? 1 : 0;
    });
}

void TfrmTest::build_raw() {
    pnlRaw = panel(this, "pnlRaw");
    QWidget* p = pnlRaw;
    label(p, "Host", 0, 0);
    txtHost = box(p, "txtHost", 90, 0, 200);
    label(p, "Port", 298, 0);
    cboPort = new QComboBox(p);
    cboPort->setObjectName("cboPort");
    cboPort->setEditable(true);
    cboPort->addItems({"FTP", "HTTP", "HTTPS", "NNTP", "POP3", "SMTP", "TELNET"});
    cboPort->lineEdit()->setMaxLength(99);
    cboPort->setGeometry(326, 0, 100, 22);
    connect(cboPort, &QComboBox::currentTextChanged, this, &TfrmTest::cboPortChange);
    lblQueryString = label(p, "Query String", 0, 26, 88);
    lblQueryString->setObjectName("lblQueryString");
    txtQuery = box(p, "txtQuery", 90, 26, 336);
    label(p, "Success String", 0, 52);
    txtSuccess = box(p, "txtSuccess", 90, 52, 336);
    lblClose = label(p, "Send To Close", 0, 78);
    txtClose = box(p, "txtClose", 90, 78, 336);
    chkRegexp = check(p, "chkRegexp", "Regular Exprssion", 0, 106, 140);
    chkNoWelcome = check(p, "chkNoWelcome", "No welcome message", 0, 130, 150);
    connect(chkNoWelcome, &QCheckBox::clicked, this, &TfrmTest::chkNoWelcomeClick);

    grpLookFor = new QGroupBox("Look for success string in", p);
    grpLookFor->setObjectName("grpLookFor");
    grpLookFor->setGeometry(160, 102, 266, 78);
    radOnlyWelcome = new QRadioButton("Welcome message", grpLookFor);
    radOnlyWelcome->setObjectName("radOnlyWelcome");
    radOnlyWelcome->setGeometry(8, 16, 126, 18);
    radHeadOnly = new QRadioButton("Headers", grpLookFor);
    radHeadOnly->setObjectName("radHeadOnly");
    radHeadOnly->setGeometry(140, 16, 120, 18);
    radEntireResponse = new QRadioButton("Entire response", grpLookFor);
    radEntireResponse->setObjectName("radEntireResponse");
    radEntireResponse->setGeometry(8, 36, 126, 18);
    radLineCount = new QRadioButton("First", grpLookFor);
    radLineCount->setObjectName("radLineCount");
    radLineCount->setGeometry(8, 56, 52, 18);
    txtLineCount = box(grpLookFor, "txtLineCount", 60, 54, 40);
    txtLineCount->setText("1");
    udLineCount = arrows(txtLineCount, "udLineCount", 1, 32767);
    lblLineCount = label(grpLookFor, "lines of response", 122, 54);
    lblLineCount->setObjectName("lblLineCount");

    pnlHttp = new QWidget(p);
    pnlHttp->setObjectName("pnlHttp");
    pnlHttp->setGeometry(0, 80, kPanelW, 96);
    chkHRedirect = check(pnlHttp, "chkHRedirect", "Follow redirects", 0, 4, 200);
    chkHRegex = check(pnlHttp, "chkHRegex", "Use regular expressions", 0, 28, 200);
    chkHOnlyhead = check(pnlHttp, "chkHOnlyhead", "Look in headers only", 0, 52, 200);
}

void TfrmTest::build_ping() {
    pnlPing = panel(this, "pnlPing");
    QWidget* p = pnlPing;
    label(p, "Host", 0, 0);
    txtPingHost = box(p, "txtPingHost", 90, 0, 200);
    label(p, "Ping host", 0, 28);
    txtPingCnt = box(p, "txtPingCnt", 90, 28, 48);
    arrows(txtPingCnt, "udPingCnt", 1, 256);
    label(p, "times", 160, 28);
    label(p, "Require at least", 0, 56);
    txtPingSuccessCnt = box(p, "txtPingSuccessCnt", 90, 56, 48);
    arrows(txtPingSuccessCnt, "udPingSuccessCnt", 1, 32767);
    label(p, "responses", 160, 56);
    label(p, "Timeout", 0, 84);
    txtPingTimeout = box(p, "txtPingTimeout", 90, 84, 48);
    arrows(txtPingTimeout, "udPingTimeout", 1, 32767);
    label(p, "seconds", 160, 84);
    label(p, "Fail if average ping time is greater than", 0, 112);
    txtPingMaxtime = box(p, "txtPingMaxtime", 236, 112, 56);
    arrows(txtPingMaxtime, "udPingMaxtime", 10, 10000);
    label(p, "ms", 314, 112);
}

void TfrmTest::build_email() {
    pnlEmailLoop = panel(this, "pnlEmailLoop");
    QWidget* p = pnlEmailLoop;
    label(p, "E-mail To", 0, 0);
    txtEmailTo = box(p, "txtEmailTo", 90, 0, 336);
    label(p, "E-mail From", 0, 26);
    txtEmailFrom = box(p, "txtEmailFrom", 90, 26, 336);
    label(p, "SMTP Host", 0, 52);
    txtSmtpHost = box(p, "txtSmtpHost", 90, 52, 220);
    label(p, "Port", 320, 52);
    txtSmtpPort = box(p, "txtSmtpPort", 356, 52, 70);
    label(p, "POP Host", 0, 78);
    txtPopHost = box(p, "txtPopHost", 90, 78, 220);
    label(p, "Port", 320, 78);
    txtPopPort = box(p, "txtPopPort", 356, 78, 70);
    label(p, "POP Username", 0, 104);
    txtPopUser = box(p, "txtPopUser", 90, 104, 130);
    label(p, "POP Password", 228, 104);
    txtPopPass = box(p, "txtPopPass", 316, 104, 110);
    txtPopPass->setEchoMode(QLineEdit::Password);
    label(p, "Retry POP", 0, 130);
    txtPopRetryCount = box(p, "txtPopRetryCount", 90, 130, 40);
    label(p, "times with", 136, 130);
    txtPopRetryInterval = box(p, "txtPopRetryInterval", 200, 130, 40);
    label(p, "second delay", 246, 130);
    chkDeletePrior = check(p, "chkDeletePrior", "Delete messages from previous tests if found", 0, 156, 400);
}

void TfrmTest::build_disk() {
    pnlDiskspace = panel(this, "pnlDiskspace");
    QWidget* p = pnlDiskspace;
    label(p, "Drive", 0, 0);
    cbofDisk = new QComboBox(p);
    cbofDisk->setObjectName("cbofDisk");
    cbofDisk->setGeometry(90, 0, 200, 22);
    label(p, "Minimum space", 0, 30);
    txtDiskMin = box(p, "txtDiskMin", 90, 30, 80);
    arrows(txtDiskMin, "udDiskMin", 0, 2147483647);
}
