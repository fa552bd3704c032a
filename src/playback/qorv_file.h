#pragma once
// QORV_File: playing a listed MP3 (the interpreter's MPEGVideo device under
// the alias "MP3Play", restarted by Timer2) or WAV file (the wave player,
// looping), and StopAllPlayback. All of it runs on the user-interface thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QTimer;

namespace QORV_File {

// The file chosen for playback: the output folder as shown, "/", and the
// file's name as listed (its raw bytes). Empty at start.
extern QByteArray PlayFilePath;

inline constexpr int kMp3ModeSize = 30;
extern char Mp3Mode[kMp3ModeSize];

enum class FileKind { Other, Wav, Mp3 };
// The last three characters of path, case ignored.
FileKind KindOf(QByteArrayView path);

// The folder caption as bytes (platform::PathBytes), "/" and the raw name.
QByteArray PlayPath(const QString &folder, const QByteArray &rawName);

void Mp3Play();
void Mp3Stop();
bool Mp3IsPlaying();
void Mp3Repeat();
void WavPlay();
void WavStop();

// Stops CD playback while Timer1 runs, MP3 playback while Timer2 runs, and
// the wave sound while WavPlaying is set for a WAV PlayFilePath. Changes no
// label and no button.
void StopAllPlayback(QTimer &Timer1, QTimer &Timer2);

} // namespace QORV_File
