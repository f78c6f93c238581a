// The action properties dialogs: each loads its action's parameters on
// opening and stores them on OK.
#include "ui/window/frm_action_properties.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "engine/engine.h"
#include "ui/window/dialog_size.h"

namespace {

// Edits one action's named parameters in a modal dialog. The base class runs the sequence: edit
// keeps a pointer to the action, has the subclass's load fill the boxes and runs the dialog, and
// the OK handler calls store before it accepts. Each subclass constructor asks for the shared grid
// first, adds its rows, and adds the buttons last, because they go into the layout made along with
// the grid and the size fit has to measure every row. Text passes between boxes and action in the
// local 8-bit encoding, both ways.
QString qs(const std::string& s) { return QString::fromLocal8Bit(s); }
std::string text_of(const QLineEdit* box) { return box->text().toLocal8Bit().toStdString(); }

// A caption and its box on the next row of the form; span columns for
// the box.
QLineEdit* labelled_box(QGridLayout* form, QWidget* parent, const char* caption, const char* name, int span = 2) {
    // An empty grid counts one row.
    const int row = form->count() == 0 ? 0 : form->rowCount();
    form->addWidget(new QLabel(caption, parent), row, 0);
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    form->addWidget(e, row, 1, 1, span);
    return e;
}

QPushButton* dialog_button(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // 75 pixels is the floor; a caption that needs more room widens its button.
    b->setMinimumWidth(std::max(75, b->sizeHint().width()));
    return b;
}

// The first non-empty of the texts.
std::string first_set(std::initializer_list<std::string> texts) {
    for (const std::string& t : texts)
        if (!t.empty()) return t;
    return {};
}

}  // namespace

// The action must stay alive until this returns, since the OK handler writes through the kept
// pointer. A null action answers false and shows nothing.
bool action_properties::edit(action_rec* action) {
    if (!action) return false;
    action_ = action;
    load(*action);
    const bool stored = exec() == QDialog::Accepted;
    action_ = nullptr;
    return stored;
}

// Cancel is connected to reject and never comes here. The store goes first because accept is what
// makes edit answer true.
void action_properties::btnOkayClick() {
    if (action_) store(*action_);
    accept();
}

// Builds the outer layout on the first call and returns the same grid on later ones. The stretch
// below the grid takes the spare height, so the rows stay at the top and the buttons at the
// bottom.
QGridLayout* action_properties::form() {
    if (!form_) {
        setModal(true);
        auto* top = new QVBoxLayout(this);
        top->setContentsMargins(8, 10, 8, 8);
        top->setSpacing(8);
        form_ = new QGridLayout;
        form_->setHorizontalSpacing(6);
        form_->setVerticalSpacing(6);
        form_->setColumnStretch(1, 1);
        top->addLayout(form_);
        top->addStretch(1);
    }
    return form_;
}

// Needs form to have run: layout() is then the vertical box made there, which the cast below
// relies on.
void action_properties::add_buttons(QSize design) {
    design_ = design;
    btnOkay = dialog_button(this, "btnOkay", "&OK");
    btnOkay->setDefault(true);
    btnOkay->setAutoDefault(true);
    btnCancel = dialog_button(this, "btnCancel", "&Cancel");
    // Without auto-default, Cancel does not become the default button when it gets the focus, so
    // Enter still means OK.
    btnCancel->setAutoDefault(false);
    connect(btnOkay, &QPushButton::clicked, this, &action_properties::btnOkayClick);
    connect(btnCancel, &QPushButton::clicked, this, &action_properties::reject);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(btnOkay);
    row->addWidget(btnCancel);
    static_cast<QBoxLayout*>(layout())->addLayout(row);
    dialog_fit(this, design_);
}

TfrmEmailProperties::TfrmEmailProperties(QWidget* parent) : action_properties(parent) {
    setObjectName("TfrmEmailProperties");
    setWindowTitle("Properties");
    QGridLayout* f = form();
    txtEmailTo = labelled_box(f, this, "Send E-mail To", "txtEmailTo");
    txtFrom = labelled_box(f, this, "From", "txtFrom");
    txtHost = labelled_box(f, this, "SMTP Server", "txtHost", 1);
    txtPort = new QLineEdit(this);
    txtPort->setObjectName("txtPort");
    txtPort->setFixedWidth(std::max(54, 9 * txtPort->fontMetrics().horizontalAdvance(QLatin1Char('0'))));
    // The port shares the server's row: that box spans one column only, and rowCount() - 1 is
    // still its row.
    f->addWidget(txtPort, f->rowCount() - 1, 2);
    const int priority = f->rowCount();
    f->addWidget(new QLabel("Priority", this), priority, 0);
    cboPriority = new QComboBox(this);
    cboPriority->setObjectName("cboPriority");
    cboPriority->setEditable(true);
    // Typed text never joins the list, so the indexes 0, 1 and 2 that load and store use keep
    // their meaning.
    cboPriority->setInsertPolicy(QComboBox::NoInsert);
    cboPriority->addItems({"Low", "Normal", "High"});
    cboPriority->setMinimumWidth(100);
    f->addWidget(cboPriority, priority, 1, Qt::AlignLeft);
    // The address and server boxes keep their designed widths, grown for a
    // larger font, so that an address shows whole.
    for (QLineEdit* e : {txtEmailTo, txtFrom}) e->setMinimumWidth(font_scaled(e, 220));
    txtHost->setMinimumWidth(font_scaled(txtHost, 140));
    add_buttons(QSize(330, 170));
}

