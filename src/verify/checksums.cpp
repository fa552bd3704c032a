#include "verify/checksums.h"

#include "verify/pcmsums.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace verify {

namespace {

uint32_t Crc(uint32_t crc, const uint8_t *data, uint64_t bytes)
{
    return pcmsums::Crc32(crc, data, static_cast<size_t>(bytes));
}

uint32_t Combine(uint32_t first, uint32_t second, uint64_t secondBytes)
{
    if (secondBytes == 0)
        return first; // nothing joined on (the CRC of nothing is 0)
    // Blocks are mostly of one length: its operator is made once.
    thread_local uint64_t opBytes = 0;
    thread_local uint32_t op = 0;
    if (secondBytes != opBytes) {
        op = pcmsums::CombineGen(secondBytes);
        opBytes = secondBytes;
    }
    return pcmsums::CombineOp(first, second, op);
}

// Whether any aligned 16-bit word of the bytes is zero, eight bytes at a time.
bool HasZeroWord(const uint8_t *p, size_t bytes)
{
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        if ((v - 0x0001000100010001u) & ~v & 0x8000800080008000u)
            return true;
    }
    for (; i + 2 <= bytes; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0)
            return true;
    }
    return false;
}

} // namespace

TrackChecksums::TrackChecksums(const TrackSpan &span) : m_span(span)
{
    m_arFrom = span.firstAudio ? kArSkipSamples : 1;
    m_arTo = span.lastAudio ? (span.samples > kArSkipSamples ? span.samples - kArSkipSamples : 0) : span.samples;

    const uint64_t bytes = span.samples * 4;
    uint64_t windowFrom = kCtdbSkipSamples * 4;
    uint64_t windowTo = span.discSamples > kCtdbSkipSamples ? (span.discSamples - kCtdbSkipSamples) * 4 : 0;
    const uint64_t start = span.discStart * 4;
    auto local = [&](uint64_t at) { return std::min(bytes, at > start ? at - start : 0); };
    m_ctdbFrom = local(windowFrom);
    m_ctdbTo = std::max(m_ctdbFrom, local(windowTo));
    m_crcHead = m_crcBody = m_crcTail = Crc(0, nullptr, 0);
    m_crcNoNulls = m_crcHead;
}

uint32_t TrackChecksums::AddRuns(const uint8_t *pcm, size_t bytes)
{
    // A long run of non-zero words has its CRC taken once and joined on to
    // both; a short one costs less taken twice than joined.
    constexpr size_t kJoinedRunBytes = 2048;
    const size_t words = bytes / 2;
    uint32_t crc = 0;
    size_t i = 0;
    while (i < words) {
        size_t from = i;
        while (i + 4 <= words && std::memcmp(pcm + 2 * i, "\0\0\0\0\0\0\0\0", 8) == 0)
            i += 4;
        while (i < words && pcm[2 * i] == 0 && pcm[2 * i + 1] == 0)
            ++i;
        if (i > from)
            crc = Crc(crc, pcm + 2 * from, 2 * (i - from));
        from = i;
        i = pcmsums::NextZeroWord(pcm, i, words);
        const uint8_t *run = pcm + 2 * from;
        const size_t runBytes = 2 * (i - from);
        if (runBytes >= kJoinedRunBytes) {
            const uint32_t runCrc = Crc(0, run, runBytes);
            const uint32_t op = pcmsums::CombineGen(runBytes);
            crc = pcmsums::CombineOp(crc, runCrc, op);
            m_crcNoNulls = pcmsums::CombineOp(m_crcNoNulls, runCrc, op);
        } else if (runBytes > 0) {
            crc = Crc(crc, run, runBytes);
            m_crcNoNulls = Crc(m_crcNoNulls, run, runBytes);
        }
    }
    return crc;
}

