#include "ui/convertcommand.h"

#include <cmath>

namespace ui {

QString OutputExtension(int16_t outputMode)
{
    return outputMode == 0 ? QStringLiteral(".mp3") : QStringLiteral(".wav");
}

bool FindListedName(const QStringList &files, const QString &name, int16_t outputMode)
{
    return files.contains(name + OutputExtension(outputMode), Qt::CaseSensitive);
}

QString TrackItemText(int trackNumber)
{
    return QStringLiteral("Track %1").arg(trackNumber, 2, 10, QLatin1Char('0'));
}

EncoderConfig MakeEncoderConfig(const QString &bitrateText, int qualityIndex)
{
    EncoderConfig c{};
    c.kind = BE_CONFIG_LAME;
    c.version = BE_CONFIG_VERSION;
    c.size = BE_CONFIG_SIZE;
    c.sampleRate = 44100;
    c.mode = 1; // joint stereo
    c.bitrateKbps = static_cast<uint32_t>(std::lround(bitrateText.trimmed().toDouble()));
    switch (qualityIndex) {
    case 0: c.preset = 1; break;
    case 2: c.preset = 2; break;
    default: c.preset = 0; break;
    }
    c.mpegVersion = 1;
    c.privateBit = 1;
    c.crc = 1;
    c.copyright = 1;
    c.original = 1;
    c.vbrMethod = -1;
    return c;
}

} // namespace ui
