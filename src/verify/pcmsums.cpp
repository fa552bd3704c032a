#include "verify/pcmsums.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QORV_PCMSUMS_X86 1
#endif

namespace verify::pcmsums {

namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t *data, size_t bytes)
{
    // zlib takes at most an unsigned int at a time.
    while (bytes > 0) {
        const auto step = static_cast<unsigned>(std::min<size_t>(bytes, size_t{1} << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, step));
        data += step;
        bytes -= step;
    }
    return crc;
}

bool PlainArSums(const uint8_t *pcm, size_t samples, uint32_t position, uint32_t &low, uint32_t &high)
{
    uint32_t lo = low, hi = high, zero = 0;
    for (size_t k = 0; k < samples; ++k) {
        const uint32_t sample = SampleAt(pcm + 4 * k);
        const uint64_t product = uint64_t{sample} * static_cast<uint32_t>(position + k);
        lo += static_cast<uint32_t>(product);
        hi += static_cast<uint32_t>(product >> 32);
        zero |= (sample & 0xFFFFu) == 0 || (sample >> 16) == 0;
    }
    low = lo;
    high = hi;
    return zero != 0;
}

bool ZeroWordIn8(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return ((v - 0x0001000100010001u) & ~v & 0x8000800080008000u) != 0;
}

size_t PlainNextZeroWord(const uint8_t *p, size_t i, size_t words)
{
    while (i + 4 <= words && !ZeroWordIn8(p + 2 * i))
        i += 4;
    for (; i < words; ++i) {
        if (p[2 * i] == 0 && p[2 * i + 1] == 0)
            return i;
    }
    return words;
}

#ifdef QORV_PCMSUMS_X86

// CRC-32 by carry-less multiplication: four 16-byte lanes are folded
// forward 64 bytes at a time, then into one, and the last 16 bytes and the
// tail go through zlib's table. The constants are x^(512+-32) and
// x^(128+-32) modulo the polynomial, bit-reflected.
__attribute__((target("sse4.1,pclmul"))) __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("sse4.1,pclmul"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t *p, size_t bytes)
{
    auto load = [](const uint8_t *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); };
    const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    // The running CRC enters as the first four bytes' complement.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    bytes -= 64;
    for (; bytes >= 64; p += 64, bytes -= 64) {
        x0 = Fold(x0, by64, load(p));
        x1 = Fold(x1, by64, load(p + 16));
        x2 = Fold(x2, by64, load(p + 32));
        x3 = Fold(x3, by64, load(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, by16, x1), by16, x2), by16, x3);
    for (; bytes >= 16; p += 16, bytes -= 16)
        x = Fold(x, by16, load(p));
    // What is left is a message whose CRC from a zero register is the sum.
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    return ZlibCrc(ZlibCrc(0xFFFFFFFFu, last, 16), p, bytes);
}

