// TfrmMain's construction: the list, the menus, the tool bar, the popups,
// the status bar, and the settings it reads at start-up and writes at close.
#include "ui/window/frm_main.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "ui/window/app_icon.h"
#include "ui/window/dialog_size.h"
#include "ui/window/frm_configure.h"
#include "ui/window/frm_log.h"
#include "ui/window/frm_test.h"
#include "ui/window/test_list_view.h"

namespace {
// Builds the main window and moves its display settings between the configuration and the widgets.
// The constructor sets up the list first, then the menus, tool bar, popups and status bar, in that
// order because the later parts reuse menus and actions the earlier ones made. Commands meet in
// shared handlers, whichever widget starts them. apply_settings and store_settings are a pair over
// the column widths and the sort order, and paint_key_panels keeps the status bar's colour key and
// the list model on the same colour settings.
constexpr QSize kDesignSize(775, 524);
// The columns' widths at the font the window was designed at.
constexpr int kDesignWidths[ROW_COLUMNS] = {98, 95, 95, 95, 95, 95, 95, 95};
// One width for each status bar panel, by index. The last is only a minimum, because that panel
// stretches.
constexpr int kPanelWidths[6] = {120, 60, 60, 60, 60, 50};
constexpr int kCloseTickMs = 100;
constexpr const char* kCountSample = "1234 Tests 56 Active";

// A progress line of a test whose progress is shown: to the log window,
// through the screen, from whichever thread writes it.
void log_line_to_window(void* context, const char* line) { static_cast<window_screen*>(context)->log_append(line); }
}  // namespace

// Drops the selection change while refused_ answers true, so the current selection stays as it is.
// Without a refused_ function everything passes. Both overloads need the test, since a view can
// select by index or by range.
void guarded_selection::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
    if (refused_ && refused_()) return;
    QItemSelectionModel::select(index, command);
}

void guarded_selection::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) {
    if (refused_ && refused_()) return;
    QItemSelectionModel::select(selection, command);
}