void TrackChecksums::AddCrcs(const uint8_t *pcm, size_t bytes, bool zeros)
{
    // The three parts of the window are kept apart and joined at the end;
    // a piece inside one part has its CRC taken once and joined on, to its
    // part and, without its zero 16-bit samples (EAC leaves those out of
    // the second CRC), to that CRC as well.
    const uint64_t at = m_fed * 4;
    const uint64_t end = at + bytes;
    uint32_t *whole = nullptr;
    uint64_t *count = nullptr;
    if (end <= m_ctdbFrom) {
        whole = &m_crcHead;
    } else if (at >= m_ctdbFrom && end <= m_ctdbTo) {
        whole = &m_crcBody;
        count = &m_bodyBytes;
    } else if (at >= m_ctdbTo) {
        whole = &m_crcTail;
        count = &m_tailBytes;
    }
    if (whole) {
        uint32_t crc = 0;
        if (zeros) {
            crc = AddRuns(pcm, bytes);
        } else {
            crc = Crc(0, pcm, bytes);
            m_crcNoNulls = Combine(m_crcNoNulls, crc, bytes);
        }
        *whole = Combine(*whole, crc, bytes);
        if (count)
            *count += bytes;
        return;
    }
    // A piece across a border of the window (twice a track at most).
    auto part = [&](uint64_t from, uint64_t to, uint32_t &crc, uint64_t *counted) {
        const uint64_t lo = std::max(at, from), hi = std::min(end, to);
        if (lo < hi) {
            crc = Crc(crc, pcm + (lo - at), hi - lo);
            if (counted)
                *counted += hi - lo;
        }
    };
    part(0, m_ctdbFrom, m_crcHead, nullptr);
    part(m_ctdbFrom, m_ctdbTo, m_crcBody, &m_bodyBytes);
    part(m_ctdbTo, UINT64_MAX, m_crcTail, &m_tailBytes);
    if (zeros)
        AddRuns(pcm, bytes);
    else
        m_crcNoNulls = Crc(m_crcNoNulls, pcm, bytes);
}

void TrackChecksums::Add(const uint8_t *pcm, size_t bytes)
{
    if (m_fed >= m_span.samples)
        return;
    const uint64_t count = std::min<uint64_t>(bytes / 4, m_span.samples - m_fed);

    // Positions are 1-based within the track. The pass that sums them also
    // looks for zero 16-bit samples, for the CRC that leaves them out.
    const uint64_t first = m_fed + 1, last = m_fed + count;
    const uint64_t lo = std::max(first, m_arFrom), hi = std::min(last, m_arTo);
    bool zero = false;
    if (lo <= hi) {
        zero = pcmsums::AddArSums(pcm + (lo - first) * 4, static_cast<size_t>(hi - lo + 1),
                                  static_cast<uint32_t>(lo), m_arLow, m_arHigh);
        zero = HasZeroWord(pcm, (lo - first) * 4) || zero ||
               HasZeroWord(pcm + (hi - first + 1) * 4, (last - hi) * 4);
    } else {
        zero = HasZeroWord(pcm, count * 4);
    }
    AddCrcs(pcm, static_cast<size_t>(count * 4), zero);

    const uint64_t s450 = uint64_t{kSector450} * kSamplesPerSector;
    const uint64_t from450 = std::max(m_fed, s450), to450 = std::min(m_fed + count, s450 + kSamplesPerSector);
    for (uint64_t index = from450; index < to450; ++index)
        m_sector450 += pcmsums::SampleAt(pcm + (index - m_fed) * 4) * static_cast<uint32_t>(index - s450 + 1);

    m_fed += count;
}

TrackSums TrackChecksums::Result() const
{
    TrackSums sums;
    sums.samples = m_fed;
    sums.complete = m_fed == m_span.samples;
    sums.crc32 = Combine(Combine(m_crcHead, m_crcBody, m_bodyBytes), m_crcTail, m_tailBytes);
    sums.crc32NoNulls = m_crcNoNulls;
    sums.arV1 = m_arLow;
    sums.arV2 = m_arLow + m_arHigh;
    if (m_span.samples >= uint64_t{kSector450 + 1} * kSamplesPerSector && m_fed >= uint64_t{kSector450 + 1} * kSamplesPerSector)
        sums.sector450 = m_sector450;
    sums.ctdbCrc = m_crcBody;
    sums.ctdbBytes = m_bodyBytes;
    return sums;
}

std::optional<uint32_t> CtdbDiscCrc(const std::vector<TrackSums> &tracks)
{
    if (tracks.empty())
        return std::nullopt;
    uint32_t crc = Crc(0, nullptr, 0);
    for (const TrackSums &track : tracks) {
        if (!track.complete)
            return std::nullopt;
        crc = Combine(crc, track.ctdbCrc, track.ctdbBytes);
    }
    return crc;
}

uint32_t Sector450Checksum(const uint8_t *pcm)
{
    uint32_t sum = 0;
    for (uint32_t j = 0; j < kSamplesPerSector; ++j)
        sum += pcmsums::SampleAt(pcm + 4 * j) * (j + 1);
    return sum;
}

} // namespace verify