__attribute__((target("avx2"))) __m256i Load256(const uint8_t *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// The same over 32-byte registers, two lanes each, 128 bytes at a time
// (x^(1024+-32) and x^(256+-32)).
__attribute__((target("avx2,vpclmulqdq"))) __m256i Fold256(__m256i x, __m256i k, __m256i next)
{
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t WideFoldedCrc(uint32_t crc, const uint8_t *p,
                                                                              size_t bytes)
{
    const __m256i by128 = _mm256_set_epi64x(0x14a7fe880, 0x1e88ef372, 0x14a7fe880, 0x1e88ef372);
    const __m256i by32 = _mm256_set_epi64x(0x15a546366, 0x0f1da05aa, 0x15a546366, 0x0f1da05aa);
    __m256i x0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m256i x1 = Load256(p + 32), x2 = Load256(p + 64), x3 = Load256(p + 96);
    p += 128;
    bytes -= 128;
    for (; bytes >= 128; p += 128, bytes -= 128) {
        x0 = Fold256(x0, by128, Load256(p));
        x1 = Fold256(x1, by128, Load256(p + 32));
        x2 = Fold256(x2, by128, Load256(p + 64));
        x3 = Fold256(x3, by128, Load256(p + 96));
    }
    __m256i y = Fold256(Fold256(Fold256(x0, by32, x1), by32, x2), by32, x3);
    for (; bytes >= 32; p += 32, bytes -= 32)
        y = Fold256(y, by32, Load256(p));
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = Fold(_mm256_castsi256_si128(y), by16, _mm256_extracti128_si256(y, 1));
    for (; bytes >= 16; p += 16, bytes -= 16)
        x = Fold(x, by16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    return ZlibCrc(ZlibCrc(0xFFFFFFFFu, last, 16), p, bytes);
}

__attribute__((target("avx512f"))) __m512i Load512(const uint8_t *at) { return _mm512_loadu_si512(at); }

// Over 64-byte registers, 256 bytes at a time (x^(2048+-32) and x^(512+-32)).
__attribute__((target("avx512f,vpclmulqdq"))) __m512i Fold512(__m512i x, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq,avx2,pclmul,sse4.1"))) uint32_t WidestFoldedCrc(uint32_t crc,
                                                                                                  const uint8_t *p,
                                                                                                  size_t bytes)
{
    const __m512i by256 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                           0x11542778a, 0x1322d1430, 0x11542778a);
    const __m512i by64 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                          0x154442bd4, 0x1c6e41596, 0x154442bd4);
    __m512i x0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m512i x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
    p += 256;
    bytes -= 256;
    for (; bytes >= 256; p += 256, bytes -= 256) {
        x0 = Fold512(x0, by256, Load512(p));
        x1 = Fold512(x1, by256, Load512(p + 64));
        x2 = Fold512(x2, by256, Load512(p + 128));
        x3 = Fold512(x3, by256, Load512(p + 192));
    }
    __m512i y = Fold512(Fold512(Fold512(x0, by64, x1), by64, x2), by64, x3);
    for (; bytes >= 64; p += 64, bytes -= 64)
        y = Fold512(y, by64, Load512(p));
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = Fold(_mm512_maskz_extracti32x4_epi32(0xF, y, 0), by16, _mm512_maskz_extracti32x4_epi32(0xF, y, 1));
    x = Fold(Fold(x, by16, _mm512_maskz_extracti32x4_epi32(0xF, y, 2)), by16, _mm512_maskz_extracti32x4_epi32(0xF, y, 3));
    for (; bytes >= 16; p += 16, bytes -= 16)
        x = Fold(x, by16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    return ZlibCrc(ZlibCrc(0xFFFFFFFFu, last, 16), p, bytes);
}

// Joining CRCs multiplies by x^(8n) modulo the polynomial: one carry-less
// multiply of the two 32-bit operands, and the product's upper degrees
// brought down by four steps of the byte table.
struct CombineTables {
    uint32_t bytes[256];
    uint32_t squares[72]; // x^(2^k)
    CombineTables();
};

__attribute__((target("sse4.1,pclmul"))) uint32_t MultModP(const CombineTables &t, uint32_t a, uint32_t b)
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                                 _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
    // Bit-reflected operands: bit m of the product stands for x^(62-m).
    const uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
    uint32_t c = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        c = t.bytes[c & 0xFF] ^ (c >> 8);
    return c ^ static_cast<uint32_t>(v >> 32);
}

CombineTables::CombineTables()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        bytes[i] = c;
    }
    squares[0] = 0x40000000u; // x^1
    for (size_t k = 1; k < std::size(squares); ++k)
        squares[k] = MultModP(*this, squares[k - 1], squares[k - 1]);
}

const CombineTables &Tables()
{
    static const CombineTables tables;
    return tables;
}

uint32_t VectorCombineGen(uint64_t bytes)
{
    const CombineTables &t = Tables();
    uint32_t op = 0x80000000u; // x^0
    for (size_t k = 3; bytes != 0; bytes >>= 1, ++k) {
        if (bytes & 1)
            op = MultModP(t, op, t.squares[k]);
    }
    return op;
}

