#pragma once
// File names are bytes. These turn them into text and back without losing
// any of them, and into text fit to show.
//
// PathText/PathBytes are inverse for every byte string: valid UTF-8 becomes
// its characters, each byte of an invalid sequence becomes the lone low
// surrogate U+DC00 + byte (the "surrogateescape" convention), and back. For
// valid UTF-8 names both agree with QFile::encodeName/decodeName under a
// UTF-8 locale, so a QString path can carry any name a folder may hold.
// Thread-safe (pure functions).

#include <QByteArray>
#include <QString>

namespace platform {

QString PathText(const QByteArray &bytes);
QByteArray PathBytes(const QString &text);

// A name for the user to read: UTF-8; else the locale's encoding; else
// cp932 (names from older Japanese systems); else UTF-8 with each byte that
// decodes to nothing shown as "\xFF". Never empty for a non-empty name.
QString DisplayName(const QByteArray &bytes);

} // namespace platform
