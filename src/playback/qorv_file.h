#pragma once
// QORV_File: the calls of file playback, sent to the media engine: a listed
// MP3 through the interpreter's MPEGVideo device under the alias "MP3Play",
// a WAV through the wave player, looping, and a FLAC as a WAV. Call from
// the user-interface thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace media {
class MediaCommands;
}

namespace QORV_File {

// Reply buffer of the mode query.
inline constexpr int kMp3ModeSize = 30;

enum class FileKind { Other, Wav, Mp3, Flac };
// The last three characters of path, case ignored ("wav", "mp3"; the last
// four for "flac").
FileKind KindOf(QByteArrayView path);

// The folder caption as bytes (platform::PathBytes), "/" and the raw name.
QByteArray PlayPath(const QString &folder, const QByteArray &rawName);

// path is the PlayFilePath of the caller.
void Mp3Play(media::MediaCommands &media, const QByteArray &path);
void Mp3Stop(media::MediaCommands &media);
bool Mp3IsPlaying(media::MediaCommands &media);
void Mp3Repeat(media::MediaCommands &media);
void WavPlay(media::MediaCommands &media, const QByteArray &path);
void WavStop(media::MediaCommands &media);

} // namespace QORV_File
