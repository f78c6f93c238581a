// TfrmTest's controls in Qt layouts at the dialog's font, in a client area
// at least 442 by 431: the description, the parameter panels (they share
// one place and only the test's kind's panel is shown), the interval row,
// the certificate's checks, then the actions beside the buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "ui/window/frm_action_properties.h"
#include "ui/window/frm_depends.h"
#include "ui/window/frm_test.h"
#include "ui/window/frm_test_widgets.h"
#include "ui/window/up_down.h"

using namespace frm_test_widgets;

namespace {

// The actions' settings with the guide that hides them until an action is
// chosen: the guide covers the whole panel whatever size the layout gives it.
class covered_panel : public QWidget {
public:
    using QWidget::QWidget;
    // Null until build_actions sets it, so resizeEvent has to allow for a panel without a cover.
    // The covering widget is a child of the panel but stays out of its layout.
    QWidget* cover = nullptr;

protected:
    // The grid layout sizes the settings controls but knows nothing of the cover, so each resize
    // copies the panel's own rectangle to it. A hidden cover is resized as well.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (cover) cover->setGeometry(rect());
    }
};

// design_w is in plain pixels and acts as a floor, not a fixed width: with 88, a caption whose
// size hint is 104 gets 104, and a short one such as OK with a hint of 75 stays at 88. The parent
// owns the button.
QPushButton* button(QWidget* parent, const char* name, const char* text, int design_w) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // The designed width, or the caption's where the font needs more.
    b->setMinimumWidth(std::max(design_w, b->sizeHint().width()));
    return b;
}

}  // namespace

// The order of the calls matters. build_common comes first because it creates panel_area_ and
// actions_row_, which the later builders put their widgets into. build_tab_order comes last
// because it copies the control pointers, which have to be set by then.
TfrmTest::TfrmTest(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmTest");
    setWindowTitle("Add/Modify Test");
    setModal(true);
    build_common();
    build_raw();
    build_ping();
    build_email();
    build_disk();
    build_script();
    build_actions();
    build_tab_order();
    // The small dialogs this one opens, created once and reused; the action
    // kinds bring to front, sound, e-mail and command in that order.
    properties_[1] = new TfrmSoundProperties(this);
    // The index is the action's number, the same number as its row in clstActions. Slot 0 keeps
    // its null, since bring to front has nothing to set. The dialogs are children of this one, so
    // Qt deletes them with it.
    properties_[2] = new TfrmEmailProperties(this);
    properties_[3] = new TfrmExecuteCommand(this);
    frmDepends_ = new TfrmDepends(this);
}

// Takes any number, including the -1 that current_action gives when no action is chosen: -1 and 4
// both return null, as does 0. Callers use null to mean that there is nothing to configure;
// show_action then greys the Properties button, and btnActionPropertiesClick does nothing.
action_properties* TfrmTest::properties_dialog(int action) const {
    return action >= 0 && action < 4 ? properties_[action] : nullptr;
}

