// TfrmConfigure: the three tabs at their design places in a 305 by 320
// client area, opening from the settings and OK back into them.
#include "ui/window/frm_configure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <algorithm>

#include "settings/settings.h"
#include "ui/window/up_down.h"

namespace {

constexpr int kBoxH = 21;

QLabel* label(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->move(x, y + 3);
    l->adjustSize();
    return l;
}

QLineEdit* box(QWidget* parent, const char* name, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, w, kBoxH);
    return e;
}

// A time box: two digits, a colon, two digits.
QLineEdit* time_box(QWidget* parent, const char* name, int x, int y) {
    QLineEdit* e = box(parent, name, x, y, 44);
    e->setInputMask("##:##");
    e->setText("00:00");
    return e;
}

// w 0: as wide as its caption.
QCheckBox* check(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    c->move(x, y);
    c->adjustSize();
    if (w) c->resize(w, c->height());
    return c;
}

// Where the next control of a row goes.
int right_of(const QWidget* w) { return w->geometry().right() + 6; }

up_down* arrows(QLineEdit* buddy, const char* name, int min, int max) {
    auto* u = new up_down(buddy, min, max, buddy->parentWidget());
    u->setObjectName(name);
    return u;
}

up_down* time_arrows(QLineEdit* buddy, const char* name) {
    auto* u = new up_down(buddy, [buddy](int delta) { step_time_box(buddy, delta); }, buddy->parentWidget());
    u->setObjectName(name);
    return u;
}

QString qs(const std::string& s) { return QString::fromLocal8Bit(s); }
std::string text_of(const QLineEdit* box) { return box->text().toLocal8Bit().toStdString(); }
int number_of(const QLineEdit* box) { return lib_read_int(text_of(box)); }

// "HHMM" as the box shows it: the first two characters, a colon, the rest.
QString shown_time(const std::string& hhmm) {
    QString t = qs(hhmm);
    return t.left(2) + ":" + t.mid(2, 2);
}
// The box's first, second, fourth and fifth characters.
std::string stored_time(const QLineEdit* box) {
    QString t = box->text();
    return (t.mid(0, 2) + t.mid(3, 2)).toLocal8Bit().toStdString();
}

void set_bit(const char* key, const QCheckBox* box) { cfg_set(key, box->isChecked() ? "1" : "0"); }
void set_text(const char* key, const QLineEdit* box) { cfg_set(key, text_of(box).c_str()); }
void set_number(const char* key, int v) { cfg_set(key, std::to_string(v).c_str()); }

}  // namespace

TfrmConfigure::TfrmConfigure(std::function<void()> applied, QWidget* parent)
    : QDialog(parent), applied_(std::move(applied)) {
    setObjectName("TfrmConfigure");
    setWindowTitle("Configure");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setModal(true);

    tabs = new QTabWidget(this);
    tabs->setObjectName("pgConfigure");
    QWidget* pages[] = {build_general(), build_reports(), build_display()};
    tabs->addTab(pages[0], "&General");
    tabs->addTab(pages[1], "&Reports");
    tabs->addTab(pages[2], "&Display");
    // The design size, or wider where this system's font needs more room
    // for a caption than the design font did.
    int widest = 0;
    for (QWidget* page : pages) widest = std::max(widest, page->childrenRect().right() + 8);
    const int width = std::max(305, widest + 16);
    setFixedSize(width, 320);
    tabs->setGeometry(4, 4, width - 8, 276);

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(width - 161, 288, 75, 25);
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(width - 79, 288, 75, 25);
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &TfrmConfigure::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfigure::reject);
}

