// The log window, and what it shows of a running test's log file.
#include "ui/window/frm_log.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "ui/window/dialog_size.h"

// Shows log text in a read-only view and extracts the current run from a test's log file. The
// constructor builds the view and its OK button, and the three small methods convert between the
// byte strings of the callers and the view's QString using the local 8-bit encoding.
// log_current_run works apart from the dialog: it returns plain text and the number of bytes read.
TfrmLog::TfrmLog(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmLog");
    setWindowTitle("Log");
    setModal(true);
    memoLog = new QPlainTextEdit(this);
    memoLog->setObjectName("memoLog");
    memoLog->setReadOnly(true);
    memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnOk->setAutoDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &TfrmLog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    // The text view grows with the window; the button stays below it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 6);
    layout->addWidget(memoLog, 1);
    layout->addLayout(buttons);
    dialog_fit(this, QSize(550, 228));
}

void TfrmLog::append_line(const std::string& line) { memoLog->appendPlainText(QString::fromLocal8Bit(line)); }

void TfrmLog::set_text(const std::string& text) { memoLog->setPlainText(QString::fromLocal8Bit(text)); }

QString TfrmLog::text() const { return memoLog->toPlainText(); }

std::string log_current_run(const std::string& path, int64_t* read_to) {
    if (read_to) *read_to = 0;
    struct closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    // unique_ptr skips the deleter for a null pointer, so fclose runs only for a file that did
    // open, on whichever return is taken.
    std::unique_ptr<FILE, closer> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return {};
    std::string lines;
    auto add = [&lines](const char* text, size_t size) {
        size_t start = 0;
        // Running to i == size lets the end of the piece close a line as a line break does. For
        // "ab\r\n" the text is added at i = 2; at 3 and 4 start equals i, so no empty line
        // results.
        for (size_t i = 0; i <= size; ++i) {
            if (i < size && text[i] != '\r' && text[i] != '\n') continue;
            if (i > start) {
                if (!lines.empty()) lines += '\n';
                lines.append(text + start, i - start);
            }
            start = i + 1;
        }
    };
    char piece[2048];
    while (std::fgets(piece, sizeof piece, file.get())) {
        const size_t size = std::char_traits<char>::length(piece);
        if (size > 0 && piece[0] == 1) {
            lines.clear();
            add(piece + 1, size - 1);
        } else {
            add(piece, size);
        }
    }
    // ftello gives -1 on failure, which is reported as 0.
    if (read_to) *read_to = std::max<int64_t>(0, ftello(file.get()));
    return lines;
}
