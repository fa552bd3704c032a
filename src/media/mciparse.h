#pragma once
// The media command strings our interpreter understands, parsed into a
// record, and the texts of its replies. Pure functions: no device is touched.
//
//   open cdaudio [wait]
//   open "PATH" type MPEGVideo alias NAME [wait]     (PATH may hold blanks)
//   set DEVICE time format tmsf [wait]
//   play DEVICE [from N] [wait]
//   stop | close DEVICE [wait]
//   status DEVICE mode | position | current track | length track N [wait]
//
// Keywords, device names and aliases are compared without regard to case.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace media {

// Result codes of mciSendString: 0 on success, one of these otherwise.
enum MciResult : uint32_t {
    kMciOk = 0,
    kMciBadCommand = 1,    // does not parse, or asks for something not offered
    kMciUnknownDevice = 2, // no such device or alias open
    kMciCannotOpen = 3,    // a file that cannot be opened or decoded; no CD device
    kMciNotReady = 4,      // no readable disc
    kMciNoOutput = 5,      // no sound output
    kMciAlreadyOpen = 6,   // the name is in use
    kMciBadTrack = 7,      // a track the disc does not have
};

struct MciCommand {
    enum class Verb { Open, Set, Play, Stop, Close, Status };
    enum class Item { None, Mode, Position, CurrentTrack, LengthTrack };

    Verb verb = Verb::Stop;
    QByteArray device; // the device, alias or (open) the file path, as written
    QByteArray type;   // open: the device type, empty for cdaudio
    QByteArray alias;  // open
    std::optional<uint32_t> from; // play: a track (tmsf) or milliseconds
    Item item = Item::None;       // status
    uint32_t track = 0;           // status length track N
    bool wait = false;
};

// nullopt when the text is not one of the commands above.
std::optional<MciCommand> ParseMci(QByteArrayView text);

// ASCII comparison without regard to case.
bool SameName(QByteArrayView a, QByteArrayView b);

inline constexpr uint32_t kFramesPerSecond = 75; // CD frames (sectors)

// "tt:mm:ss:ff": a track and a position in CD frames into it.
QByteArray FormatTmsf(uint32_t track, uint32_t frames);
// "mm:ss:ff": a length in CD frames.
QByteArray FormatMsf(uint32_t frames);

// Copies text into reply, cut to replySize - 1 bytes and terminated; nothing
// when reply is null or replySize is 0.
void CopyReply(QByteArrayView text, char *reply, int replySize);

} // namespace media