void TfrmTest::build_tab_order() {
    // The controls in the order the eye reads them: the description, the
    // kind's panel (only one shows; hidden ones are passed over), the
    // interval and certificate rows, the actions, then the buttons beside
    // them. Qt would otherwise follow the order of creation, which puts the
    // buttons before the panels.
    QWidget* const order[] = {
        txtDescription,
        txtHost, cboPort, txtQuery, txtSuccess, txtClose, chkRegexp, chkNoWelcome,
        radOnlyWelcome, radHeadOnly, radEntireResponse, radLineCount, txtLineCount,
        chkHRedirect, chkHRegex, chkHOnlyhead,
        txtPingHost, txtPingCnt, txtPingSuccessCnt, txtPingTimeout, txtPingMaxtime,
        txtEmailTo, txtEmailFrom, txtSmtpHost, txtSmtpPort, txtPopHost, txtPopPort, txtPopUser, txtPopPass,
        txtPopRetryCount, txtPopRetryInterval, chkDeletePrior,
        cbofDisk, txtDiskMin,
        txtScriptHost, txtScriptPort, txtScript, btnCheckScript,
        txtRepeat, cboRepeat, chkEnabled, chkSSL, chkSSLInsecure, txtCertDays,
        clstActions, txtFailures, cbRepeat, txtFailRepeat, cbOnSuccess, btnActionProperties,
        btnDepends, btnOkay, btnCancel,
    };
    // Each call places the second widget right after the first, so the pairs have to run from
    // front to back: i = 1 puts txtHost after txtDescription, then i = 2 puts cboPort after
    // txtHost. A new control needs an entry in the list at its place on the screen.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}


// Builds the rows that every kind of test shares, from top to bottom, and leaves two places for
// the other builders: panel_area_ for the kinds' panels and the left end of actions_row_ for the
// actions group.
void TfrmTest::build_common() {
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(8, 6, 8, 8);
    top->setSpacing(6);

    top->addWidget(label(this, "Description"));
    txtDescription = box(this, "txtDescription");
    top->addWidget(txtDescription);

    // The kinds' panels, one on top of the other; edit shows one of them.
    panel_area_ = new QGridLayout;
    panel_area_->setContentsMargins(0, 2, 0, 2);
    // The stretch of 1 gives spare height to the panels; the rows below are added without one and
    // keep their natural height when the dialog grows.
    top->addLayout(panel_area_, 1);

    auto* interval = new QHBoxLayout;
    interval->setSpacing(6);
    interval->addWidget(label(this, "Repeat Interval"));
    txtRepeat = box(this, "txtRepeat", 48);
    txtRepeat->setText("5");
    up_down* udRepeat = arrows(txtRepeat, "udRepeat", 1, 32767);
    interval->addLayout(number_row(txtRepeat, udRepeat, nullptr, false));
    cboRepeat = new QComboBox(this);
    cboRepeat->setObjectName("cboRepeat");
    // The index of an entry picks the factor in kUnits, which btnOkayClick multiplies by the
    // number: 5 with Minutes is 5 * 60 = 300 seconds, while 30 with Seconds is raised to the
    // minimum of 60. A unit added or moved here has to change at the same place in that table.
    cboRepeat->addItems({"Seconds", "Minutes", "Hours", "Days", "Weeks"});
    interval->addWidget(cboRepeat);
    // textEdited and activated report what the user does, not values set from code, so filling the
    // controls does not count as a change. btnOkayClick relies on this: a negative interval marks
    // a test on a schedule, and it is overwritten only when this flag is set.
    connect(txtRepeat, &QLineEdit::textEdited, this, [this] { interval_touched_ = true; });
    connect(udRepeat, &up_down::stepped, this, [this] { interval_touched_ = true; });
    connect(cboRepeat, &QComboBox::activated, this, [this] { interval_touched_ = true; });
    interval->addSpacing(6);
    chkEnabled = check(this, "chkEnabled", "Enabled");
    interval->addWidget(chkEnabled);
    // Enabled for the kinds that connect (see uses_ssl_box); stored as SSL.
    chkSSL = check(this, "chkSSL", "Use SSL");
    chkSSL->setEnabled(false);
    // toggled, unlike clicked, is also sent when code changes the tick, so the certificate
    // controls follow the box while a test is being loaded. It is not sent when the state stays
    // the same, which is why those controls are disabled by hand below to match the box's unticked
    // start.
    connect(chkSSL, &QCheckBox::toggled, this, &TfrmTest::chkSSLChange);
    interval->addWidget(chkSSL);
    interval->addStretch(1);
    top->addLayout(interval);

    auto* cert = new QHBoxLayout;
    cert->setSpacing(6);
    chkSSLInsecure = check(this, "chkSSLInsecure", "Accept unverified certificate");
    cert->addWidget(chkSSLInsecure);
    cert->addSpacing(4);
    cert->addWidget(label(this, "Fail if certificate ends within"));
    txtCertDays = box(this, "txtCertDays", 40);
    // Limits typing to digits within the range, but still lets the box be emptied. store_params
    // writes CERTDAYS for a number above 0, or when the test already has that variable, so an
    // untouched 0 adds nothing to the store.
    txtCertDays->setValidator(new QIntValidator(0, 99999, txtCertDays));
    cert->addWidget(txtCertDays);
    cert->addWidget(label(this, "days"));
    cert->addStretch(1);
    chkSSLInsecure->setEnabled(false);
    txtCertDays->setEnabled(false);
    top->addLayout(cert);
    top->addSpacing(4);

    // The actions (build_actions puts them first) beside the buttons.
    actions_row_ = new QHBoxLayout;
    actions_row_->setSpacing(6);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(5);
    btnDepends = button(this, "btnDepends", "Dependencies...", 88);
    connect(btnDepends, &QPushButton::clicked, this, &TfrmTest::btnDependsClick);
    btnOkay = button(this, "btnOkay", "OK", 88);
    btnOkay->setDefault(true);
    btnOkay->setAutoDefault(true);
    btnCancel = button(this, "btnCancel", "Cancel", 88);
    // OK is the default button, so Enter in a text box presses it. Without auto default, Cancel
    // does not take that role over when it gets the focus.
    btnCancel->setAutoDefault(false);
    connect(btnOkay, &QPushButton::clicked, this, &TfrmTest::btnOkayClick);
    // Uses the overridden reject, the same path as Escape, so the dependency changes waiting in
    // the working copy are cleared whichever way the dialog is cancelled.
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTest::reject);
    buttons->addSpacing(10);
    buttons->addWidget(btnDepends);
    buttons->addStretch(1);
    buttons->addWidget(btnOkay);
    buttons->addWidget(btnCancel);
    actions_row_->addLayout(buttons);
    top->addLayout(actions_row_);
}