void TfrmEmailProperties::load(action_rec& action) {
    const var_list& v = action.vars;
    // The action's own value wins, then the setting, then the fixed text. OK stores whatever is
    // shown, so a default the user leaves alone becomes the action's own value.
    txtEmailTo->setText(qs(first_set({var_get(v, "TO"), cfg_get("EMAIL"), ACTION_PLACEHOLDER_TO})));
    txtFrom->setText(qs(first_set({var_get(v, "FROM"), cfg_get("FROM"), ACTION_PLACEHOLDER_FROM})));
    txtHost->setText(qs(first_set({var_get(v, "HOST"), cfg_get("SERVER"), ACTION_PLACEHOLDER_SERVER})));
    txtPort->setText(qs(first_set({var_get(v, "PORT"), cfg_get("PORT"), "25"})));
    const std::string& priority = var_get(v, "PRIORITY");
    int item = 1;
    // An absent priority keeps index 1, Normal; a number past the list is cut to its end, so 7
    // shows as High.
    if (!priority.empty()) item = std::min(lib_read_int(priority), 2);
    // A negative priority selects nothing and leaves the box empty.
    cboPriority->setCurrentIndex(item < 0 ? -1 : item);
    txtEmailTo->setFocus();
}

void TfrmEmailProperties::store(action_rec& action) {
    var_list& v = action.vars;
    var_set(v, "TO", text_of(txtEmailTo));
    var_set(v, "FROM", text_of(txtFrom));
    var_set(v, "HOST", text_of(txtHost));
    var_set(v, "PORT", text_of(txtPort));
    // The match takes the whole text without regard to case: "high" gives 2, and text that is not
    // in the list gives -1.
    const int item = cboPriority->findText(cboPriority->currentText(), Qt::MatchFixedString);
    var_set(v, "PRIORITY", std::to_string(item));
}

TfrmSoundProperties::TfrmSoundProperties(QWidget* parent) : action_properties(parent) {
    setObjectName("TfrmSoundProperties");
    setWindowTitle("Sound Properties");
    QGridLayout* f = form();
    txtFile = labelled_box(f, this, "File", "txtFile", 1);
    // A small button beside the box, as wide as its caption needs.
    btnFileEllipsis = new QToolButton(this);
    btnFileEllipsis->setObjectName("btnFileEllipsis");
    btnFileEllipsis->setText("...");
    btnFileEllipsis->setMinimumWidth(24);
    connect(btnFileEllipsis, &QPushButton::clicked, this, &TfrmSoundProperties::btnFileEllipsisClick);
    // The file box is in row 0 and spans one column, which leaves column 2 free for the button.
    f->addWidget(btnFileEllipsis, 0, 2);
    add_buttons(QSize(330, 86));
}

void TfrmSoundProperties::btnFileEllipsisClick() {
    QFileDialog chooser(this);
    chooser.setObjectName("dlgOpenSound");
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setNameFilter("*.wav");
    chooser.setDefaultSuffix("wav");
    chooser.selectFile("*.wav");
    chooser.setOption(QFileDialog::ReadOnly, false);
    chooser.setSizeGripEnabled(true);
    // Leaving the chooser without a file keeps the path already in the box. A chosen one goes to
    // the box only; the action gets it on OK.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    txtFile->setText(chooser.selectedFiles().first());
}

void TfrmSoundProperties::load(action_rec& action) {
    txtFile->setText(qs(var_get(action.vars, "FILE")));
    txtFile->setFocus();
}

void TfrmSoundProperties::store(action_rec& action) { var_set(action.vars, "FILE", text_of(txtFile), 1); }

TfrmExecuteCommand::TfrmExecuteCommand(QWidget* parent) : action_properties(parent) {
    setObjectName("TfrmExecuteCommand");
    setWindowTitle("Execute Command");
    // Set before the dialog is shown, because changing the flags of a visible window hides it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QGridLayout* f = form();
    txtCommand = labelled_box(f, this, "Command", "txtCommand");
    txtArguments = labelled_box(f, this, "Arguments", "txtArguments");
    add_buttons(QSize(330, 114));
}

// Refills both boxes at each edit, so that a dialog used for several actions does not show the
// previous one's text.
void TfrmExecuteCommand::load(action_rec& action) {
    txtCommand->setText(qs(var_get(action.vars, "COMMAND")));
    txtArguments->setText(qs(var_get(action.vars, "ARGUMENTS")));
    txtCommand->setFocus();
}

void TfrmExecuteCommand::store(action_rec& action) {
    var_set(action.vars, "COMMAND", text_of(txtCommand), 1);
    var_set(action.vars, "ARGUMENTS", text_of(txtArguments), 1);
}
