#pragma once
// The windows' text font. "ＭＳ Ｐゴシック" is not installed on Linux; the
// substitution maps it to the IPA proportional Gothic, which has every glyph
// the windows show, half-width katakana included.

#include <QFont>

namespace ui {

inline const QString kUiFontFamily = QStringLiteral("ＭＳ Ｐゴシック");

// Registers the substitution; call once after the application object exists.
void InstallFonts();
// "ＭＳ Ｐゴシック" 9.75 pt.
QFont ListFont();

} // namespace ui
