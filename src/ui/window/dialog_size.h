// The dialogs' size: what their layouts need at the font in use, never less
// than the size they were designed at.
#pragma once

#include <QSize>

class QWidget;

// Gives dialog the larger of design and its layout's minimum as its minimum
// size, and grows it to that when it is smaller. Called before the dialog
// shows, once its controls hold what it will show.
void dialog_fit(QWidget* dialog, QSize design);

// How much larger than the font the windows were designed at (Qt's default
// 9-point sans serif at 96 dots an inch, whose digits are 8 pixels wide)
// widget's font is; 1 for that font or a smaller one.
double font_scale(const QWidget* widget);
// A length designed at that font, grown in proportion for widget's font.
int font_scaled(const QWidget* widget, int design);
