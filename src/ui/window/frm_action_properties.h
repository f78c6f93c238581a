// The properties dialogs of the actions that take parameters: e-mail, sound
// and command. Each edits the parameters of one action of the test dialog's
// working copy; the test changes only when the test dialog's OK applies it.
// Cancel, Escape and the close box leave the action unchanged.
#pragma once

#include <QDialog>

struct action_rec;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

// What each properties dialog offers the test dialog.
class action_properties : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // Shows the action's parameters modally; true when OK stored them.
    bool edit(action_rec* action);

protected:
    virtual void load(action_rec& action) = 0;
    virtual void store(action_rec& action) = 0;
    void btnOkayClick();
    // The grid of captions and boxes the dialog fills, then OK and Cancel at
    // its bottom right; design is the dialog's smallest size.
    QGridLayout* form();
    void add_buttons(QSize design);

    action_rec* action_ = nullptr;
    QGridLayout* form_ = nullptr;
    QSize design_;

public:
    QPushButton* btnOkay = nullptr;
    QPushButton* btnCancel = nullptr;
};

// "Properties" of an EMAIL action: TO, FROM, HOST, PORT and PRIORITY, with
// the settings and fixed placeholders as defaults for empty parameters.
class TfrmEmailProperties : public action_properties {
    Q_OBJECT
public:
    explicit TfrmEmailProperties(QWidget* parent = nullptr);
    QLineEdit* txtEmailTo = nullptr;
    QLineEdit* txtFrom = nullptr;
    QLineEdit* txtHost = nullptr;
    QLineEdit* txtPort = nullptr;
    QComboBox* cboPriority = nullptr;

protected:
    void load(action_rec& action) override;
    void store(action_rec& action) override;
};

// "Sound Properties" of a SOUND action: FILE, stored as typed or chosen.
class TfrmSoundProperties : public action_properties {
    Q_OBJECT
public:
    explicit TfrmSoundProperties(QWidget* parent = nullptr);
    // "...": a file chooser for wave files; the chosen path replaces the box.
    void btnFileEllipsisClick();
    QLineEdit* txtFile = nullptr;
    QToolButton* btnFileEllipsis = nullptr;

protected:
    void load(action_rec& action) override;
    void store(action_rec& action) override;
};

// "Execute Command" of an EXEC action: COMMAND and ARGUMENTS, stored as
// typed. Stays on top of other windows.
class TfrmExecuteCommand : public action_properties {
    Q_OBJECT
public:
    explicit TfrmExecuteCommand(QWidget* parent = nullptr);
    QLineEdit* txtCommand = nullptr;
    QLineEdit* txtArguments = nullptr;

protected:
    void load(action_rec& action) override;
    void store(action_rec& action) override;
};

// The placeholders the e-mail properties show when neither the action nor
// the settings name a recipient, sender or server.
inline constexpr const char* ACTION_PLACEHOLDER_TO = "operator@example.com";
inline constexpr const char* ACTION_PLACEHOLDER_FROM = "trevalo@example.com";
inline constexpr const char* ACTION_PLACEHOLDER_SERVER = "mail.example.com";