TfrmMain::TfrmMain(const window_options& options, QWidget* parent)
    : QMainWindow(parent), options_(options), screen_(this, this) {
    setObjectName("TfrmMain");
    setWindowTitle("Trevalo");
    setWindowIcon(app_icon());

    model_ = new test_list_model(this);
    lvMain_ = new test_list_view(this);
    lvMain_->setObjectName("lvMain");
    lvMain_->setModel(model_);
    // Has to follow setModel, which gives the view a selection model of its own, and precede the
    // selectionChanged connection below, which would otherwise listen to the model replaced here.
    lvMain_->setSelectionModel(new guarded_selection(model_, [this] { return selection_refused(); }));
    lvMain_->header()->setSectionsClickable(true);
    // With stretching off, the last column keeps the width set for it, so the width store_settings
    // reads back is that column's own and not the leftover space.
    lvMain_->header()->setStretchLastSection(false);
    lvMain_->header()->setSectionsMovable(false);
    // The designed widths, grown with a larger font; there a caption with
    // the sort mark (any column may be sorted) can need more than that
    // proportion. Columns without a width in COLWIDTHS keep these.
    lvMain_->header()->setSortIndicatorShown(true);
    int columns = 0;
    for (int c = 0; c < ROW_COLUMNS; ++c) {
        int width = font_scaled(lvMain_, kDesignWidths[c]);
        if (font_scale(lvMain_) > 1) width = std::max(width, lvMain_->header()->sectionSizeHint(c));
        lvMain_->setColumnWidth(c, width);
        columns += width;
    }
    // The designed size, grown in proportion for a larger font and wide
    // enough for those columns, as far as the screen has room; never
    // smaller than designed.
    int designed_columns = 0;
    // The designed columns add up to 98 + 7 * 95 = 763, which leaves 775 - 763 = 12 for what
    // surrounds them. That remainder is scaled and added to the actual columns, so at the normal
    // font the result is 775 again.
    for (int w : kDesignWidths) designed_columns += w;
    QSize size(std::max(font_scaled(this, kDesignSize.width()),
                        columns + font_scaled(this, kDesignSize.width() - designed_columns)),
               font_scaled(this, kDesignSize.height()));
    // The order decides who wins on a small screen: the screen limits the size first, then the
    // design size is restored as the minimum. With 640 by 480 available the window is still 775 by
    // 524.
    if (QScreen* s = QGuiApplication::primaryScreen())
        size = size.boundedTo(s->availableGeometry().size()).expandedTo(kDesignSize);
    resize(size);
    // rect() already has the new size, so this must come after resize. With 1920 by 1080 available
    // from the origin, the centre (959, 539) less (387, 261) puts the window at (572, 278).
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

    setCentralWidget(lvMain_);
    connect(lvMain_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmMain::lvMainSelectionChanged);
    connect(lvMain_->header(), &QHeaderView::sectionClicked, this, &TfrmMain::lvMainColumnClick);
    connect(lvMain_, &test_list_view::row_dropped, this, &TfrmMain::lvMainDragDrop);
    connect(lvMain_, &test_list_view::right_pressed, this, &TfrmMain::lvMainRightClick);

    build_menus();
    build_tool_bar();
    build_popups();
    build_status_bar();
    // The desktop's keys and clicks for the commands, each through the same
    // path as the menu item (a disabled command stays disabled). Ctrl+Q is not
    // put on the menu item, so the File menu reads as before.
    connect(lvMain_, &test_list_view::delete_pressed, mnuDelete_, &QAction::trigger);
    connect(lvMain_, &test_list_view::modify_requested, mnuModify_, &QAction::trigger);
    connect(lvMain_, &test_list_view::menu_requested, this, &TfrmMain::lvMainRightClick);
    connect(model_, &test_list_model::check_clicked, this, &TfrmMain::lvMainCheckClick);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName("scQuit");
    connect(quit, &QShortcut::activated, mnuExit_, &QAction::trigger);

    // Only prepared here; nothing in the constructor starts it.
    tmrClose_ = new QTimer(this);
    tmrClose_->setObjectName("tmrClose");
    tmrClose_->setInterval(kCloseTickMs);
    connect(tmrClose_, &QTimer::timeout, this, &TfrmMain::tmrCloseTimer);

    frmTest_ = new TfrmTest(this);
    frmLog_ = new TfrmLog(this);
    // OK of the configure dialog: the colour key and every row follow the
    // new colour settings at once.
    frmConfigure_ = new TfrmConfigure(
        [this] {
            // The key comes first because painting it also hands the new colours to the model,
            // before the refresh of the rows is requested.
            paint_key_panels();
            tst_request_refresh_all();
        },
        this);

    // The hook keeps a bare pointer to screen_, a member of this window, so it must not outlive
    // the window.
    log_set_window_hook(log_line_to_window, &screen_);
    if (options_.service_mode) view_exit_caption("Shutdown Trevalo Service");
    // No command before the engine has loaded the store.
    setEnabled(false);
}

// Members are destroyed after this body has run, so the hook is cleared while screen_ still
// exists.
TfrmMain::~TfrmMain() { log_set_window_hook(nullptr, nullptr); }

// Makes a named menu entry that runs handler when triggered. The handler is copied into the
// connection, so callers can pass a temporary lambda. It hangs on triggered and not on toggled:
// setChecked therefore updates a tick without running the command, which apply_settings relies on.
// The signal's checked value is dropped, so a handler that needs it asks the action.
QAction* TfrmMain::add_action(QMenu* menu, const char* name, const char* caption, std::function<void()> handler) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [handler] { handler(); });
    return a;
}

