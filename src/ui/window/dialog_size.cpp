#include "ui/window/dialog_size.h"

#include <QFontMetrics>
#include <QLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {
// The width of a digit in the font the windows were designed at.
constexpr double kDesignDigit = 8.0;
}  // namespace

double font_scale(const QWidget* widget) {
    return std::max(1.0, widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) / kDesignDigit);
}

int font_scaled(const QWidget* widget, int design) {
    return static_cast<int>(std::lround(design * font_scale(widget)));
}

void dialog_fit(QWidget* dialog, QSize design) {
    // Qt brings a widget's layout up to date only while the widget shows.
    // Controls shown or hidden while the dialog is closed (each kind of test
    // shows its own) would leave the inner layouts with the sizes of the
    // last kind shown: every layout of the dialog is redone, inner ones
    // first, so that each one's size reaches the layout around it.
    const QList<QWidget*> inside = dialog->findChildren<QWidget*>();
    for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
        QLayout* layout = (*it)->layout();
        if (!layout || (*it)->window() != dialog) continue;
        layout->invalidate();
        layout->activate();
    }
    QSize least = design;
    if (QLayout* layout = dialog->layout()) {
        layout->invalidate();
        layout->activate();
        least = least.expandedTo(layout->totalMinimumSize());
    }
    dialog->setMinimumSize(least);
    dialog->resize(dialog->size().expandedTo(least));
}
