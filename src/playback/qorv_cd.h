#pragma once
// QORV_CD: the command strings of CD playback, sent to the media engine's
// "cdaudio" device, and the arithmetic of its replies. Call from the
// user-interface thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace media {
class MediaCommands;
}

namespace QORV_CD {

// Reply buffer of every status query.
inline constexpr int kCdReplySize = 1024;

// "open cdaudio wait"; "set cdaudio time format tmsf wait"; "play cdaudio from " + track.
void CdPlay(media::MediaCommands &media, int16_t track);
// "stop cdaudio"; "close cdaudio".
void CdStop(media::MediaCommands &media);

// The two-digit fields of the replies, at their 1-based character positions;
// nullopt when missing or not a number.
std::optional<int> CdTrackLenMin(QByteArrayView lengthReply); // characters 1-2 of mm:ss:ff
std::optional<int> CdTrackLenSec(QByteArrayView lengthReply); // characters 4-5
std::optional<int> CdPosTrack(QByteArrayView positionReply);  // characters 1-2 of tt:mm:ss:ff
std::optional<int> CdPosMin(QByteArrayView positionReply);    // characters 4-5
std::optional<int> CdPosSec(QByteArrayView positionReply);    // characters 7-8

// The time left in the current track from one length and one position reply.
std::optional<int> RemainMin(QByteArrayView lengthReply, QByteArrayView positionReply);
// Seconds left below 60, with a leading "0" below 10.
std::optional<QString> RemainSec(QByteArrayView lengthReply, QByteArrayView positionReply);

// At most 2 seconds left, or no value: the end of the track.
bool IsTrackEnd(std::optional<int> minutes, const std::optional<QString> &seconds);

// One tick of Timer1. The device is asked whether it plays, then for its
// position, then for the length of the track that position lies in: one
// snapshot, so that minutes and seconds, track and length agree. A device
// that does not play (a play that could not start, a disc that failed, the
// end of the disc) is the end of playback.
struct Tick {
    std::optional<QString> trackText; // for lblTrack; nullopt: leave it
    QString timeText;                 // for lblTime
    bool end = false;
};
Tick CdTick(media::MediaCommands &media);

} // namespace QORV_CD