__attribute__((target("avx2"))) bool VectorArSums(const uint8_t *pcm, size_t samples, uint32_t position,
                                                   uint32_t &low, uint32_t &high)
{
    // Even samples in the low halves of the 64-bit lanes, odd ones shifted
    // there; full products summed in 64 bits keep the low halves' sum in
    // the low 32 bits, the high halves are summed apart.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i step = _mm256_set1_epi64x(8);
    auto at = [position](uint32_t k) { return static_cast<int64_t>(static_cast<uint32_t>(position + k)); };
    __m256i even = _mm256_set_epi64x(at(6), at(4), at(2), at(0));
    __m256i odd = _mm256_set_epi64x(at(7), at(5), at(3), at(1));
    __m256i sumLow = zero, sumHigh = zero, zeros = zero;
    size_t k = 0;
    for (; k + 8 <= samples; k += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pcm + 4 * k));
        const __m256i e = _mm256_mul_epu32(s, even);
        const __m256i o = _mm256_mul_epu32(_mm256_srli_epi64(s, 32), odd);
        sumLow = _mm256_add_epi64(sumLow, _mm256_add_epi64(e, o));
        sumHigh = _mm256_add_epi64(sumHigh, _mm256_add_epi64(_mm256_srli_epi64(e, 32), _mm256_srli_epi64(o, 32)));
        zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi16(s, zero));
        // 32-bit adds: a position wraps as the plain form's does.
        even = _mm256_add_epi32(even, step);
        odd = _mm256_add_epi32(odd, step);
    }
    alignas(32) uint64_t lows[4], highs[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lows), sumLow);
    _mm256_store_si256(reinterpret_cast<__m256i *>(highs), sumHigh);
    uint32_t lo = low, hi = high;
    for (int i = 0; i < 4; ++i) {
        lo += static_cast<uint32_t>(lows[i]);
        hi += static_cast<uint32_t>(highs[i]);
    }
    const bool zero8 = !_mm256_testz_si256(zeros, zeros);
    const bool zeroTail = PlainArSums(pcm + 4 * k, samples - k, static_cast<uint32_t>(position + k), lo, hi);
    low = lo;
    high = hi;
    return zero8 || zeroTail;
}

// As VectorArSums, sixteen samples at a time. (The zero-masked forms of
// the intrinsics: the plain ones warn in this compiler's header.)
__attribute__((target("avx512f,avx512bw,avx2"))) bool WidestArSums(const uint8_t *pcm, size_t samples,
                                                                  uint32_t position, uint32_t &low, uint32_t &high)
{
    auto at = [position](uint32_t k) { return static_cast<int64_t>(static_cast<uint32_t>(position + k)); };
    const __m512i step = _mm512_set1_epi64(16);
    __m512i even = _mm512_set_epi64(at(14), at(12), at(10), at(8), at(6), at(4), at(2), at(0));
    __m512i odd = _mm512_set_epi64(at(15), at(13), at(11), at(9), at(7), at(5), at(3), at(1));
    __m512i sumLow = _mm512_setzero_si512(), sumHigh = _mm512_setzero_si512();
    __mmask32 zeros = 0;
    size_t k = 0;
    for (; k + 16 <= samples; k += 16) {
        const __m512i s = Load512(pcm + 4 * k);
        const __m512i e = _mm512_maskz_mul_epu32(0xFF, s, even);
        const __m512i o = _mm512_maskz_mul_epu32(0xFF, _mm512_maskz_srli_epi64(0xFF, s, 32), odd);
        sumLow = _mm512_add_epi64(sumLow, _mm512_add_epi64(e, o));
        sumHigh = _mm512_add_epi64(sumHigh, _mm512_add_epi64(_mm512_maskz_srli_epi64(0xFF, e, 32), _mm512_maskz_srli_epi64(0xFF, o, 32)));
        zeros |= _mm512_cmpeq_epi16_mask(s, _mm512_setzero_si512());
        even = _mm512_add_epi32(even, step);
        odd = _mm512_add_epi32(odd, step);
    }
    alignas(64) uint64_t lows[8], highs[8];
    _mm512_store_si512(lows, sumLow);
    _mm512_store_si512(highs, sumHigh);
    uint32_t lo = low, hi = high;
    for (int i = 0; i < 8; ++i) {
        lo += static_cast<uint32_t>(lows[i]);
        hi += static_cast<uint32_t>(highs[i]);
    }
    const bool zeroTail = VectorArSums(pcm + 4 * k, samples - k, static_cast<uint32_t>(position + k), lo, hi);
    low = lo;
    high = hi;
    return zeros != 0 || zeroTail;
}

