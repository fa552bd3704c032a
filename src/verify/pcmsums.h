#pragma once

// The inner loops of the checksums over 16-bit stereo PCM: CRC-32 as zlib
// computes it, AccurateRip's weighted sums, the search for zero 16-bit
// words. Each has a plain form and, where the processor has the
// instructions (asked once, at first use), a vector form giving the same
// results. Pure and thread-safe. The vector forms leave the upper halves
// of the vector registers clear when they return.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace verify::pcmsums {

// Plain; Vector: AVX2 and 16-byte carry-less multiplies; Wide: 32-byte ones
// as well (only the CRC differs); Widest: AVX-512 and 64-byte ones.
enum class Kernels { Plain, Vector, Wide, Widest };

// A stereo sample's 32 bits, the left channel low, from its 4 bytes.
inline uint32_t SampleAt(const uint8_t *p)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
#else
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
#endif
}

// The widest forms this processor runs.
Kernels Best();

// zlib's crc32(): `crc` is a CRC-32 returned before (0 for none), continued
// over the bytes.
uint32_t Crc32(uint32_t crc, const uint8_t *data, size_t bytes, Kernels kernels = Best());

// zlib's crc32_combine_gen64() and crc32_combine_op(): the operator for
// `bytes` bytes, and with it the CRC of A followed by B from A's and B's.
uint32_t CombineGen(uint64_t bytes, Kernels kernels = Best());
uint32_t CombineOp(uint32_t crcA, uint32_t crcB, uint32_t op, Kernels kernels = Best());

// Adds sample k's 32 bits (left channel low) times (position + k) modulo
// 2^32, k from 0, for `samples` samples: the product's low half to `low`,
// its high half to `high`. True when any of their 16-bit words is zero.
bool AddArSums(const uint8_t *pcm, size_t samples, uint32_t position, uint32_t &low, uint32_t &high,
               Kernels kernels = Best());

// The first 16-bit word at or after `from` that is zero (words counted from
// pcm); `words` when none is.
size_t NextZeroWord(const uint8_t *pcm, size_t from, size_t words, Kernels kernels = Best());

} // namespace verify::pcmsums
