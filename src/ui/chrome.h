#pragma once
// Window chrome shared by both windows: the pointer anchors taken when a
// window loads (entry 0 main window, entry 1 progress window) and the zoom
// animation between such a point and the window.

#include <cstdint>

class QWidget;

namespace ui {

inline int16_t AnchorX[2] = {0, 0};
inline int16_t AnchorY[2] = {0, 0};

// Stores the pointer's screen position as anchor entry index (0, 0 when unknown).
void TakeAnchor(int index);
// Zoom from the anchor to the window, and back. Nothing happens yet.
void AnimateOpen(QWidget *window, int index);
void AnimateClose(QWidget *window, int index);

} // namespace ui
