// TfrmConfigure: the three tabs laid out at the dialog's font in a client
// area at least 305 by 320, opening from the settings and OK back into them.
#include "ui/window/frm_configure.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <algorithm>

#include "settings/settings.h"
#include "ui/window/dialog_size.h"
#include "ui/window/up_down.h"

namespace {

// Shows the settings on three tab pages and writes them back on OK. The constructor builds the
// pages once and fixes the window's size; open_modal then copies the settings into the controls
// and runs the dialog, so each opening starts from the stored values. Only the OK handler writes
// settings, so Cancel has nothing to undo. It stores the fields, has the times decoded, runs the
// callback given at construction, saves and closes. A time is four characters in the settings and
// has a colon in its box, and two helpers convert between the forms.
constexpr int kDesignW = 305, kDesignH = 320;

QLabel* label(QWidget* parent, const char* text) { return new QLabel(text, parent); }

// A width designed for the small dialog font, grown in proportion for a
// larger font.
int scaled(const QWidget* w, int design) {
    // The design widths assume digits 6 pixels wide: with 9-pixel digits a 44-wide box becomes 44
    // * 9 / 6 = 66, and narrower digits leave it at 44. font_scaled counts from 8-pixel digits, so
    // the two give different widths for the same design.
    const int digit = w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    return std::max(design, design * digit / 6);
}

// fixed: a number box that keeps its width; otherwise a text box at least w
// wide that takes the room its row leaves.
QLineEdit* box(QWidget* parent, const char* name, int w, bool fixed) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // Only the fixed width grows with the font; the other is a plain minimum that the layout may
    // widen.
    if (fixed) e->setFixedWidth(scaled(e, w));
    else e->setMinimumWidth(w);
    return e;
}

// A time box: two digits, a colon, two digits.
QLineEdit* time_box(QWidget* parent, const char* name) {
    QLineEdit* e = box(parent, name, 44, true);
    // The colon belongs to the mask, so the box's text includes it and stored_time has to step
    // over it.
    e->setInputMask("##:##");
    e->setText("00:00");
    return e;
}

QCheckBox* check(QWidget* parent, const char* name, const char* text) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

// A row of controls and captions, left-aligned; a box and its arrows (an
// up_down right after a line edit) sit together.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int indent = 0) {
    auto* r = new QHBoxLayout;
    r->setSpacing(0);
    if (indent) r->addSpacing(indent);
    QWidget* last = nullptr;
    for (QWidget* w : widgets) {
        // The layout's own spacing is 0 and the gaps are put in by hand, because they differ: a
        // box, its arrows and a caption give no gap, then 6 pixels.
        if (last && !qobject_cast<up_down*>(w)) r->addSpacing(6);
        r->addWidget(w);
        last = w;
    }
    r->addStretch(1);
    return r;
}

QVBoxLayout* page_layout(QWidget* page) {
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(8);
    return v;
}

up_down* arrows(QLineEdit* buddy, const char* name, int min, int max) {
    // The box's parent also becomes the parent of the arrows, so the page owns both.
    auto* u = new up_down(buddy, min, max, buddy->parentWidget());
    u->setObjectName(name);
    return u;
}

up_down* time_arrows(QLineEdit* buddy, const char* name) {
    // A time is not one plain number, so these arrows get a step function instead of a range. It
    // holds a copy of the box's pointer, which stays good because box and arrows are children of
    // the same page.
    auto* u = new up_down(buddy, [buddy](int delta) { step_time_box(buddy, delta); }, buddy->parentWidget());
    u->setObjectName(name);
    return u;
}

QString qs(const std::string& s) { return QString::fromLocal8Bit(s); }
std::string text_of(const QLineEdit* box) { return box->text().toLocal8Bit().toStdString(); }
int number_of(const QLineEdit* box) { return lib_read_int(text_of(box)); }