void TfrmMain::build_menus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("menuMain");
    QMenu* file = bar->addMenu("&File");
    file->setObjectName("mnuFile");
    mnuExit_ = add_action(file, "mnuExit", "E&xit", [this] { mnuExitClick(); });

    QMenu* test = bar->addMenu("&Test");
    test->setObjectName("mnuTest");
    menuNew_ = test->addMenu("&New");
    menuNew_->setObjectName("mnuNew");
    for (const new_menu_item& item : tst_new_menu()) {
        // A hidden type is skipped together with the separator that would have stood before it.
        if (!item.shown) continue;
        if (item.separator_before) menuNew_->addSeparator();
        // The handler runs long after the loop, so it captures a copy of the number and not the
        // loop's item.
        int type = item.type_id;
        add_action(menuNew_, item.item, item.caption, [this, type] { mnuNewClick(type); });
    }
    mnuModify_ = add_action(test, "mnuModify", "&Modify...", [this] { mnuModifyClick(); });
    mnuDelete_ = add_action(test, "mnuDelete", "&Delete", [this] { mnuDeleteClick(); });
    mnuClone_ = add_action(test, "mnuClone", "&Clone", [this] { mnuCloneClick(); });
    test->addSeparator();
    menuRun_ = test->addMenu("&Run");
    menuRun_->setObjectName("mnuRun");
    mnuRunSelected_ = add_action(menuRun_, "mnuRunSelected", "Selected", [this] { mnuRunSelectedClick(); });
    add_action(menuRun_, "mnuRunAll", "All", [this] { mnuRunAllClick(); });
    // Qt flips the tick before it emits triggered, so isChecked() is the state the user has just
    // asked for. The member is read at the click, when the assignment is long done.
    mnuEnabled_ = add_action(test, "mnuEnabled", "&Enabled", [this] { mnuEnabledClick(mnuEnabled_->isChecked()); });
    mnuEnabled_->setCheckable(true);
    test->addSeparator();
    menuDisableAll_ = test->addMenu("Disable All");
    menuDisableAll_->setObjectName("mnuDisableAll");
    // The argument is a time in seconds, with two special values: -1 disables without an end, and
    // 0, used by Enable All below, ends the disabling. One hour is 3600.
    add_action(menuDisableAll_, "mnuDisableIndefinitely", "Indefinitely", [this] { mnuDisableAllClick(-1); });
    menuDisableAll_->addSeparator();
    add_action(menuDisableAll_, "mnuDisable1Hour", "1 Hour", [this] { mnuDisableAllClick(3600); });
    add_action(menuDisableAll_, "mnuDisable2Hours", "2 Hours", [this] { mnuDisableAllClick(7200); });
    add_action(menuDisableAll_, "mnuDisable4Hours", "4 Hours", [this] { mnuDisableAllClick(14400); });
    menuDisableAll_->addSeparator();
    mnuEnableAll_ = add_action(menuDisableAll_, "mnuEnableAll", "Enable All", [this] { mnuDisableAllClick(0); });
    mnuEnableAll_->setEnabled(false);

    QMenu* opts = bar->addMenu("&Options");
    opts->setObjectName("mnuOptions");
    mnuUseSound_ = add_action(opts, "mnuUseSound", "Use &Sound", [this] { mnuUseSoundClick(); });
    mnuUseSound_->setCheckable(true);
    opts->addSeparator();
    mnuExplicitOrdering_ =
        add_action(opts, "mnuExplicitOrdering", "Explicit Ordering", [this] { mnuExplicitOrderingClick(); });
    mnuExplicitOrdering_->setCheckable(true);
    opts->addSeparator();
    QAction* configure = add_action(opts, "mnuConfigure", "&Configure...", [this] { mnuConfigureClick(); });
    QFont bold = configure->font();
    bold.setBold(true);
    configure->setFont(bold);

    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("mnuHelp");
    add_action(help, "mnuAbout", "&About...", [this] { mnuAboutClick(); });

    // Runs before build_popups, so it must not count on the popup actions being there on this
    // first call.
    enable_test_commands(false);
}

void TfrmMain::build_tool_bar() {
    toolBar_ = addToolBar("Test");
    toolBar_->setObjectName("tbTest");
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolBar_->setMovable(false);
    // The button borrows a menu the menu bar already owns, so entries added to that menu appear in
    // both places. InstantPopup opens it on a press, as the button has no command of its own.
    auto drop_down = [this](QMenu* menu, const char* name, const char* caption) {
        auto* b = new QToolButton(toolBar_);
        b->setObjectName(name);
        b->setText(caption);
        b->setMenu(menu);
        b->setPopupMode(QToolButton::InstantPopup);
        toolBar_->addWidget(b);
    };
    drop_down(menuNew_, "tbNew", "&New");
    // These are the menu's own QAction objects, not copies, so enabling, ticking or renaming one
    // changes the menu and the tool bar together.
    toolBar_->addAction(mnuModify_);
    toolBar_->addAction(mnuDelete_);
    toolBar_->addAction(mnuClone_);
    toolBar_->addSeparator();
    drop_down(menuRun_, "tbRun", "&Run");
    toolBar_->addAction(mnuEnabled_);
    toolBar_->addSeparator();
    drop_down(menuDisableAll_, "tbDisableAll", "Disable All");
}

