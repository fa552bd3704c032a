#include "playback/qorv_file.h"

#include "platform/mci.h"
#include "platform/pathnames.h"
#include "platform/waveplayer.h"
#include "playback/qorv_cd.h"
#include "shell/qorv_b.h"

#include <QTimer>

namespace QORV_File {

QByteArray PlayFilePath;
char Mp3Mode[kMp3ModeSize] = {};

namespace {
void send(const QByteArray &command) { platform::mciSendString(command, nullptr, 0); }
} // namespace

FileKind KindOf(QByteArrayView path)
{
    const QByteArrayView last3 = path.size() >= 3 ? path.last(3) : path;
    if (last3.compare("WAV", Qt::CaseInsensitive) == 0)
        return FileKind::Wav;
    if (last3.compare("MP3", Qt::CaseInsensitive) == 0)
        return FileKind::Mp3;
    return FileKind::Other;
}

QByteArray PlayPath(const QString &folder, const QByteArray &rawName)
{
    return platform::PathBytes(folder) + '/' + rawName;
}

void Mp3Play()
{
    if (platform::mciSendString("open \"" + PlayFilePath + "\" type MPEGVideo Alias MP3Play", nullptr, 0) == 0)
        send("play MP3Play");
}

void Mp3Stop()
{
    send("stop MP3Play");
    send("close MP3Play");
}

bool Mp3IsPlaying()
{
    platform::mciSendString("status MP3Play mode", Mp3Mode, kMp3ModeSize);
    return qstrncmp(Mp3Mode, "playing", 7) == 0;
}

void Mp3Repeat()
{
    if (!Mp3IsPlaying()) {
        send("stop MP3Play");
        send("play MP3Play from 0");
    }
}

void WavPlay()
{
    if (platform::waveOutGetNumDevs() > 0)
        platform::PlaySound(PlayFilePath.constData(), platform::SND_ASYNC | platform::SND_LOOP);
}

void WavStop()
{
    platform::PlaySound(nullptr, 0);
    QORV_B::WavPlaying = false;
}

void StopAllPlayback(QTimer &Timer1, QTimer &Timer2)
{
    if (Timer1.isActive()) {
        Timer1.stop();
        QORV_CD::CdStop();
    }
    if (Timer2.isActive()) {
        Timer2.stop();
        Mp3Stop();
    }
    if (KindOf(PlayFilePath) == FileKind::Wav && QORV_B::WavPlaying)
        WavStop();
}

} // namespace QORV_File