// "HHMM" as the box shows it: the first two characters, a colon, the rest.
QString shown_time(const std::string& hhmm) {
    // "0930" becomes "09:30". Short text is no error: an empty setting gives a lone colon.
    QString t = qs(hhmm);
    return t.left(2) + ":" + t.mid(2, 2);
}
// The box's first, second, fourth and fifth characters.
std::string stored_time(const QLineEdit* box) {
    // "09:30" gives "09" and "30", joined to "0930"; position 2, the colon, is left out.
    QString t = box->text();
    return (t.mid(0, 2) + t.mid(3, 2)).toLocal8Bit().toStdString();
}

// Stored as 1 or 0, while load takes any number but 0 as checked.
void set_bit(const char* key, const QCheckBox* box) { cfg_set(key, box->isChecked() ? "1" : "0"); }
void set_text(const char* key, const QLineEdit* box) { cfg_set(key, text_of(box).c_str()); }
void set_number(const char* key, int v) { cfg_set(key, std::to_string(v).c_str()); }

}  // namespace

// The callback may be empty; the OK handler tests it before the call.
TfrmConfigure::TfrmConfigure(std::function<void()> applied, QWidget* parent)
    : QDialog(parent), applied_(std::move(applied)) {
    setObjectName("TfrmConfigure");
    setWindowTitle("Configure");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    tabs = new QTabWidget(this);
    tabs->setObjectName("pgConfigure");
    // The builders create the controls that load and the handlers use without a null test, so all
    // three pages are built here, before the dialog can open. The array's order is the tabs'
    // order, which makes General index 0, the page load selects.
    QWidget* pages[] = {build_general(), build_reports(), build_display()};
    tabs->addTab(pages[0], "&General");
    tabs->addTab(pages[1], "&Reports");
    tabs->addTab(pages[2], "&Display");

    auto button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setMinimumWidth(std::max(75, b->sizeHint().width()));
        return b;
    };
    btnOK = button("btnOK", "OK");
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    btnCancel = button("btnCancel", "Cancel");
    // Keeps Enter on OK even while Cancel has the focus.
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &TfrmConfigure::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfigure::reject);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(4, 4, 4, 7);
    top->setSpacing(8);
    top->addWidget(tabs, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    top->addLayout(buttons);
    // A fixed size: the design size, or larger where the font needs more
    // room.
    dialog_fit(this, QSize(kDesignW, kDesignH));
    // The fit has just made the needed size the minimum, and fixing the size to it stops resizing.
    // Both steps come last, since they measure the finished layout.
    setFixedSize(minimumSize());
}

QWidget* TfrmConfigure::build_general() {
    auto* p = new QWidget(this);
    p->setObjectName("tabGeneral");
    QVBoxLayout* v = page_layout(p);
    ckActiveTimes = check(p, "ckActiveTimes", "Disable tests between");
    v->addWidget(ckActiveTimes, 0, Qt::AlignLeft);
    mtxtDisableFrom = time_box(p, "mtxtDisableFrom");
    udDisableFrom = time_arrows(mtxtDisableFrom, "udDisableFrom");
    mtxtDisableTo = time_box(p, "mtxtDisableTo");
    udDisableTo = time_arrows(mtxtDisableTo, "udDisableTo");
    v->addLayout(row({mtxtDisableFrom, udDisableFrom, label(p, "and"), mtxtDisableTo, udDisableTo}, 16));
    // The clicked signal comes from the user and not from setChecked, so load has to call this
    // handler itself.
    connect(ckActiveTimes, &QCheckBox::clicked, this, &TfrmConfigure::ckActiveTimesClick);

    txtMaxTests = box(p, "txtMaxTests", 36, true);
    txtMaxTests->setText("1");
    udMaxTests = arrows(txtMaxTests, "udMaxTests", 1, 32767);
    v->addLayout(row({label(p, "Maximum number of tests to run in parallel"), txtMaxTests, udMaxTests}));

    chkDelayStart = check(p, "chkDelayStart", "Delay initial tests");
    chkDelayStart->setToolTip(
        "Recommended on systems running a large number of tests. When off, all tests are run immediately when "
        "Trevalo starts.");
    v->addWidget(chkDelayStart, 0, Qt::AlignLeft);

    txtTimeout = box(p, "txtTimeout", 36, true);
    txtTimeout->setText("1");
    udTimeout = arrows(txtTimeout, "udTimeout", 1, 600);
    v->addLayout(row({label(p, "Timeout socket read operations after"), txtTimeout, udTimeout, label(p, "seconds")}));

    chkReqPassDepends = check(p, "chkReqPassDepends", "Require tests pass before running dependent tests");
    v->addWidget(chkReqPassDepends, 0, Qt::AlignLeft);
    txtGWDepend = box(p, "txtGWDepend", 170, true);
    v->addLayout(row({label(p, "Gateway test host"), txtGWDepend}));
    // Takes the spare height, so the rows above stay together at the top of the page.
    v->addStretch(1);
    return p;
}