void TfrmMain::build_popups() {
    menuTestPopup_ = new QMenu(this);
    menuTestPopup_->setObjectName("menuTestPopup");
    // One entry serves two commands: with a non-zero abort_target_ it aborts that test, otherwise
    // it runs the selection's command. The choice is made at the click, so abort_target_ must be
    // current while the popup is open.
    popRun_ = add_action(menuTestPopup_, "popRun", "Run", [this] {
        if (abort_target_ != 0) tst_abort(abort_target_);
        else popRunClick();
    });
    menuTestPopup_->setDefaultAction(popRun_);
    popProgress_ = add_action(menuTestPopup_, "popProgress", "Show progress...", [this] { popProgressClick(); });
    // A separate action from mnuEnabled_ with its own tick, so it passes its own state to the
    // shared handler. The two ticks do not follow each other by themselves.
    popEnabled_ = add_action(menuTestPopup_, "popEnabled", "Enabled", [this] { mnuEnabledClick(popEnabled_->isChecked()); });
    popEnabled_->setCheckable(true);
    menuTestPopup_->addSeparator();
    add_action(menuTestPopup_, "popModify", "Modify...", [this] { mnuModifyClick(); });
    add_action(menuTestPopup_, "popDelete", "Delete", [this] { mnuDeleteClick(); });
    add_action(menuTestPopup_, "popClone", "Clone", [this] { mnuCloneClick(); });
    menuTestPopup_->addSeparator();
    add_action(menuTestPopup_, "popClearCounters", "Clear Counters", [this] { popClearCountersClick(); });
    add_action(menuTestPopup_, "popStatistics", "Statistics...", [this] { popStatisticsClick(); });

    menuSysTray_ = new QMenu(this);
    menuSysTray_->setObjectName("menuSysTray");
    // The way back for trays that show only the menu.
    add_action(menuSysTray_, "mnuTrayShow", "Show", [this] { restore_from_tray(); });
    // The caption is copied once from mnuExit_, which must exist by now; later changes to that
    // action's text do not reach this one by themselves.
    trayExit_ = add_action(menuSysTray_, "mnuTrayExit", mnuExit_->text().toUtf8().constData(),
                           [this] { mnuExitClick(); });
}

// The width a panel needs for text: the text itself, the indent, the frame on both sides and 8
// pixels to spare. A 40 pixel text with indent 2 and frame width 1 needs 40 + 2 + 2 + 8 = 52.
int TfrmMain::panel_text_width(const QLabel* panel, const QString& text) {
    return panel->fontMetrics().horizontalAdvance(text) + panel->indent() + 2 * panel->frameWidth() + 8;
}

void TfrmMain::build_status_bar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("statMain");
    bar->setSizeGripEnabled(false);
    const char* captions[6] = {"", "Failure Key", "", "", "", ""};
    for (int i = 0; i < 6; ++i) {
        auto* l = new QLabel(captions[i], bar);
        l->setObjectName(QString("statPanel%1").arg(i));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setIndent(2);
        // At least the design width, and wide enough for the longest caption
        // (the count panel: a typical count; it grows for a longer one).
        const char* widest = i == 0   ? kCountSample
                             : i == 2 ? "Recent "
                             : i == 3 ? "Last"
                             : i == 4 ? "Actioned"
                                      : captions[i];
        // The frame style and the indent have to be set before the width is worked out, because
        // panel_text_width reads both from the label.
        if (i == 1) l->setFrameStyle(QFrame::NoFrame);
        else l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        int width = std::max(kPanelWidths[i], panel_text_width(l, widest));
        l->setMinimumWidth(width);
        // Panels 0 to 4 are held at this width, so a change of their text does not shift the
        // others. Panel 5 keeps only the minimum and can grow.
        if (i < 5) l->setFixedWidth(width);
        // Without this the label would not fill its background, and the colours paint_key_panels
        // puts in the palette would not show.
        l->setAutoFillBackground(true);
        // The message panel takes the rest of the bar.
        bar->addWidget(l, i == 5 ? 1 : 0);
        panels_[i] = l;
    }
}

