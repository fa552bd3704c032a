#include "ui/fonts.h"

namespace ui {

void InstallFonts()
{
    QFont::insertSubstitution(kUiFontFamily, QStringLiteral("IPAPGothic"));
}

QFont ListFont()
{
    QFont f(kUiFontFamily);
    f.setPointSizeF(9.75);
    return f;
}

} // namespace ui
