#pragma once

// Checksums of a track's audio as rippers publish them: EAC's copy CRC
// (CRC-32 of the PCM, and of its non-zero 16-bit samples only),
// AccurateRip v1 and v2, AccurateRip's offset-finding checksum of sector
// 450, and the track's share of the CUETools database CRC of the whole disc.
// Pure; one TrackChecksums belongs to the thread that feeds it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace verify {

constexpr uint32_t kSamplesPerSector = 588;
constexpr uint32_t kBytesPerSector = 2352;
// AccurateRip leaves out the first five sectors of the disc but one sample,
// and the last five sectors; the CUETools CRC the first and last ten.
constexpr uint64_t kArSkipSamples = 5 * kSamplesPerSector;
constexpr uint64_t kCtdbSkipSamples = 10 * kSamplesPerSector;
constexpr uint32_t kSector450 = 450;

// Where a track lies on the disc, in samples (stereo pairs) of the audio
// session: the first audio track's INDEX 01 is sample 0.
struct TrackSpan {
    uint64_t discStart = 0;   // first sample of the track
    uint64_t samples = 0;     // its length
    uint64_t discSamples = 0; // length of all audio tracks together
    bool firstAudio = false;
    bool lastAudio = false;
};

struct TrackSums {
    uint64_t samples = 0; // how many were fed
    uint32_t crc32 = 0;
    uint32_t crc32NoNulls = 0;
    uint32_t arV1 = 0;
    uint32_t arV2 = 0;
    std::optional<uint32_t> sector450; // none for a track of 450 sectors or fewer
    uint32_t ctdbCrc = 0;              // CRC-32 of the track's part inside the disc CRC's window
    uint64_t ctdbBytes = 0;
    bool complete = false; // every sample of the span was fed
};

class TrackChecksums {
public:
    explicit TrackChecksums(const TrackSpan &span);
    // The next PCM of the track in order: 16-bit little-endian stereo, a
    // whole number of samples. Anything past the span's length is ignored.
    void Add(const uint8_t *pcm, size_t bytes);
    TrackSums Result() const;

private:
    void AddCrcs(const uint8_t *pcm, size_t bytes, bool zeros);
    // The CRC of the bytes; their non-zero words' joined on to m_crcNoNulls.
    uint32_t AddRuns(const uint8_t *pcm, size_t bytes);

    TrackSpan m_span;
    uint64_t m_fed = 0;
    uint64_t m_arFrom, m_arTo;     // 1-based positions counted, inclusive
    uint64_t m_ctdbFrom, m_ctdbTo; // byte range of the track inside the window
    uint32_t m_crcHead = 0, m_crcBody = 0, m_crcTail = 0; // before, inside, after the window
    uint64_t m_bodyBytes = 0, m_tailBytes = 0;
    uint32_t m_crcNoNulls = 0;
    uint32_t m_arLow = 0, m_arHigh = 0;
    uint32_t m_sector450 = 0;
};

// The CUETools database CRC of a disc from its tracks' sums in disc order;
// none unless every track was read whole.
std::optional<uint32_t> CtdbDiscCrc(const std::vector<TrackSums> &tracks);

// AccurateRip's offset-finding checksum of the sector of PCM at `pcm`
// (the v1 sum of its 588 samples with positions 1..588).
uint32_t Sector450Checksum(const uint8_t *pcm);

} // namespace verify
