// TfrmConfigure ("Configure"): the program-wide settings on three tabs.
// Every opening reloads the controls from the settings; OK writes them back,
// applies the daily disable window and the report schedule at once, asks the
// main window to redraw its rows and status bar, and saves trevalo.ini.
// Cancel, Escape and the close box change nothing. Nothing is validated:
// texts are stored as typed.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class up_down;

class TfrmConfigure : public QDialog {
    Q_OBJECT
public:
    // applied: called on OK once the settings are set, before they are
    // saved (the main window repaints its key and refreshes every row).
    explicit TfrmConfigure(std::function<void()> applied, QWidget* parent = nullptr);

    // Loads every control from the settings and shows the dialog modally.
    int open_modal();
    void btnOKClick();
    // Rebuilds the day list for the chosen report interval, selecting the
    // stored day (or the first one when it is out of range).
    void cboReportAtChange();
    // Follows "Disable tests between": the time boxes editable or not.
    void ckActiveTimesClick();

    QTabWidget* tabs = nullptr;
    // General
    QCheckBox* ckActiveTimes = nullptr;
    QLineEdit* mtxtDisableFrom = nullptr;
    up_down* udDisableFrom = nullptr;
    QLineEdit* mtxtDisableTo = nullptr;
    up_down* udDisableTo = nullptr;
    QLineEdit* txtMaxTests = nullptr;
    up_down* udMaxTests = nullptr;
    QCheckBox* chkDelayStart = nullptr;
    QLineEdit* txtTimeout = nullptr;
    up_down* udTimeout = nullptr;
    QCheckBox* chkReqPassDepends = nullptr;
    QLineEdit* txtGWDepend = nullptr;
    // Reports
    QLineEdit* txtServer = nullptr;
    QLineEdit* txtBackupServer = nullptr;
    QLineEdit* txtEmail = nullptr;
    QLineEdit* txtFrom = nullptr;
    QLineEdit* mtxtReportAt = nullptr;
    up_down* UpDown1 = nullptr;
    QComboBox* cboReportAt = nullptr;
    QComboBox* cboReportAtSpec = nullptr;
    QRadioButton* radWholePeriod = nullptr;
    QRadioButton* radDaysUpto = nullptr;
    QLineEdit* mtxtDays = nullptr;
    up_down* udReportDays = nullptr;
    QLineEdit* txtKeepStats = nullptr;
    QLineEdit* txtReportTemplate = nullptr;
    QLineEdit* txtReportOutFile = nullptr;
    // Display
    QLineEdit* txtDateFormat = nullptr;
    QCheckBox* chkAutoSort = nullptr;
    QCheckBox* chkColourFailure = nullptr;
    QCheckBox* chkHighlightPeriod = nullptr;
    QLineEdit* txtHighlightPeriod = nullptr;
    up_down* udHighlightPeriod = nullptr;

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    QWidget* build_general();
    QWidget* build_reports();
    QWidget* build_display();
    void load();

    std::function<void()> applied_;
};