QWidget* TfrmConfigure::build_reports() {
    auto* p = new QWidget(this);
    p->setObjectName("tabReports");
    // One column of captions, the boxes after the widest of them.
    auto* grid = new QGridLayout(p);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const int w = 170;
    int r = 0;
    // This helper and line_of each use up one grid row through r, so the order of the calls is the
    // order on the page.
    auto line = [&](const char* caption, QWidget* field) {
        grid->addWidget(label(p, caption), r, 0);
        // A radio button only as wide as its caption: a click beside it
        // does not choose it.
        grid->addWidget(field, r++, 1, qobject_cast<QRadioButton*>(field) ? Qt::AlignLeft : Qt::Alignment());
    };
    auto line_of = [&](const char* caption, QLayout* fields) {
        // Without a caption the first column stays empty, and the second radio button lines up
        // under the first.
        if (caption) grid->addWidget(label(p, caption), r, 0);
        grid->addLayout(fields, r++, 1);
    };
    txtServer = box(p, "txtServer", w, false);
    line("SMTP gateway", txtServer);
    // Kept but not shown: the backup gateway, the report template and
    // output file go back to the settings as they came.
    txtBackupServer = box(p, "txtBackupServer", w, false);
    // A child of the page but never added to the grid, so it takes up no row. It has to be hidden,
    // or it would show in the page's corner along with the page.
    txtBackupServer->hide();
    txtEmail = box(p, "txtEmail", w, false);
    line("Report to address", txtEmail);
    txtFrom = box(p, "txtFrom", w, false);
    line("Default from address", txtFrom);

    mtxtReportAt = time_box(p, "mtxtReportAt");
    UpDown1 = time_arrows(mtxtReportAt, "UpDown1");
    cboReportAt = new QComboBox(p);
    cboReportAt->setObjectName("cboReportAt");
    cboReportAt->addItems({"Daily", "Weekly", "Monthly"});
    // The activated signal comes only from the user's choice, not from setCurrentIndex; load
    // therefore calls the handler after it sets the interval.
    connect(cboReportAt, &QComboBox::activated, this, &TfrmConfigure::cboReportAtChange);
    auto* at = new QHBoxLayout;
    at->setSpacing(0);
    at->addWidget(mtxtReportAt);
    at->addWidget(UpDown1);
    at->addSpacing(6);
    at->addWidget(cboReportAt, 1);
    line_of("Report at", at);
    // Left empty here: its entries depend on the interval, and cboReportAtChange fills them in.
    cboReportAtSpec = new QComboBox(p);
    cboReportAtSpec->setObjectName("cboReportAtSpec");
    line("Day", cboReportAtSpec);

    // This button and "Up to" exclude each other without a button group because both have the page
    // as their parent.
    radWholePeriod = new QRadioButton("From last report", p);
    radWholePeriod->setObjectName("radWholePeriod");
    radWholePeriod->setChecked(true);
    line("Reporting period", radWholePeriod);
    radDaysUpto = new QRadioButton("Up to", p);
    radDaysUpto->setObjectName("radDaysUpto");
    mtxtDays = box(p, "mtxtDays", 36, true);
    mtxtDays->setText("0");
    udReportDays = arrows(mtxtDays, "udReportDays", 0, 32767);
    line_of(nullptr, row({radDaysUpto, mtxtDays, udReportDays, label(p, "days")}));

    txtKeepStats = box(p, "txtKeepStats", 40, true);
    line_of("Store reporting data", row({txtKeepStats, label(p, "days")}));

    txtReportTemplate = box(p, "txtReportTemplate", w, false);
    txtReportOutFile = box(p, "txtReportOutFile", w, false);
    for (QWidget* wdg : std::initializer_list<QWidget*>{txtReportTemplate, txtReportOutFile}) wdg->hide();
    grid->setColumnStretch(1, 1);
    // After the last field r is the first unused row; giving it the stretch keeps the fields
    // together at the top.
    grid->setRowStretch(r, 1);
    return p;
}

