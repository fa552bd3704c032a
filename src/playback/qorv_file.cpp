#include "playback/qorv_file.h"

#include "media/mediaengine.h"
#include "platform/pathnames.h"

namespace QORV_File {

namespace {
void send(media::MediaCommands &media, const QByteArray &command) { media.mciSendString(command, nullptr, 0); }
} // namespace

FileKind KindOf(QByteArrayView path)
{
    const QByteArrayView last3 = path.size() >= 3 ? path.last(3) : path;
    if (last3.compare("WAV", Qt::CaseInsensitive) == 0)
        return FileKind::Wav;
    if (last3.compare("MP3", Qt::CaseInsensitive) == 0)
        return FileKind::Mp3;
    if (path.size() >= 4 && path.last(4).compare("FLAC", Qt::CaseInsensitive) == 0)
        return FileKind::Flac;
    return FileKind::Other;
}

QByteArray PlayPath(const QString &folder, const QByteArray &rawName)
{
    return platform::PathBytes(folder) + '/' + rawName;
}

void Mp3Play(media::MediaCommands &media, const QByteArray &path)
{
    if (media.mciSendString("open \"" + path + "\" type MPEGVideo Alias MP3Play", nullptr, 0) == 0)
        send(media, "play MP3Play");
}

void Mp3Stop(media::MediaCommands &media)
{
    send(media, "stop MP3Play");
    send(media, "close MP3Play");
}

bool Mp3IsPlaying(media::MediaCommands &media)
{
    char mode[kMp3ModeSize] = {};
    media.mciSendString("status MP3Play mode", mode, kMp3ModeSize);
    return qstrncmp(mode, "playing", 7) == 0;
}

void Mp3Repeat(media::MediaCommands &media)
{
    if (!Mp3IsPlaying(media)) {
        send(media, "stop MP3Play");
        send(media, "play MP3Play from 0");
    }
}

void WavPlay(media::MediaCommands &media, const QByteArray &path)
{
    if (media.waveOutGetNumDevs() > 0)
        media.PlaySound(path.constData(), media::SND_ASYNC | media::SND_LOOP);
}

void WavStop(media::MediaCommands &media) { media.PlaySound(nullptr, 0); }

} // namespace QORV_File
