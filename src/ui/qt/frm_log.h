// TfrmLog: the log window, a read-only text view of a test's progress lines
// or of the statistics of the selected tests.
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;

class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* parent = nullptr);
    void append_line(const std::string& line);
    void set_text(const std::string& text);
    QString text() const;

private:
    QPlainTextEdit* memoLog_;
};
