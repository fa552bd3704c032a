#pragma once
// The media command interpreter (mciparse.h lists its command strings), with
// two kinds of device:
// - "cdaudio": a drive of the CD reader library, played digitally: its
//   sectors are read from the start of a track towards the end of the disc
//   and streamed to a sound output. Positions follow the samples heard.
//   Which drive is the owner's choice (SetCdAudioDrive), drive 0 at first.
// - type "MPEGVideo" under an alias: an MPEG audio file decoded with
//   libmpg123 and streamed to a sound output of its own.
//
// Threads: one thread (the user-interface thread) makes the interpreter,
// sends every command and destroys it. Decoding and reading run on each
// device's output thread (see soundoutput.h).

#include "media/soundoutput.h"

#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace media {

// The table of contents of the disc in a CD drive: track k (1-based) is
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

// The CD audio device's own access to a drive. Opened on the interpreter's
// thread; ReadToc there too, while no play runs; ReadSectors on the output's
// thread while a play runs.
class CdAudioDrive {
public:
    virtual ~CdAudioDrive() = default;
    // False when there is no readable disc.
    virtual bool ReadToc(CdAudioToc &toc) = 0;
    // count sectors (2352 bytes of 16-bit stereo PCM each) from lba into out.
    virtual bool ReadSectors(uint32_t lba, uint32_t count, uint8_t *out) = 0;
};
// Opens a handle of its own on drive driveIndex; null when there is none.
using CdAudioDriveOpener = std::function<std::unique_ptr<CdAudioDrive>(int driveIndex)>;

class MciInterpreter {
public:
    // Both are the caller's and outlive the interpreter.
    MciInterpreter(SoundSystem &sound, CdAudioDriveOpener opener);
    ~MciInterpreter();
    MciInterpreter(const MciInterpreter &) = delete;
    MciInterpreter &operator=(const MciInterpreter &) = delete;

    // Runs command; the reply text goes to reply, cut to replySize - 1 bytes
    // and terminated (empty on failure). Returns 0 on success, else an
    // MciResult.
    uint32_t Send(QByteArrayView command, char *reply, int replySize);
    // The drive "open cdaudio" opens from now on; an open device keeps its own.
    void SetCdAudioDrive(int driveIndex);
    // Stops and closes every device.
    void CloseAll();

private:
    struct Devices;
    std::unique_ptr<Devices> m_devices;
    SoundSystem &m_sound;
    CdAudioDriveOpener m_opener;
    int m_cdDrive = 0;
};

} // namespace media
