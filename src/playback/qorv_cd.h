#pragma once
// QORV_CD: CD playback through the media command interpreter's "cdaudio"
// device. All of it runs on the user-interface thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace QORV_CD {

// Reply buffer of every status query.
inline constexpr int kCdReplySize = 1024;
extern char CdReply[kCdReplySize];

// "open cdaudio wait"; "set cdaudio time format tmsf wait"; "play cdaudio from " + track.
void CdPlay(int16_t track);
// "stop cdaudio"; "close cdaudio".
void CdStop();
// "status cdaudio current track": the reply text (the track number).
QByteArray CdCurrentTrack();

// The two-digit fields of the replies, at their 1-based character positions;
// nullopt when missing or not a number.
std::optional<int> CdTrackLenMin(QByteArrayView lengthReply); // characters 1-2 of mm:ss:ff
std::optional<int> CdTrackLenSec(QByteArrayView lengthReply); // characters 4-5
std::optional<int> CdPosMin(QByteArrayView positionReply);    // characters 4-5 of tt:mm:ss:ff
std::optional<int> CdPosSec(QByteArrayView positionReply);    // characters 7-8

// The time left in the current track from a length and a position reply.
std::optional<int> RemainMin(QByteArrayView lengthReply, QByteArrayView positionReply);
// Seconds left below 60, with a leading "0" below 10.
std::optional<QString> RemainSec(QByteArrayView lengthReply, QByteArrayView positionReply);

// The same, each asking the device afresh: current track, its length, the position.
std::optional<int> CdRemainMin();
std::optional<QString> CdRemainSec();

// At most 2 seconds left, or no value: the end of the track.
bool IsTrackEnd(std::optional<int> minutes, const std::optional<QString> &seconds);

// One tick of Timer1: what lblTrack and lblTime show, and whether playback ends.
struct Tick {
    QString trackText;
    QString timeText;
    bool end = false;
};
Tick CdTick();

} // namespace QORV_CD
