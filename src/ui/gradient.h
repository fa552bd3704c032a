#pragma once
// The background both windows share: rows from RGB(0,0,30) through
// RGB(220,220,250) at half height and back.

class QImage;

namespace ui {

// Repaints the whole image with the gradient; the image keeps it.
void PaintGradient(QImage &image);

} // namespace ui