// Shows or blanks the three key panels from the current settings and passes the same settings to
// the model. It can be called again after any change of them.
void TfrmMain::paint_key_panels() {
    const bool failure = cfg_get_int("COLOURFAILURE") != 0;
    const bool recent = cfg_get_int("HIGHLIGHTPERIOD") != 0;
    auto paint = [](QLabel* l, bool on, const char* caption, QColor colour) {
        QPalette p = l->palette();
        // Switching off goes back to the application's palette, which removes the colour an
        // earlier call left. Switched on, the text is black whatever the desktop theme, to stay
        // readable on these backgrounds.
        p.setColor(QPalette::Window, on ? colour : QApplication::palette().color(QPalette::Window));
        p.setColor(QPalette::WindowText, on ? QColor(0, 0, 0) : QApplication::palette().color(QPalette::WindowText));
        l->setPalette(p);
        l->setText(on ? caption : "");
    };
    paint(panels_[2], recent, "Recent ", QColor(192, 192, 192));
    paint(panels_[3], failure, "Last", QColor(255, 255, 0));
    paint(panels_[4], failure, "Actioned", QColor(255, 0, 0));
    // The model gets the stored numbers, not the on/off flags used for the panels.
    model_->set_colours(cfg_get_int("COLOURFAILURE"), cfg_get_int("HIGHLIGHTPERIOD"));
}

// Puts the stored settings into the widgets and creates the tray icon. It should run once for a
// window, as each call with a tray available makes another icon.
void TfrmMain::apply_settings() {
    // COLWIDTHS: each non-empty piece is the width of the next column.
    std::string widths = cfg_get("COLWIDTHS");
    int column = 0;
    size_t start = 0;
    // An empty piece does not use up a column: "120,,80" sets column 0 to 120 and column 1 to 80.
    // After the last piece start is size + 1, which ends the loop, and pieces beyond the last
    // column are ignored.
    while (start <= widths.size() && column < ROW_COLUMNS) {
        size_t end = widths.find(',', start);
        if (end == std::string::npos) end = widths.size();
        std::string piece = widths.substr(start, end - start);
        if (!piece.empty()) lvMain_->setColumnWidth(column++, std::atoi(piece.c_str()));
        start = end + 1;
    }
    mnuUseSound_->setChecked(cfg_get_int("SOUNDON") != 0);
    sort_column_ = cfg_get_int("SORTBY");
    // Valid values run from SORT_EXPLICIT to ROW_COLUMNS - 1; anything else falls back to the
    // first column, so later code can use the value as it is.
    if (sort_column_ < SORT_EXPLICIT || sort_column_ >= ROW_COLUMNS) sort_column_ = 0;
    // Reduced to a plain sign: -5 becomes -1, while 0 and positive numbers become 1.
    sort_direction_ = cfg_get_int("SORTDIR") < 0 ? -1 : 1;
    mnuExplicitOrdering_->setChecked(sort_column_ == SORT_EXPLICIT);
    // Takes its place after both the column and the direction have been settled.
    show_sort_indicator();
    paint_key_panels();
    // Qt hides a visible window when its flags change, so the window has to be shown after this
    // call.
    if (cfg_get_int("ALWAYSONTOP") != 0) setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // Without a system tray no icon is made and tray_ is not assigned.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(app_icon(), this);
        tray_->setObjectName("trayIcon");
        tray_->setToolTip(QString("Internet Trevalo").left(127));
        tray_->setContextMenu(menuSysTray_);
        connect(tray_, &QSystemTrayIcon::activated, this, &TfrmMain::trayIconActivated);
        tray_->show();
    }
}

// Hands the sort order and column widths to the configuration in the form apply_settings reads.
// The sound and always-on-top settings are not written here.
void TfrmMain::store_settings() {
    cfg_set("SORTBY", std::to_string(sort_column_).c_str());
    cfg_set("SORTDIR", std::to_string(sort_direction_).c_str());
    std::string widths;
    // Every column is written, in order and without gaps, so each width returns to its own column.
    // Untouched designed widths give "98,95,95,95,95,95,95,95".
    for (int c = 0; c < ROW_COLUMNS; ++c) {
        if (c) widths += ",";
        widths += std::to_string(lvMain_->columnWidth(c));
    }
    cfg_set("COLWIDTHS", widths.c_str());
}