QWidget* TfrmConfigure::build_general() {
    auto* p = new QWidget(this);
    p->setObjectName("tabGeneral");
    ckActiveTimes = check(p, "ckActiveTimes", "Disable tests between", 8, 10, 0);
    mtxtDisableFrom = time_box(p, "mtxtDisableFrom", 24, 34);
    udDisableFrom = time_arrows(mtxtDisableFrom, "udDisableFrom");
    QLabel* and_label = label(p, "and", right_of(udDisableFrom), 34);
    mtxtDisableTo = time_box(p, "mtxtDisableTo", right_of(and_label), 34);
    udDisableTo = time_arrows(mtxtDisableTo, "udDisableTo");
    connect(ckActiveTimes, &QCheckBox::clicked, this, &TfrmConfigure::ckActiveTimesClick);

    QLabel* max_label = label(p, "Maximum number of tests to run in parallel", 8, 70);
    txtMaxTests = box(p, "txtMaxTests", right_of(max_label), 70, 36);
    txtMaxTests->setText("1");
    udMaxTests = arrows(txtMaxTests, "udMaxTests", 1, 32767);

    chkDelayStart = check(p, "chkDelayStart", "Delay initial tests", 8, 100, 0);
    chkDelayStart->setToolTip(
        "Recommended on systems running a large number of tests. When off, all tests are run immediately when "
        "Trevalo starts.");

    QLabel* timeout_label = label(p, "Timeout socket read operations after", 8, 130);
    txtTimeout = box(p, "txtTimeout", right_of(timeout_label), 130, 36);
    txtTimeout->setText("1");
    udTimeout = arrows(txtTimeout, "udTimeout", 1, 600);
    label(p, "seconds", right_of(udTimeout), 130);

    chkReqPassDepends = check(p, "chkReqPassDepends", "Require tests pass before running dependent tests", 8, 160, 0);
    QLabel* gw_label = label(p, "Gateway test host", 8, 192);
    txtGWDepend = box(p, "txtGWDepend", right_of(gw_label), 192, 170);
    return p;
}

QWidget* TfrmConfigure::build_reports() {
    auto* p = new QWidget(this);
    p->setObjectName("tabReports");
    // One column of captions, the boxes after the widest of them.
    const char* captions[] = {"SMTP gateway", "Report to address", "Default from address", "Report at",
                              "Day", "Reporting period", "Store reporting data"};
    int column = 0;
    for (const char* c : captions) column = std::max(column, p->fontMetrics().horizontalAdvance(c));
    const int x = 8 + column + 8, w = 170;
    label(p, "SMTP gateway", 8, 8);
    txtServer = box(p, "txtServer", x, 8, w);
    QLabel* backup = label(p, "SMTP backup", 8, 34);
    txtBackupServer = box(p, "txtBackupServer", x, 34, w);
    backup->hide();
    txtBackupServer->hide();
    label(p, "Report to address", 8, 34);
    txtEmail = box(p, "txtEmail", x, 34, w);
    label(p, "Default from address", 8, 60);
    txtFrom = box(p, "txtFrom", x, 60, w);

    label(p, "Report at", 8, 90);
    mtxtReportAt = time_box(p, "mtxtReportAt", x, 90);
    UpDown1 = time_arrows(mtxtReportAt, "UpDown1");
    cboReportAt = new QComboBox(p);
    cboReportAt->setObjectName("cboReportAt");
    cboReportAt->addItems({"Daily", "Weekly", "Monthly"});
    cboReportAt->setGeometry(right_of(UpDown1), 90, x + w - right_of(UpDown1), 22);
    connect(cboReportAt, &QComboBox::activated, this, &TfrmConfigure::cboReportAtChange);
    label(p, "Day", 8, 118);
    cboReportAtSpec = new QComboBox(p);
    cboReportAtSpec->setObjectName("cboReportAtSpec");
    cboReportAtSpec->setGeometry(x, 118, w, 22);

    label(p, "Reporting period", 8, 150);
    radWholePeriod = new QRadioButton("From last report", p);
    radWholePeriod->setObjectName("radWholePeriod");
    radWholePeriod->move(x, 150);
    radWholePeriod->adjustSize();
    radWholePeriod->setChecked(true);
    radDaysUpto = new QRadioButton("Up to", p);
    radDaysUpto->setObjectName("radDaysUpto");
    radDaysUpto->move(x, 174);
    radDaysUpto->adjustSize();
    mtxtDays = box(p, "mtxtDays", right_of(radDaysUpto), 174, 36);
    mtxtDays->setText("0");
    udReportDays = arrows(mtxtDays, "udReportDays", 0, 32767);
    label(p, "days", right_of(udReportDays), 174);

    label(p, "Store reporting data", 8, 206);
    txtKeepStats = box(p, "txtKeepStats", x, 206, 40);
    label(p, "days", right_of(txtKeepStats), 206);

    QLabel* tpl = label(p, "Template", 8, 232);
    txtReportTemplate = box(p, "txtReportTemplate", x, 232, w);
    QLabel* out = label(p, "Output file", 8, 232);
    txtReportOutFile = box(p, "txtReportOutFile", x, 232, w);
    for (QWidget* wdg : std::initializer_list<QWidget*>{tpl, txtReportTemplate, out, txtReportOutFile}) wdg->hide();
    return p;
}