void TfrmTest::build_actions() {
    grpTestActions = new QGroupBox("Actions", this);
    grpTestActions->setObjectName("grpTestActions");
    // The buttons are already in the row, so index 0 puts the group to their left. Its stretch of
    // 1 lets it take the spare width while the buttons keep theirs.
    actions_row_->insertWidget(0, grpTestActions, 1);
    auto* row = new QHBoxLayout(grpTestActions);
    row->setContentsMargins(8, 4, 6, 6);
    row->setSpacing(6);

    clstActions = new QListWidget(grpTestActions);
    clstActions->setObjectName("clstActions");
    clstActions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int widest = 0;
    // The row number serves as the action number: clstActionsClick looks for a record whose action
    // equals the row, and writes the row into a new record. The list therefore has to keep the
    // order of tst_action_kinds, without sorting or leaving out a kind.
    for (const action_kind& k : tst_action_kinds()) {
        auto* item = new QListWidgetItem(k.label, clstActions);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // An item draws a check box only once it has a check state. Setting it here raises no
        // click handling, because itemChanged is connected after the loop.
        item->setCheckState(Qt::Unchecked);
        widest = std::max(widest, clstActions->fontMetrics().horizontalAdvance(item->text()));
    }
    // Every kind's name whole, beside its check box.
    const int indicator = clstActions->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, clstActions);
    // Adds the check box, both frame edges and 16 pixels of padding to the longest caption: 100 +
    // 13 + 2 * 1 + 16 = 131, while a caption of 80 gives 111 and is raised to 120. The horizontal
    // scroll bar is off, so a narrower list would cut names short.
    clstActions->setFixedWidth(std::max(120, widest + indicator + 2 * clstActions->frameWidth() + 16));
    clstActions->setMinimumHeight(98);
    row->addWidget(clstActions);
    // A click on a row only chooses the action, so false leaves its enabled state alone. If the
    // test has no record for that kind yet, clstActionsClick appends one that runs after 3
    // failures and repeats every 3.
    connect(clstActions, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { clstActionsClick(clstActions->row(item), false); });
    connect(clstActions, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // itemChanged is also sent when code sets a check state. Without the filling_ test,
        // loading a test would run the click handling for rows nobody touched, adding records and
        // moving current_.
        if (!filling_) clstActionsClick(clstActions->row(item), true);
    });

    auto* settings = new covered_panel(grpTestActions);
    settings->setObjectName("pnlActionSettings");
    row->addWidget(settings, 1);
    auto* grid = new QGridLayout(settings);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    QWidget* g = settings;
    grid->addWidget(label(g, "Run after"), 0, 0);
    txtFailures = box(g, "txtFailures", 30);
    txtFailures->setText("3");
    udFailures = arrows(txtFailures, "udFailures", 1, 32767);
    grid->addLayout(number_row(txtFailures, udFailures, label(g, "sequential failures")), 0, 1);
    cbRepeat = check(g, "cbRepeat", "Repeat every");
    grid->addWidget(cbRepeat, 1, 0, Qt::AlignLeft);
    txtFailRepeat = box(g, "txtFailRepeat", 30);
    txtFailRepeat->setText("3");
    udFailRepeat = arrows(txtFailRepeat, "udFailRepeat", 1, 32767);
    grid->addLayout(number_row(txtFailRepeat, udFailRepeat, label(g, "failures")), 1, 1);
    cbOnSuccess = check(g, "cbOnSuccess", "Notify success");
    grid->addWidget(cbOnSuccess, 2, 0, 1, 2, Qt::AlignLeft);
    btnActionProperties = button(g, "btnActionProperties", "Properties", 80);
    // Stays disabled until show_action finds an enabled action whose kind has a properties dialog.
    btnActionProperties->setEnabled(false);
    connect(btnActionProperties, &QPushButton::clicked, this, &TfrmTest::btnActionPropertiesClick);
    grid->addWidget(btnActionProperties, 3, 0, Qt::AlignLeft);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);

    // Created after the settings controls, so it lies on top of its siblings. It is not added to
    // the grid, which would give it a cell of its own; covered_panel sets its size instead.
    // show_action hides it once an action is chosen.
    pnlIdiotGuide = new QLabel("Select actions to configure from the list.", g);
    pnlIdiotGuide->setObjectName("pnlIdiotGuide");
    // Covers every settings control up to the group's edge, so no caption
    // shows beside it.
    settings->cover = pnlIdiotGuide;
    pnlIdiotGuide->setAlignment(Qt::AlignCenter);
    pnlIdiotGuide->setWordWrap(true);
    // A label normally paints no background, so the controls underneath would show through the
    // guide.
    pnlIdiotGuide->setAutoFillBackground(true);
    pnlIdiotGuide->setFrameStyle(QFrame::Panel | QFrame::Raised);

    // Typing, paste and the arrows or wheel all reach the action, so OK
    // stores the number the box shows.
    auto keep_after = [this] {
        // current_ is read when the signal arrives, so one connection serves whichever action is
        // chosen at that time. It is null before the first choice, and then there is no record to
        // write to.
        if (current_) current_->after = leading_int(txtFailures->text());
    };
    auto keep_repeat = [this] {
        if (current_) current_->repeat_every = leading_int(txtFailRepeat->text());
    };
    // show_action fills these boxes with setText, which does not send textEdited, so showing
    // another action does not write back into its record.
    connect(txtFailures, &QLineEdit::textEdited, this, keep_after);
    connect(udFailures, &up_down::stepped, this, keep_after);
    connect(txtFailRepeat, &QLineEdit::textEdited, this, keep_repeat);
    connect(udFailRepeat, &up_down::stepped, this, keep_repeat);
    // clicked is sent for the user's clicks and not for the setChecked in show_action, so
    // switching between actions leaves their repeat flags as they were.
    connect(cbRepeat, &QCheckBox::clicked, this, [this](bool on) {
        if (!current_) return;
        current_->repeat = on ? 1 : 0;
        // Puts the number box in the state show_action gives it. There the condition is on &&
        // repeat; here the tick alone is enough, because show_action disables cbRepeat for an
        // action that is not enabled and it cannot be clicked then.
        set_box_editable(txtFailRepeat, on);
        txtFailRepeat->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        udFailRepeat->setEnabled(on);
    });
    connect(cbOnSuccess, &QCheckBox::clicked, this, [this](bool on) {
        if (current_) current_->notify_success = on ? 1 : 0;
    });
}

