#include "ui/chrome.h"

#include <QCursor>
#include <QWidget>

namespace ui {

void TakeAnchor(int index)
{
    const QPoint p = QCursor::pos();
    AnchorX[index] = static_cast<int16_t>(p.x());
    AnchorY[index] = static_cast<int16_t>(p.y());
}

void AnimateOpen(QWidget *, int) {}
void AnimateClose(QWidget *, int) {}

} // namespace ui