QWidget* TfrmConfigure::build_display() {
    auto* p = new QWidget(this);
    p->setObjectName("tabDisplay");
    QLabel* format = label(p, "Date Format", 8, 10);
    txtDateFormat = box(p, "txtDateFormat", right_of(format), 10, 180);
    chkAutoSort = check(p, "chkAutoSort", "Auto Sort", 8, 42, 0);
    chkColourFailure = check(p, "chkColourFailure", "Use colour coding to indicate failure", 8, 68, 0);
    chkHighlightPeriod = check(p, "chkHighlightPeriod", "Highlight tests with failures in the last", 8, 94, 0);
    txtHighlightPeriod = box(p, "txtHighlightPeriod", 24, 118, 40);
    udHighlightPeriod = arrows(txtHighlightPeriod, "udHighlightPeriod", 0, 32767);
    label(p, "hours", right_of(udHighlightPeriod), 118);
    return p;
}

void TfrmConfigure::ckActiveTimesClick() {
    const bool on = ckActiveTimes->isChecked();
    for (QLineEdit* b : {mtxtDisableFrom, mtxtDisableTo}) {
        b->setReadOnly(!on);
        b->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        QPalette pal = b->palette();
        pal.setColor(QPalette::Base, palette().color(on ? QPalette::Base : QPalette::Window));
        b->setPalette(pal);
    }
    udDisableFrom->setEnabled(on);
    udDisableTo->setEnabled(on);
}

