#pragma once
// modGeneral: the two extraction loops and the program's text routine.
// Both loops are called on the user-interface thread and keep its order of
// events: progress, messages and one yield to the event loop per block of
// 26 sectors. Reading, encoding and writing run on worker threads of their
// own for the length of the call (see BlockPipeline). The progress window
// they create is the only widget they know, through ProgressView, which
// also shows their messages.

#include "engine/progress.h"
#include "lame_enc.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace modGeneral {

// Set by the progress window's Cancel, cleared by the convert command and
// by each extraction. MP3 stops after the next block; WAV finishes the track.
// Both flags belong to the user-interface thread; the workers never see them.
extern bool CancelRequested;
// Set by the window when the program is being left during a conversion;
// WAV stops after the current block, MP3 as after a Cancel; both close a
// valid, shorter file.
// Nothing in the engine clears it.
extern bool AbortRequested;

enum class RipResult {
    Written,        // the file exists (possibly shorter after a read failure, cancel or abort)
    FileNotCreated, // the output file could not be created; reported, nothing read
    SetupFailed,    // MP3 only: the encoder refused its set-up or could not be loaded; no file
    WriteFailed,    // the file took no more (disk full, size limit, I/O error); reported, the
                    // file keeps what was written (a true header, or whole MP3 frames)
};

// True while an extraction runs (the window may refuse commands meanwhile).
bool ExtractionRunning();

// Copies sectors [StartSector, EndSector) of the open drive into FileN, a
// WAV file of 44.1 kHz 16-bit stereo PCM.
RipResult RipToWav(const QString &FileN, int32_t StartSector, int32_t EndSector,
                   const engine::ProgressFactory &progress);
// The same range encoded to MP3 with Config (not changed).
RipResult RipToMp3(const QString &FileN, int32_t StartSector, int32_t EndSector,
                   const EncoderConfig &Config, const engine::ProgressFactory &progress);

// Bytes in the ANSI code page (cp932); zero bytes are skipped, not an end.
QString BytesToText(QByteArrayView Bytes);

} // namespace modGeneral
