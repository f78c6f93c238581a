// TfrmTest ("Add/Modify Test"): edits one test through a working copy (the
// engine's test_edit): its description, the parameters of its kind, the
// repeat interval, the enabled bit and its actions. OK hands the copy back
// under the test's lock and saves the store; Cancel drops it.
#pragma once

#include <QDialog>
#include <string>

#include "engine/engine.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class up_down;
class action_properties;
class TfrmDepends;

class TfrmTest : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTest(QWidget* parent = nullptr);

    // Shows the dialog modally for the test that edit has open (pinned).
    // True when OK applied the edit, false when it was cancelled.
    bool edit(test_edit& edit);

    // OK: stores the controls into the test; the dialog stays open when a
    // run holds the test's lock for more than 5 seconds.
    void btnOkayClick();
    // The port the port box names (a number or a tcp service name).
    int selected_port() const { return selected_port_; }
    // The current action's kind, or -1 for none.
    int current_action() const { return current_ ? current_->action : -1; }

    void reject() override;

    // The properties dialog of an action kind; null for one without
    // parameters (bring to front).
    action_properties* properties_dialog(int action) const;
    TfrmDepends* depends_dialog() const { return frmDepends_; }
    void btnActionPropertiesClick();
    void btnDependsClick();
    // Check: the syntax check of the custom script; shows what it found
    // under the editor and returns true when the script loads.
    bool btnCheckScriptClick();

private:
    void build_common();
    void build_actions();
    void build_raw();
    void build_ping();
    void build_email();
    void build_disk();
    void build_script();
    // The Tab order: top to bottom, left to right, whichever panel shows.
    void build_tab_order();

    void fill_raw();
    void fill_http();
    void fill_ping();
    void fill_email();
    void fill_disk();
    void fill_script();
    // The custom script's parameters and description (frm_test_script.cpp).
    void store_script();
    void fill_interval();
    // True when the test's kind offers the "Use SSL" box.
    bool uses_ssl_box() const;
    // Enables the certificate controls while "Use SSL" is ticked.
    void chkSSLChange();
    void store_params();

    void cboPortChange(const QString& text);
    void chkNoWelcomeClick();
    void clstActionsClick(int row, bool box);
    void show_action();
    void set_box_editable(QLineEdit* box, bool editable);

    test_edit* edit_ = nullptr;
    action_rec* current_ = nullptr;
    int selected_port_ = 0;
    bool applied_ = false;
    bool filling_ = false;
    bool interval_touched_ = false;
    action_properties* properties_[4] = {};
    TfrmDepends* frmDepends_ = nullptr;
    // Where the kinds' panels go, and the row the actions share with the
    // buttons.
    QGridLayout* panel_area_ = nullptr;
    QHBoxLayout* actions_row_ = nullptr;

public:
    // Controls by their names (also for tests and screenshots).
    QLineEdit* txtDescription = nullptr;
    QLineEdit* txtRepeat = nullptr;
    QComboBox* cboRepeat = nullptr;
    QCheckBox* chkEnabled = nullptr;
    QCheckBox* chkSSL = nullptr;
    // The certificate's checks, usable while "Use SSL" is ticked.
    QCheckBox* chkSSLInsecure = nullptr;  // SSLINSECURE
    QLineEdit* txtCertDays = nullptr;     // CERTDAYS
    QPushButton* btnDepends = nullptr;
    QPushButton* btnOkay = nullptr;
    QPushButton* btnCancel = nullptr;
    QGroupBox* grpTestActions = nullptr;
    QListWidget* clstActions = nullptr;
    QLineEdit* txtFailures = nullptr;
    up_down* udFailures = nullptr;
    QCheckBox* cbRepeat = nullptr;
    QLineEdit* txtFailRepeat = nullptr;
    up_down* udFailRepeat = nullptr;
    QCheckBox* cbOnSuccess = nullptr;
    QPushButton* btnActionProperties = nullptr;
    QLabel* pnlIdiotGuide = nullptr;

    QWidget* pnlRaw = nullptr;
    QWidget* pnlHttp = nullptr;
    QLineEdit* txtHost = nullptr;
    QComboBox* cboPort = nullptr;
    QLineEdit* txtSuccess = nullptr;
    QLabel* lblQueryString = nullptr;
    QLineEdit* txtQuery = nullptr;
    QLabel* lblClose = nullptr;
    QLineEdit* txtClose = nullptr;
    QCheckBox* chkRegexp = nullptr;
    QCheckBox* chkNoWelcome = nullptr;
    QGroupBox* grpLookFor = nullptr;
    QRadioButton* radOnlyWelcome = nullptr;
    QRadioButton* radHeadOnly = nullptr;
    QRadioButton* radEntireResponse = nullptr;
    QRadioButton* radLineCount = nullptr;
    QLineEdit* txtLineCount = nullptr;
    up_down* udLineCount = nullptr;
    QLabel* lblLineCount = nullptr;
    QCheckBox* chkHRedirect = nullptr;
    QCheckBox* chkHRegex = nullptr;
    QCheckBox* chkHOnlyhead = nullptr;

    QWidget* pnlPing = nullptr;
    QLineEdit* txtPingHost = nullptr;
    QLineEdit* txtPingCnt = nullptr;
    QLineEdit* txtPingSuccessCnt = nullptr;
    QLineEdit* txtPingTimeout = nullptr;
    QLineEdit* txtPingMaxtime = nullptr;

    QWidget* pnlEmailLoop = nullptr;
    QLineEdit* txtEmailTo = nullptr;
    QLineEdit* txtEmailFrom = nullptr;
    QLineEdit* txtSmtpHost = nullptr;
    QLineEdit* txtSmtpPort = nullptr;
    QLineEdit* txtPopHost = nullptr;
    QLineEdit* txtPopPort = nullptr;
    QLineEdit* txtPopUser = nullptr;
    QLineEdit* txtPopPass = nullptr;
    QLineEdit* txtPopRetryCount = nullptr;
    QLineEdit* txtPopRetryInterval = nullptr;
    QCheckBox* chkDeletePrior = nullptr;

    QWidget* pnlDiskspace = nullptr;
    QComboBox* cbofDisk = nullptr;
    QLineEdit* txtDiskMin = nullptr;

    // A custom-script test: its host and port (HOST, PORT for the script's
    // CONNECT), the script itself (SCRIPT) and the check's result.
    QWidget* pnlScript = nullptr;
    QLineEdit* txtScriptHost = nullptr;
    QLineEdit* txtScriptPort = nullptr;
    QPlainTextEdit* txtScript = nullptr;
    QPushButton* btnCheckScript = nullptr;
    QLabel* lblScriptCheck = nullptr;
};