void TfrmConfigure::cboReportAtChange() {
    cboReportAtSpec->clear();
    const int interval = cboReportAt->currentIndex();
    if (interval == 0) {
        cboReportAtSpec->setEnabled(false);
        return;
    }
    if (interval == 1) {
        cboReportAtSpec->addItems({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
    } else {
        for (int day = 1; day <= 28; ++day) {
            const int last = day % 10;
            const char* suffix = (day >= 11 && day <= 19) ? "th"
                                 : last == 1                ? "st"
                                 : last == 2                ? "nd"
                                 : last == 3                ? "rd"
                                                            : "th";
            cboReportAtSpec->addItem(QString::asprintf("%d%s", day, suffix));
        }
        cboReportAtSpec->addItems({"29th 2-29/29", "30th 2-28/29", "31st 2-28/29,4/6/9/11-30"});
    }
    cboReportAtSpec->setEnabled(true);
    const int day = cfg_get_int("REPORTATDAY");
    cboReportAtSpec->setCurrentIndex(day >= 0 && day < cboReportAtSpec->count() ? day : 0);
}

void TfrmConfigure::load() {
    tabs->setCurrentIndex(0);
    ckActiveTimes->setChecked(cfg_get_int("DISABLEBYTIME") != 0);
    ckActiveTimesClick();
    mtxtDisableFrom->setText(shown_time(cfg_get("DISABLEALLFROM")));
    mtxtDisableTo->setText(shown_time(cfg_get("DISABLEALLTO")));
    txtMaxTests->setText(qs(cfg_get("MAXTESTS")));
    chkDelayStart->setChecked(cfg_get_int("DELAYSTART") != 0);
    txtTimeout->setText(QString::number(cfg_get_int("TIMEOUT")));
    chkReqPassDepends->setChecked(cfg_get_int("REQPASSDEPENDS") != 0);
    txtGWDepend->setText(qs(cfg_get("GWDEPENDHOST")));

    txtServer->setText(qs(cfg_get("SERVER")));
    txtBackupServer->setText(qs(cfg_get("BACKUPSERVER")));
    txtEmail->setText(qs(cfg_get("EMAIL")));
    txtFrom->setText(qs(cfg_get("FROM")));
    const int interval = cfg_get_int("REPORTINTERVAL");
    cboReportAt->setCurrentIndex(interval >= 0 && interval < cboReportAt->count() ? interval : -1);
    mtxtReportAt->setText(shown_time(cfg_get("REPORTTIME")));
    cboReportAtChange();
    txtKeepStats->setText(qs(cfg_get("KEEPSTATS")));
    txtReportTemplate->setText(qs(cfg_get("REPORTTEMPLATE")));
    txtReportOutFile->setText(qs(cfg_get("REPORTOUTFILE")));
    const int period = cfg_get_int("REPORTPERIOD");
    if (period != 0) {
        radDaysUpto->setChecked(true);
        mtxtDays->setText(QString::number(period));
    } else {
        radWholePeriod->setChecked(true);
        mtxtDays->setText("7");
    }

    txtDateFormat->setText(qs(cfg_get("DATEFORMAT")));
    chkAutoSort->setChecked(cfg_get_int("AUTOSORT") != 0);
    chkColourFailure->setChecked(cfg_get_int("COLOURFAILURE") != 0);
    const bool highlight = cfg_get_int("HIGHLIGHTPERIOD") != 0;
    chkHighlightPeriod->setChecked(highlight);
    txtHighlightPeriod->setText(highlight ? qs(cfg_get("HIGHLIGHTPERIOD")) : QString("24"));
}

int TfrmConfigure::open_modal() {
    load();
    return exec();
}

void TfrmConfigure::btnOKClick() {
    set_bit("DISABLEBYTIME", ckActiveTimes);
    cfg_set("DISABLEALLFROM", stored_time(mtxtDisableFrom).c_str());
    cfg_set("DISABLEALLTO", stored_time(mtxtDisableTo).c_str());
    set_text("MAXTESTS", txtMaxTests);
    set_bit("DELAYSTART", chkDelayStart);
    set_number("TIMEOUT", number_of(txtTimeout));
    set_bit("REQPASSDEPENDS", chkReqPassDepends);
    set_text("GWDEPENDHOST", txtGWDepend);

    set_text("SERVER", txtServer);
    set_text("EMAIL", txtEmail);
    set_text("FROM", txtFrom);
    set_number("REPORTINTERVAL", cboReportAt->currentIndex());
    cfg_set("REPORTTIME", stored_time(mtxtReportAt).c_str());
    set_number("REPORTATDAY", cboReportAtSpec->currentIndex());
    if (radDaysUpto->isChecked()) set_text("REPORTPERIOD", mtxtDays);
    else cfg_set("REPORTPERIOD", "0");
    set_text("KEEPSTATS", txtKeepStats);
    // The hidden fields go back as they came: a key that was not set stays
    // unset, so the file gains no line the user never saw.
    for (auto [key, field] : {std::pair{"BACKUPSERVER", txtBackupServer}, std::pair{"REPORTTEMPLATE", txtReportTemplate},
                              std::pair{"REPORTOUTFILE", txtReportOutFile}})
        if (cfg_is_set(key) || !field->text().isEmpty()) set_text(key, field);
    set_text("DATEFORMAT", txtDateFormat);
    set_bit("AUTOSORT", chkAutoSort);
    set_bit("COLOURFAILURE", chkColourFailure);
    if (chkHighlightPeriod->isChecked() && number_of(txtHighlightPeriod) != 0) set_text("HIGHLIGHTPERIOD", txtHighlightPeriod);
    else cfg_set("HIGHLIGHTPERIOD", "0");

    // The daily disable window and the report schedule take effect at once.
    cfg_decode_times();
    if (applied_) applied_();
    cfg_save();
    accept();
}
