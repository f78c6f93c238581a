// TfrmTest's panel for a custom-script test: the host and port its script
// may connect to, a plain-text editor for the script and the Check button,
// which runs the same syntax check as `trevalo check-script`. OK stores the
// script only when it loads.
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <vector>

#include "ui/window/frm_test.h"
#include "ui/window/frm_test_widgets.h"

namespace {

// The result label has room for this many lines; the tooltip has them all.
constexpr int kShownProblems = 3;

// Ctrl+Tab types a tab into the script, since Tab itself moves on through
// the dialog as in every other box.
class tab_typer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Tab || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
        auto* editor = qobject_cast<QPlainTextEdit*>(watched);
        if (!editor || editor->isReadOnly()) return false;
        editor->insertPlainText("\t");
        return true;
    }
};

QString qs(const std::string& s) { return QString::fromLocal8Bit(s); }

std::string local(const QString& s) { return s.toLocal8Bit().toStdString(); }

}  // namespace

using namespace frm_test_widgets;

void TfrmTest::build_script() {
    QGridLayout* grid = nullptr;
    pnlScript = panel(this, "pnlScript", &grid);
    panel_area_->addWidget(pnlScript, 0, 0);
    QWidget* p = pnlScript;

    grid->addWidget(label(p, "Host"), 0, 0);
    txtScriptHost = box(p, "txtScriptHost");
    grid->addWidget(txtScriptHost, 0, 1);
    grid->addWidget(label(p, "Port"), 0, 2);
    txtScriptPort = box(p, "txtScriptPort", 100);
    txtScriptPort->setValidator(new QIntValidator(0, 65535, txtScriptPort));
    grid->addWidget(txtScriptPort, 0, 3);

    txtScript = new QPlainTextEdit(p);
    txtScript->setObjectName("txtScript");
    // Script lines are read one by one: no wrapping, a fixed-width font.
    txtScript->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab and Shift+Tab move on through the dialog, as in every other box;
    // Ctrl+Tab types a tab.
    txtScript->setTabChangesFocus(true);
    txtScript->installEventFilter(new tab_typer(txtScript));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(font().pointSize() + 1);
    txtScript->setFont(fixed);
    txtScript->setTabStopDistance(4 * QFontMetricsF(fixed).horizontalAdvance(' '));
    txtScript->setMinimumHeight(4 * QFontMetrics(fixed).lineSpacing() + 2 * txtScript->frameWidth() + 8);
    grid->addWidget(txtScript, 1, 0, 1, 4);

    btnCheckScript = new QPushButton("Check", p);
    btnCheckScript->setObjectName("btnCheckScript");
    btnCheckScript->setMinimumWidth(std::max(80, btnCheckScript->sizeHint().width()));
    btnCheckScript->setAutoDefault(false);
    connect(btnCheckScript, &QPushButton::clicked, this, [this] { btnCheckScriptClick(); });

    lblScriptCheck = new QLabel(p);
    lblScriptCheck->setObjectName("lblScriptCheck");
    lblScriptCheck->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblScriptCheck->setTextFormat(Qt::PlainText);
    lblScriptCheck->setWordWrap(false);
    // Room for every line the check shows, so a result never moves the rest.
    lblScriptCheck->setMinimumHeight(kShownProblems * lblScriptCheck->fontMetrics().lineSpacing());
    auto* result = new QHBoxLayout;
    result->setSpacing(8);
    result->addWidget(btnCheckScript, 0, Qt::AlignVCenter);
    result->addWidget(lblScriptCheck, 1);
    grid->addLayout(result, 2, 0, 1, 4);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    // What a check found no longer holds once the text changes.
    connect(txtScript, &QPlainTextEdit::textChanged, this, [this] {
        lblScriptCheck->clear();
        lblScriptCheck->setToolTip(QString());
    });
}

void TfrmTest::fill_script() {
    const var_list& v = edit_->vars;
    pnlScript->show();
    txtScriptHost->setText(qs(var_get(v, "HOST")));
    txtScriptPort->setText(qs(var_get(v, "PORT")));
    txtScript->setPlainText(qs(var_get(v, TST_SCRIPT_PARAM)));
    lblScriptCheck->clear();
    lblScriptCheck->setToolTip(QString());
}

bool TfrmTest::btnCheckScriptClick() {
    const std::string text = local(txtScript->toPlainText());
    std::vector<scr_problem> problems;
    bool loads = false;
    if (text.size() > TST_SCRIPT_MAX) {
        // It would be cut when stored: refused like a script that does not load.
        problems.push_back({0, "the script is longer than " + std::to_string(TST_SCRIPT_MAX) + " bytes"});
    } else {
        loads = tst_check_script(text, &problems);
    }

    QPalette colours = lblScriptCheck->palette();
    colours.setColor(QPalette::WindowText, loads ? palette().color(QPalette::WindowText) : QColor(Qt::darkRed));
    lblScriptCheck->setPalette(colours);
    if (loads) {
        lblScriptCheck->setText("Script OK");
        lblScriptCheck->setToolTip(QString());
        return true;
    }

    QStringList lines;
    for (const scr_problem& p : problems)
        lines << (p.line > 0 ? QString("Line %1: %2").arg(p.line).arg(qs(p.text)) : qs(p.text));
    if (lines.isEmpty()) lines << "The script does not load";
    QStringList shown = lines.mid(0, kShownProblems);
    if (lines.size() > kShownProblems) {
        shown = lines.mid(0, kShownProblems - 1);
        shown << QString("... and %1 more").arg(lines.size() - (kShownProblems - 1));
    }
    lblScriptCheck->setText(shown.join('\n'));
    lblScriptCheck->setToolTip(lines.join('\n'));

    // The cursor goes to the topmost line named, ready for the fix.
    int first = 0;
    for (const scr_problem& p : problems)
        if (p.line > 0 && (first == 0 || p.line < first)) first = p.line;
    QTextBlock block = txtScript->document()->findBlockByNumber(first - 1);
    if (first > 0 && block.isValid()) {
        txtScript->setTextCursor(QTextCursor(block));
        txtScript->ensureCursorVisible();
    }
    txtScript->setFocus();
    return false;
}

void TfrmTest::store_script() {
    var_list& v = edit_->vars;
    var_set(v, "HOST", local(txtScriptHost->text()));
    var_set(v, "PORT", local(txtScriptPort->text()), 1);
    // Exactly as typed: the store escapes line breaks and backslashes.
    var_set(v, TST_SCRIPT_PARAM, local(txtScript->toPlainText()), 1);
}

