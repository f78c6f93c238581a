#include "ui/window/dialog_size.h"

#include <QLayout>
#include <QWidget>

void dialog_fit(QWidget* dialog, QSize design) {
    QSize least = design;
    if (QLayout* layout = dialog->layout()) {
        layout->invalidate();
        layout->activate();
        least = least.expandedTo(layout->totalMinimumSize());
    }
    dialog->setMinimumSize(least);
    dialog->resize(dialog->size().expandedTo(least));
}