__attribute__((target("avx2"))) size_t VectorNextZeroWord(const uint8_t *p, size_t i, size_t words)
{
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 16 <= words; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2 * i));
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, zero)));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask)) / 2;
    }
    return PlainNextZeroWord(p, i, words);
}

__attribute__((target("avx512f,avx512bw"))) size_t WidestNextZeroWord(const uint8_t *p, size_t i, size_t words)
{
    for (; i + 32 <= words; i += 32) {
        const __mmask32 mask = _mm512_cmpeq_epi16_mask(Load512(p + 2 * i), _mm512_setzero_si512());
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    return VectorNextZeroWord(p, i, words);
}

Kernels Available()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1"))
        return Kernels::Plain;
    if (!__builtin_cpu_supports("vpclmulqdq"))
        return Kernels::Vector;
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? Kernels::Widest : Kernels::Wide;
}

#endif

} // namespace

Kernels Best()
{
#ifdef QORV_PCMSUMS_X86
    static const Kernels best = Available();
    return best;
#else
    return Kernels::Plain;
#endif
}

uint32_t Crc32(uint32_t crc, const uint8_t *data, size_t bytes, Kernels kernels)
{
#ifdef QORV_PCMSUMS_X86
    if (kernels == Kernels::Widest && bytes >= 256)
        return WidestFoldedCrc(crc, data, bytes);
    if (kernels >= Kernels::Wide && bytes >= 128)
        return WideFoldedCrc(crc, data, bytes);
    if (kernels != Kernels::Plain && bytes >= 64)
        return FoldedCrc(crc, data, bytes);
#endif
    (void)kernels;
    return ZlibCrc(crc, data, bytes);
}

uint32_t CombineGen(uint64_t bytes, Kernels kernels)
{
#ifdef QORV_PCMSUMS_X86
    if (kernels != Kernels::Plain)
        return VectorCombineGen(bytes);
#endif
    (void)kernels;
    return static_cast<uint32_t>(crc32_combine_gen64(static_cast<z_off64_t>(bytes)));
}

uint32_t CombineOp(uint32_t crcA, uint32_t crcB, uint32_t op, Kernels kernels)
{
#ifdef QORV_PCMSUMS_X86
    if (kernels != Kernels::Plain)
        return MultModP(Tables(), op, crcA) ^ crcB;
#endif
    (void)kernels;
    return static_cast<uint32_t>(crc32_combine_op(crcA, crcB, op));
}

bool AddArSums(const uint8_t *pcm, size_t samples, uint32_t position, uint32_t &low, uint32_t &high, Kernels kernels)
{
#ifdef QORV_PCMSUMS_X86
    if (kernels == Kernels::Widest)
        return WidestArSums(pcm, samples, position, low, high);
    if (kernels != Kernels::Plain)
        return VectorArSums(pcm, samples, position, low, high);
#endif
    (void)kernels;
    return PlainArSums(pcm, samples, position, low, high);
}

size_t NextZeroWord(const uint8_t *pcm, size_t from, size_t words, Kernels kernels)
{
#ifdef QORV_PCMSUMS_X86
    if (kernels == Kernels::Widest)
        return WidestNextZeroWord(pcm, from, words);
    if (kernels != Kernels::Plain)
        return VectorNextZeroWord(pcm, from, words);
#endif
    (void)kernels;
    return PlainNextZeroWord(pcm, from, words);
}

} // namespace verify::pcmsums
