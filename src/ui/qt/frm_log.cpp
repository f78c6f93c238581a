// The log window's text follows the engine's log calls.
#include "ui/qt/frm_log.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TfrmLog::TfrmLog(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmLog");
    setWindowTitle("Log");
    resize(560, 380);
    // The dialog is the Qt parent of the text box and the layout, so both are deleted with it and
    // need no destructor here.
    memoLog_ = new QPlainTextEdit(this);
    memoLog_->setObjectName("memoLog");
    memoLog_->setReadOnly(true);
    memoLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memoLog_);
}

// Each call starts a new paragraph, so line comes without its newline.
void TfrmLog::append_line(const std::string& line) { memoLog_->appendPlainText(QString::fromLocal8Bit(line)); }

void TfrmLog::set_text(const std::string& text) { memoLog_->setPlainText(QString::fromLocal8Bit(text)); }

QString TfrmLog::text() const { return memoLog_->toPlainText(); }
