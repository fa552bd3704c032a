#include "ui/gradient.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace ui {

void PaintGradient(QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0)
        return;
    const double k = h / 3.142;
    QPainter p(&image);
    // Rows 0..h inclusive, as the original drawing loop; row h falls outside.
    for (int y = 0; y <= h; ++y) {
        // nearbyint under the default rounding mode rounds halves to even.
        const int c = static_cast<int>(std::nearbyint(std::fabs(std::sin(y / k) * 220.0)));
        p.setPen(QColor(c, c, c + 30));
        p.drawLine(0, y, w, y);
    }
}

} // namespace ui
