// The icon drawn: a green disc with a white tick, as in trevalo.svg.
#include "ui/window/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// Paints one picture at five pixel sizes into a fallback icon, which the theme lookup returns only
// when the desktop theme has no icon of that name.
QIcon app_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Lets one set of coordinates on a 64 by 64 grid serve each size: at 16 the factor is 0.25
        // and the 58-wide disc covers 14.5 pixels.
        p.scale(size / 64.0, size / 64.0);
        p.setPen(QPen(QColor(20, 90, 40), 3));
        p.setBrush(QColor(40, 160, 70));
        p.drawEllipse(QRectF(3, 3, 58, 58));
        QPainterPath tick;
        tick.moveTo(17, 33);
        tick.lineTo(28, 44);
        tick.lineTo(48, 21);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
        icon.addPixmap(pixmap);
    }
    return QIcon::fromTheme("trevalo", icon);
}