QWidget* TfrmConfigure::build_display() {
    auto* p = new QWidget(this);
    p->setObjectName("tabDisplay");
    QVBoxLayout* v = page_layout(p);
    txtDateFormat = box(p, "txtDateFormat", 180, true);
    v->addLayout(row({label(p, "Date Format"), txtDateFormat}));
    chkAutoSort = check(p, "chkAutoSort", "Auto Sort");
    chkColourFailure = check(p, "chkColourFailure", "Use colour coding to indicate failure");
    chkHighlightPeriod = check(p, "chkHighlightPeriod", "Highlight tests with failures in the last");
    for (QWidget* c : {chkAutoSort, chkColourFailure, chkHighlightPeriod}) v->addWidget(c, 0, Qt::AlignLeft);
    txtHighlightPeriod = box(p, "txtHighlightPeriod", 40, true);
    udHighlightPeriod = arrows(txtHighlightPeriod, "udHighlightPeriod", 0, 32767);
    // The indent sets the hours in under the check box they belong to.
    v->addLayout(row({txtHighlightPeriod, udHighlightPeriod, label(p, "hours")}, 16));
    v->addStretch(1);
    return p;
}

// When off, the time boxes turn read-only and take no focus, but they keep their times, and OK
// stores these either way.
void TfrmConfigure::ckActiveTimesClick() {
    const bool on = ckActiveTimes->isChecked();
    for (QLineEdit* b : {mtxtDisableFrom, mtxtDisableTo}) {
        b->setReadOnly(!on);
        b->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        QPalette pal = b->palette();
        // The colour comes from the dialog's palette, not the box's own: an earlier call may have
        // replaced the box's base colour, which could then not be found again.
        pal.setColor(QPalette::Base, palette().color(on ? QPalette::Base : QPalette::Window));
        b->setPalette(pal);
    }
    // Read-only stops typing but not text set by code, so the arrows have to be switched off
    // separately.
    udDisableFrom->setEnabled(on);
    udDisableTo->setEnabled(on);
}

