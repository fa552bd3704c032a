#pragma once
// mciSendString: our interpreter of the media command strings (mciparse.h
// lists them). Two kinds of device:
// - "cdaudio": the default CD drive, played digitally: its sectors are read
//   from the start of a track towards the end of the disc and streamed to a
//   sound output. Positions follow the samples heard.
// - type "MPEGVideo" under an alias: an MPEG audio file decoded with
//   libmpg123 and streamed to a sound output of its own.
//
// Call from one thread (the user-interface thread). Decoding, reading and
// streaming run on each device's output thread.

#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Runs command; the reply text goes to reply, cut to replySize - 1 bytes and
// terminated (empty on failure). Returns 0 on success, else an MciResult.
uint32_t mciSendString(QByteArrayView command, char *reply, int replySize);

// Tests put a recorder here; an empty handler means the interpreter.
using MciHandler = std::function<uint32_t(QByteArrayView command, char *reply, int replySize)>;
MciHandler SetMciHandler(MciHandler handler);
// The interpreter itself, for a handler that records and passes on.
uint32_t MciInterpret(QByteArrayView command, char *reply, int replySize);

// The table of contents of the disc in the CD drive: track k (1-based) is
// tracks[k - 1]; a track's sectors run to the next track's start or the
// lead-out.
struct CdAudioTrack {
    uint32_t start = 0; // logical block number
    bool audio = true;
};
struct CdAudioToc {
    std::vector<CdAudioTrack> tracks;
    uint32_t leadOut = 0;
};

// The CD audio device's own access to the default CD drive, given by the
// program. Open on the interpreter's thread; ReadToc there too, while no
// play runs; ReadSectors on the output's thread while a play runs.
class CdAudioDrive {
public:
    virtual ~CdAudioDrive() = default;
    // False when there is no readable disc.
    virtual bool ReadToc(CdAudioToc &toc) = 0;
    // count sectors (2352 bytes of 16-bit stereo PCM each) from lba into out.
    virtual bool ReadSectors(uint32_t lba, uint32_t count, uint8_t *out) = 0;
};
// Opens a handle of its own on the default drive; null when there is none.
using CdAudioDriveOpener = std::function<std::unique_ptr<CdAudioDrive>()>;
void SetCdAudioDriveOpener(CdAudioDriveOpener opener);

// Stops and closes every device (the end of the program does this too).
void CloseAllMciDevices();

} // namespace platform