// Serves two script kinds. store_params reads the host, port, query and success boxes for both 0
// and 5; the checks in grid row 4 belong to kind 0, and those in pnlHttp, in row 5, to kind 5.
void TfrmTest::build_raw() {
    QGridLayout* grid = nullptr;
    pnlRaw = panel(this, "pnlRaw", &grid);
    // The kinds' panels all go into cell 0, 0, so they overlap unless the others are hidden.
    panel_area_->addWidget(pnlRaw, 0, 0);
    QWidget* p = pnlRaw;
    grid->addWidget(label(p, "Host"), 0, 0);
    txtHost = box(p, "txtHost");
    grid->addWidget(txtHost, 0, 1);
    grid->addWidget(label(p, "Port"), 0, 2);
    cboPort = new QComboBox(p);
    cboPort->setObjectName("cboPort");
    // Editable, so that a port number or any other service name can be typed. cboPortChange first
    // tries the text as a number and, when that gives 0, looks the name up in the system's tcp
    // services: HTTP is searched as http, normally port 80.
    cboPort->setEditable(true);
    cboPort->addItems({"FTP", "HTTP", "HTTPS", "NNTP", "POP3", "SMTP", "TELNET"});
    // service_port also cuts the name at 99 characters, so what the box accepts is looked up
    // whole.
    cboPort->lineEdit()->setMaxLength(99);
    cboPort->setMinimumWidth(scaled_width(cboPort, 100));
    grid->addWidget(cboPort, 0, 3);
    // Connected after addItems, because the first item added to an empty combo box becomes its
    // current text. Filling the list thus causes no service lookup, and selected_port_ stays 0
    // until the text changes later.
    connect(cboPort, &QComboBox::currentTextChanged, this, &TfrmTest::cboPortChange);
    lblQueryString = label(p, "Query String");
    lblQueryString->setObjectName("lblQueryString");
    grid->addWidget(lblQueryString, 1, 0);
    txtQuery = box(p, "txtQuery");
    grid->addWidget(txtQuery, 1, 1, 1, 3);
    grid->addWidget(label(p, "Success String"), 2, 0);
    txtSuccess = box(p, "txtSuccess");
    grid->addWidget(txtSuccess, 2, 1, 1, 3);
    lblClose = label(p, "Send To Close");
    grid->addWidget(lblClose, 3, 0);
    txtClose = box(p, "txtClose");
    grid->addWidget(txtClose, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    auto* checks = new QVBoxLayout;
    checks->setSpacing(4);
    chkRegexp = check(p, "chkRegexp", "Regular Exprssion");
    chkNoWelcome = check(p, "chkNoWelcome", "No welcome message");
    // Without a welcome message there is nothing to search in it, so the handler disables that
    // choice and, if it was selected, moves the selection to the first lines of the response.
    // Unticking enables the choice again but does not select it.
    connect(chkNoWelcome, &QCheckBox::clicked, this, &TfrmTest::chkNoWelcomeClick);
    checks->addSpacing(4);
    checks->addWidget(chkRegexp, 0, Qt::AlignLeft);
    checks->addWidget(chkNoWelcome, 0, Qt::AlignLeft);
    checks->addStretch(1);

    grpLookFor = new QGroupBox("Look for success string in", p);
    grpLookFor->setObjectName("grpLookFor");
    auto* look = new QGridLayout(grpLookFor);
    look->setContentsMargins(8, 2, 6, 4);
    look->setHorizontalSpacing(6);
    look->setVerticalSpacing(2);
    // The four choices are stored as three variables: ONLYWELCOME, HEADONLY and LINECOUNT. First
    // with 5 in the box gives 0, 0 and 5; Headers gives 0, 1 and 0; Entire response has no
    // variable of its own and is stored as 0, 0 and 0.
    radOnlyWelcome = new QRadioButton("Welcome message", grpLookFor);
    radOnlyWelcome->setObjectName("radOnlyWelcome");
    look->addWidget(radOnlyWelcome, 0, 0, Qt::AlignLeft);
    radHeadOnly = new QRadioButton("Headers", grpLookFor);
    radHeadOnly->setObjectName("radHeadOnly");
    look->addWidget(radHeadOnly, 0, 1, Qt::AlignLeft);
    radEntireResponse = new QRadioButton("Entire response", grpLookFor);
    radEntireResponse->setObjectName("radEntireResponse");
    look->addWidget(radEntireResponse, 1, 0, Qt::AlignLeft);
    // Radio buttons exclude each other when they have the same parent, so this one needs
    // grpLookFor as its parent even though it sits in the row of the number box.
    radLineCount = new QRadioButton("First", grpLookFor);
    radLineCount->setObjectName("radLineCount");
    txtLineCount = box(grpLookFor, "txtLineCount", 40);
    txtLineCount->setText("1");
    udLineCount = arrows(txtLineCount, "udLineCount", 1, 32767);
    lblLineCount = label(grpLookFor, "lines of response");
    lblLineCount->setObjectName("lblLineCount");
    auto* first = number_row(txtLineCount, udLineCount, lblLineCount);
    // Both insertions use index 0, so the later one ends up in front: the radio button, then 4
    // pixels, then the number box.
    first->insertSpacing(0, 4);
    first->insertWidget(0, radLineCount);
    look->addLayout(first, 2, 0, 1, 2);
    look->setColumnStretch(1, 1);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(10);
    lower->addLayout(checks);
    lower->addWidget(grpLookFor, 1);
    grid->addLayout(lower, 4, 0, 1, 4);

    // The HTTP kinds' checks, in place of the raw kind's lower row.
    pnlHttp = new QWidget(p);
    pnlHttp->setObjectName("pnlHttp");
    auto* http = new QVBoxLayout(pnlHttp);
    http->setContentsMargins(0, 4, 0, 0);
    http->setSpacing(4);
    chkHRedirect = check(pnlHttp, "chkHRedirect", "Follow redirects");
    chkHRegex = check(pnlHttp, "chkHRegex", "Use regular expressions");
    chkHOnlyhead = check(pnlHttp, "chkHOnlyhead", "Look in headers only");
    for (QWidget* w : {chkHRedirect, chkHRegex, chkHOnlyhead}) http->addWidget(w, 0, Qt::AlignLeft);
    // Has a grid row of its own below the raw kind's checks. A hidden widget takes no room in the
    // layout, so whichever row is shown follows directly under the text boxes.
    grid->addWidget(pnlHttp, 5, 0, 1, 4);
    grid->setRowStretch(6, 1);
}

void TfrmTest::build_ping() {
    QGridLayout* grid = nullptr;
    pnlPing = panel(this, "pnlPing", &grid);
    panel_area_->addWidget(pnlPing, 0, 0);
    QWidget* p = pnlPing;
    grid->addWidget(label(p, "Host"), 0, 0);
    txtPingHost = box(p, "txtPingHost");
    grid->addWidget(txtPingHost, 0, 1);
    struct number {
        const char* caption;
        QLineEdit** box;
        const char* name;
        const char* arrows;
        int min, max;
        const char* unit;
    };
    // Holds the addresses of the member pointers, since the boxes do not exist yet; the loop
    // creates each box and stores it through that address before passing it to arrows and
    // number_row.
    const number rows[] = {
        {"Ping host", &txtPingCnt, "txtPingCnt", "udPingCnt", 1, 256, "times"},
        {"Require at least", &txtPingSuccessCnt, "txtPingSuccessCnt", "udPingSuccessCnt", 1, 32767, "responses"},
        {"Timeout", &txtPingTimeout, "txtPingTimeout", "udPingTimeout", 1, 32767, "seconds"},
    };
    int r = 1;
    for (const number& n : rows) {
        grid->addWidget(label(p, n.caption), r, 0);
        *n.box = box(p, n.name, 48);
        grid->addLayout(number_row(*n.box, arrows(*n.box, n.arrows, n.min, n.max), label(p, n.unit)), r, 1);
        ++r;
    }
    auto* average = new QHBoxLayout;
    average->setSpacing(6);
    average->addWidget(label(p, "Fail if average ping time is greater than"));
    txtPingMaxtime = box(p, "txtPingMaxtime", 56);
    average->addLayout(number_row(txtPingMaxtime, arrows(txtPingMaxtime, "udPingMaxtime", 10, 10000), label(p, "ms")));
    // After the three table rows r is 4, so the average goes into row 4 and the stretch into row
    // 5. Both move down by themselves when the table gets another entry.
    grid->addLayout(average, r, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(r + 1, 1);
}

void TfrmTest::build_email() {
    QGridLayout* grid = nullptr;
    pnlEmailLoop = panel(this, "pnlEmailLoop", &grid);
    panel_area_->addWidget(pnlEmailLoop, 0, 0);
    QWidget* p = pnlEmailLoop;
    grid->addWidget(label(p, "E-mail To"), 0, 0);
    txtEmailTo = box(p, "txtEmailTo");
    grid->addWidget(txtEmailTo, 0, 1, 1, 3);
    grid->addWidget(label(p, "E-mail From"), 1, 0);
    txtEmailFrom = box(p, "txtEmailFrom");
    grid->addWidget(txtEmailFrom, 1, 1, 1, 3);
    grid->addWidget(label(p, "SMTP Host"), 2, 0);
    txtSmtpHost = box(p, "txtSmtpHost");
    grid->addWidget(txtSmtpHost, 2, 1);
    grid->addWidget(label(p, "Port"), 2, 2);
    // A plain text box, unlike cboPort: store_params saves its text as typed in SMTPPORT, without
    // looking up a service name. The POP port is handled the same way.
    txtSmtpPort = box(p, "txtSmtpPort");
    grid->addWidget(txtSmtpPort, 2, 3);
    grid->addWidget(label(p, "POP Host"), 3, 0);
    txtPopHost = box(p, "txtPopHost");
    grid->addWidget(txtPopHost, 3, 1);
    grid->addWidget(label(p, "Port"), 3, 2);
    txtPopPort = box(p, "txtPopPort");
    grid->addWidget(txtPopPort, 3, 3);
    grid->addWidget(label(p, "POP Username"), 4, 0);
    txtPopUser = box(p, "txtPopUser");
    grid->addWidget(txtPopUser, 4, 1);
    grid->addWidget(label(p, "POP Password"), 4, 2);
    txtPopPass = box(p, "txtPopPass");
    // Changes only what is drawn; text() still returns the characters typed, which store_params
    // puts into POPPASS.
    txtPopPass->setEchoMode(QLineEdit::Password);
    txtPopPass->setMinimumWidth(scaled_width(txtPopPass, 110));
    grid->addWidget(txtPopPass, 4, 3);
    grid->addWidget(label(p, "Retry POP"), 5, 0);
    auto* retry = new QHBoxLayout;
    retry->setSpacing(6);
    txtPopRetryCount = box(p, "txtPopRetryCount", 40);
    retry->addWidget(txtPopRetryCount);
    retry->addWidget(label(p, "times with"));
    txtPopRetryInterval = box(p, "txtPopRetryInterval", 40);
    retry->addWidget(txtPopRetryInterval);
    retry->addWidget(label(p, "second delay"));
    retry->addStretch(1);
    grid->addLayout(retry, 5, 1, 1, 3);
    chkDeletePrior = check(p, "chkDeletePrior", "Delete messages from previous tests if found");
    grid->addWidget(chkDeletePrior, 6, 0, 1, 4, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
}

void TfrmTest::build_disk() {
    QGridLayout* grid = nullptr;
    pnlDiskspace = panel(this, "pnlDiskspace", &grid);
    panel_area_->addWidget(pnlDiskspace, 0, 0);
    QWidget* p = pnlDiskspace;
    grid->addWidget(label(p, "Drive"), 0, 0);
    // Created empty. store_params saves the first character of the current item's data, not its
    // caption, so an item added without data would store an empty DISK.
    cbofDisk = new QComboBox(p);
    cbofDisk->setObjectName("cbofDisk");
    cbofDisk->setMinimumWidth(scaled_width(cbofDisk, 200));
    grid->addWidget(cbofDisk, 0, 1, Qt::AlignLeft);
    grid->addWidget(label(p, "Minimum space"), 1, 0);
    txtDiskMin = box(p, "txtDiskMin", 80);
    // The upper limit is the largest value of a 32-bit int, and 0 is allowed here, unlike in the
    // other number boxes, which start at 1 or 10.
    grid->addLayout(number_row(txtDiskMin, arrows(txtDiskMin, "udDiskMin", 0, 2147483647)), 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
}