void TfrmConfigure::cboReportAtChange() {
    cboReportAtSpec->clear();
    // 0 is daily and 1 weekly; any other index, including -1 for no selection, gets the days of
    // the month.
    const int interval = cboReportAt->currentIndex();
    // A daily report has no day to choose. The list stays empty, so its index is -1 and OK stores
    // that as the day.
    if (interval == 0) {
        cboReportAtSpec->setEnabled(false);
        return;
    }
    if (interval == 1) {
        cboReportAtSpec->addItems({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
    } else {
        for (int day = 1; day <= 28; ++day) {
            const int last = day % 10;
            // The teens are tested before the last digit, so 12 gives "12th" while 22 gives
            // "22nd".
            const char* suffix = (day >= 11 && day <= 19) ? "th"
                                 : last == 1                ? "st"
                                 : last == 2                ? "nd"
                                 : last == 3                ? "rd"
                                                            : "th";
            cboReportAtSpec->addItem(QString::asprintf("%d%s", day, suffix));
        }
        // An entry's index is its day less one: the loop made 0 to 27 and these three are 28 to
        // 30.
        cboReportAtSpec->addItems({"29th 2-29/29", "30th 2-28/29", "31st 2-28/29,4/6/9/11-30"});
    }
    cboReportAtSpec->setEnabled(true);
    // The stored day is an index into whichever list is shown now, and one that does not fit
    // selects the first entry. A stored 20 is the 21st in the monthly list, but lies past the
    // seven weekdays and becomes Sunday.
    const int day = cfg_get_int("REPORTATDAY");
    cboReportAtSpec->setCurrentIndex(day >= 0 && day < cboReportAtSpec->count() ? day : 0);
}

void TfrmConfigure::load() {
    tabs->setCurrentIndex(0);
    ckActiveTimes->setChecked(cfg_get_int("DISABLEBYTIME") != 0);
    // Brings the look of the time boxes and arrows in line with the check box just set.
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
    // An interval outside the list selects nothing instead of some wrong entry.
    cboReportAt->setCurrentIndex(interval >= 0 && interval < cboReportAt->count() ? interval : -1);
    mtxtReportAt->setText(shown_time(cfg_get("REPORTTIME")));
    // Has to follow the interval's selection, because it reads that index to choose the list of
    // days.
    cboReportAtChange();
    txtKeepStats->setText(qs(cfg_get("KEEPSTATS")));
    txtReportTemplate->setText(qs(cfg_get("REPORTTEMPLATE")));
    txtReportOutFile->setText(qs(cfg_get("REPORTOUTFILE")));
    const int period = cfg_get_int("REPORTPERIOD");
    // 0 stands for the period since the last report; any other number is a count of days.
    if (period != 0) {
        radDaysUpto->setChecked(true);
        mtxtDays->setText(QString::number(period));
    } else {
        radWholePeriod->setChecked(true);
        // Only a starting value for a user who switches to "Up to"; as long as the first button
        // stays chosen, OK stores 0 and not this number.
        mtxtDays->setText("7");
    }

    txtDateFormat->setText(qs(cfg_get("DATEFORMAT")));
    chkAutoSort->setChecked(cfg_get_int("AUTOSORT") != 0);
    chkColourFailure->setChecked(cfg_get_int("COLOURFAILURE") != 0);
    const bool highlight = cfg_get_int("HIGHLIGHTPERIOD") != 0;
    chkHighlightPeriod->setChecked(highlight);
    // With highlighting off the box offers 24 instead of the stored 0, and OK stores the 24 only
    // if the user checks the box.
    txtHighlightPeriod->setText(highlight ? qs(cfg_get("HIGHLIGHTPERIOD")) : QString("24"));
}

// Loading at each opening drops whatever an earlier Cancel left in the controls.
int TfrmConfigure::open_modal() {
    load();
    return exec();
}

// Every field is stored, changed or not, and all of them before the steps at the end that work on
// the new settings.
void TfrmConfigure::btnOKClick() {
    set_bit("DISABLEBYTIME", ckActiveTimes);
    cfg_set("DISABLEALLFROM", stored_time(mtxtDisableFrom).c_str());
    cfg_set("DISABLEALLTO", stored_time(mtxtDisableTo).c_str());
    set_text("MAXTESTS", txtMaxTests);
    set_bit("DELAYSTART", chkDelayStart);
    // Read as a number and written back as one, unlike the test count above, which is stored as
    // typed.
    set_number("TIMEOUT", number_of(txtTimeout));
    set_bit("REQPASSDEPENDS", chkReqPassDepends);
    set_text("GWDEPENDHOST", txtGWDepend);

    set_text("SERVER", txtServer);
    set_text("EMAIL", txtEmail);
    set_text("FROM", txtFrom);
    set_number("REPORTINTERVAL", cboReportAt->currentIndex());
    cfg_set("REPORTTIME", stored_time(mtxtReportAt).c_str());
    set_number("REPORTATDAY", cboReportAtSpec->currentIndex());
    // Zero days typed here store the same 0 as the other button, so the next load shows "From last
    // report".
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
    // An unchecked box and zero hours both store 0, so "off" has a single form, the one load tests
    // for.
    if (chkHighlightPeriod->isChecked() && number_of(txtHighlightPeriod) != 0) set_text("HIGHLIGHTPERIOD", txtHighlightPeriod);
    else cfg_set("HIGHLIGHTPERIOD", "0");

    // The daily disable window and the report schedule take effect at once.
    cfg_decode_times();
    // Calling an empty std::function throws, hence the test. The callback runs once the settings
    // and decoded times are new, but before the save.
    if (applied_) applied_();
    cfg_save();
    accept();
}
