// The dialogs' size: what their layouts need at the font in use, never less
// than the size they were designed at.
#pragma once

#include <QSize>

class QWidget;

// Gives dialog the larger of design and its layout's minimum as its minimum
// size, and grows it to that when it is smaller. Called before the dialog
// shows, once its controls hold what it will show.
void dialog_fit(QWidget* dialog, QSize design);
