// The action properties dialogs: each loads its action's parameters on
// opening and stores them on OK.
#include "ui/window/frm_action_properties.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/engine.h"

namespace {

QString qs(const std::string& s) { return QString::fromLocal8Bit(s); }
std::string text_of(const QLineEdit* box) { return box->text().toLocal8Bit().toStdString(); }

QLineEdit* labelled_box(QWidget* parent, const char* caption, const char* name, int y, int x = 100, int w = 220) {
    auto* l = new QLabel(caption, parent);
    l->move(8, y + 3);
    l->adjustSize();
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, w, 21);
    return e;
}

void small_fixed(QDialog* d, int w, int h) {
    QFont small = d->font();
    small.setPointSize(8);
    d->setFont(small);
    d->setFixedSize(w, h);
    d->setModal(true);
}

// The first non-empty of the texts.
std::string first_set(std::initializer_list<std::string> texts) {
    for (const std::string& t : texts)
        if (!t.empty()) return t;
    return {};
}

}  // namespace

bool action_properties::edit(action_rec* action) {
    if (!action) return false;
    action_ = action;
    load(*action);
    const bool stored = exec() == QDialog::Accepted;
    action_ = nullptr;
    return stored;
}

void action_properties::btnOkayClick() {
    if (action_) store(*action_);
    accept();
}

void action_properties::add_buttons(int w, int h) {
    btnOkay = new QPushButton("&OK", this);
    btnOkay->setObjectName("btnOkay");
    btnOkay->setGeometry(w - 168, h - 33, 75, 25);
    btnOkay->setDefault(true);
    btnOkay->setAutoDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(w - 85, h - 33, 75, 25);
    btnCancel->setAutoDefault(false);
    connect(btnOkay, &QPushButton::clicked, this, &action_properties::btnOkayClick);
    connect(btnCancel, &QPushButton::clicked, this, &action_properties::reject);
}

TfrmEmailProperties::TfrmEmailProperties(QWidget* parent) : action_properties(parent) {
    setObjectName("TfrmEmailProperties");
    setWindowTitle("Properties");
    small_fixed(this, 330, 170);
    txtEmailTo = labelled_box(this, "Send E-mail To", "txtEmailTo", 10);
    txtFrom = labelled_box(this, "From", "txtFrom", 38);
    txtHost = labelled_box(this, "SMTP Server", "txtHost", 66, 100, 160);
    txtPort = new QLineEdit(this);
    txtPort->setObjectName("txtPort");
    txtPort->setGeometry(266, 66, 54, 21);
    auto* l = new QLabel("Priority", this);
    l->move(8, 97);
    l->adjustSize();
    cboPriority = new QComboBox(this);
    cboPriority->setObjectName("cboPriority");
    cboPriority->setEditable(true);
    cboPriority->setInsertPolicy(QComboBox::NoInsert);
    cboPriority->addItems({"Low", "Normal", "High"});
    cboPriority->setGeometry(100, 94, 100, 22);
    add_buttons(330, 170);
}

void TfrmEmailProperties::load(action_rec& action) {
    const var_list& v = action.vars;
    txtEmailTo->setText(qs(first_set({var_get(v, "TO"), cfg_get("EMAIL"), ACTION_PLACEHOLDER_TO})));
    txtFrom->setText(qs(first_set({var_get(v, "FROM"), cfg_get("FROM"), ACTION_PLACEHOLDER_FROM})));
    txtHost->setText(qs(first_set({var_get(v, "HOST"), cfg_get("SERVER"), ACTION_PLACEHOLDER_SERVER})));
    txtPort->setText(qs(first_set({var_get(v, "PORT"), cfg_get("PORT"), "25"})));
    const std::string& priority = var_get(v, "PRIORITY");
    int item = 1;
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
    const int item = cboPriority->findText(cboPriority->currentText(), Qt::MatchFixedString);
    var_set(v, "PRIORITY", std::to_string(item));
}

TfrmSoundProperties::TfrmSoundProperties(QWidget* parent) : action_properties(parent) {
    setObjectName("TfrmSoundProperties");
    setWindowTitle("Sound Properties");
    small_fixed(this, 330, 86);
    txtFile = labelled_box(this, "File", "txtFile", 12, 40, 250);
    btnFileEllipsis = new QPushButton("...", this);
    btnFileEllipsis->setObjectName("btnFileEllipsis");
    btnFileEllipsis->setGeometry(296, 12, 24, 21);
    btnFileEllipsis->setAutoDefault(false);
    connect(btnFileEllipsis, &QPushButton::clicked, this, &TfrmSoundProperties::btnFileEllipsisClick);
    add_buttons(330, 86);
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
    small_fixed(this, 330, 114);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    txtCommand = labelled_box(this, "Command", "txtCommand", 12, 80, 240);
    txtArguments = labelled_box(this, "Arguments", "txtArguments", 40, 80, 240);
    add_buttons(330, 114);
}

void TfrmExecuteCommand::load(action_rec& action) {
    txtCommand->setText(qs(var_get(action.vars, "COMMAND")));
    txtArguments->setText(qs(var_get(action.vars, "ARGUMENTS")));
    txtCommand->setFocus();
}

void TfrmExecuteCommand::store(action_rec& action) {
    var_set(action.vars, "COMMAND", text_of(txtCommand), 1);
    var_set(action.vars, "ARGUMENTS", text_of(txtArguments), 1);
}
