#include "playback/qorv_cd.h"

#include "platform/mci.h"
#include "playback/cdaudiodrive.h"

namespace QORV_CD {

char CdReply[kCdReplySize] = {};

namespace {

void send(const QByteArray &command) { platform::mciSendString(command, nullptr, 0); }

QByteArray query(const QByteArray &command)
{
    platform::mciSendString(command, CdReply, kCdReplySize);
    return QByteArray(CdReply);
}

std::optional<int> field(QByteArrayView reply, int firstChar)
{
    const qsizetype at = firstChar - 1;
    if (reply.size() < at + 2)
        return std::nullopt;
    const char hi = reply[at], lo = reply[at + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
        return std::nullopt;
    return (hi - '0') * 10 + (lo - '0');
}

QByteArray lengthQuery() { return query("status cdaudio length track " + CdCurrentTrack()); }
QByteArray positionQuery() { return query("status cdaudio position"); }

} // namespace

void CdPlay(int16_t track)
{
    // The device plays drive 0 through the program's own binding.
    static const bool installed = (platform::SetCdAudioDriveOpener(&playback::OpenDefaultCdDrive), true);
    Q_UNUSED(installed);
    send("open cdaudio wait");
    send("set cdaudio time format tmsf wait");
    send("play cdaudio from " + QByteArray::number(track));
}

void CdStop()
{
    send("stop cdaudio");
    send("close cdaudio");
}

QByteArray CdCurrentTrack() { return query("status cdaudio current track"); }

std::optional<int> CdTrackLenMin(QByteArrayView lengthReply) { return field(lengthReply, 1); }
std::optional<int> CdTrackLenSec(QByteArrayView lengthReply) { return field(lengthReply, 4); }
std::optional<int> CdPosMin(QByteArrayView positionReply) { return field(positionReply, 4); }
std::optional<int> CdPosSec(QByteArrayView positionReply) { return field(positionReply, 7); }

std::optional<int> RemainMin(QByteArrayView lengthReply, QByteArrayView positionReply)
{
    const auto lenMin = CdTrackLenMin(lengthReply), posMin = CdPosMin(positionReply);
    const auto lenSec = CdTrackLenSec(lengthReply), posSec = CdPosSec(positionReply);
    if (!lenMin || !posMin || !lenSec || !posSec)
        return std::nullopt;
    int minutes = *lenMin - *posMin;
    if (*lenSec - *posSec < 0)
        --minutes;
    return minutes;
}

std::optional<QString> RemainSec(QByteArrayView lengthReply, QByteArrayView positionReply)
{
    const auto lenSec = CdTrackLenSec(lengthReply), posSec = CdPosSec(positionReply);
    if (!lenSec || !posSec)
        return std::nullopt;
    int seconds = *lenSec - *posSec;
    if (seconds < 0)
        seconds += 60;
    return seconds < 10 ? QStringLiteral("0%1").arg(seconds) : QString::number(seconds);
}

// One snapshot of length and position per operation, so that minutes and
// seconds never come from different moments.
std::optional<int> CdRemainMin()
{
    const QByteArray length = lengthQuery();
    return RemainMin(length, positionQuery());
}

std::optional<QString> CdRemainSec()
{
    const QByteArray length = lengthQuery();
    return RemainSec(length, positionQuery());
}

bool IsTrackEnd(std::optional<int> minutes, const std::optional<QString> &seconds)
{
    return !minutes || !seconds || (*minutes == 0 && seconds->toInt() <= 2);
}

Tick CdTick()
{
    Tick t;
    t.trackText = QStringLiteral("ﾄﾗｯｸ : ") + QString::fromLatin1(CdCurrentTrack());
    const std::optional<int> m = CdRemainMin();
    const std::optional<QString> s = CdRemainSec();
    t.end = IsTrackEnd(m, s);
    t.timeText = t.end ? QStringLiteral("00:00") : QString::number(*m) + QLatin1Char(':') + *s;
    return t;
}

} // namespace QORV_CD
