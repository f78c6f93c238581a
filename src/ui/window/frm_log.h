// TfrmLog ("Log"): a read-only text view of a test's progress lines or of
// the statistics of the selected tests. The engine's threads change its text
// only through the window's screen, which carries each change to the
// window's thread in order.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QPlainTextEdit;
class QPushButton;

class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* parent = nullptr);
    void append_line(const std::string& line);
    void set_text(const std::string& text);
    QString text() const;

    QPlainTextEdit* memoLog = nullptr;
    QPushButton* btnOk = nullptr;
};

// The lines of the current run in a test's log file: the file is read in
// pieces of at most 2047 bytes up to each line end; a piece that begins with
// the byte 1 (written where a run ended) drops everything before it. Each
// non-empty piece between carriage returns and line feeds becomes one line,
// and the lines are joined with "\n". Empty when the file cannot be opened.
// *read_to, when given, is how many bytes of the file were read (0 when it
// could not be opened).
std::string log_current_run(const std::string& path, int64_t* read_to = nullptr);
