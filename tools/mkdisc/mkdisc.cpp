// mkdisc: writes an audio-CD image as NAME.cue beside NAME.bin.
//
//   mkdisc [--seed N] OUT_PATH_WITHOUT_EXT LEN1 [LEN2 ...]
//
// Each LEN is a track length in sectors (2352 bytes, 1/75 s). The .bin holds
// the tracks back to back as 16-bit little-endian stereo PCM; the .cue names
// it as one BINARY file, track 1 at 00:00:00. The audio is deterministic for
// a given seed: a few tones over a chord sequence, a pulse of noise on every
// beat and a faint noise floor, different for each track and channel and
// never silent. Exit status 0 on success, 1 on a write failure, 2 on usage.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSectorBytes = 2352;
constexpr int kFramesPerSector = kSectorBytes / 4;
constexpr int kTableBits = 12;
constexpr int kTableSize = 1 << kTableBits;

struct Rng {
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    // Uniform in [-1, 1).
    float bipolar() { return static_cast<float>(next() & 0xFFFF) / 32768.0f - 1.0f; }
};

float g_sine[kTableSize];

uint32_t phaseStep(double hz)
{
    return static_cast<uint32_t>(hz / 44100.0 * 4294967296.0);
}

float sine(uint32_t phase) { return g_sine[phase >> (32 - kTableBits)]; }

// One track's voices. Everything changes once per beat; the inner loop is
// table look-ups and multiplies only, so a full disc takes seconds.
class TrackSynth {
public:
    TrackSynth(uint64_t seed, int track)
        : m_rng{seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(track) * 0xD1B54A32D192ED03ull + 1}
    {
        for (int i = 0; i < 8; ++i)
            m_rng.next();
        m_root = 45 + static_cast<int>(m_rng.next() % 12); // A2 .. G#3
        m_beatFrames = 9000 + static_cast<int>(m_rng.next() % 5000);
        m_panL = 0.35f + static_cast<float>(m_rng.next() % 40) / 100.0f;
        newBeat();
    }

    void render(int16_t *out, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            if (m_left-- == 0)
                newBeat();
            float bass = sine(m_bass += m_bassStep) * 0.22f;
            float lead = sine(m_lead += m_leadStep) * m_leadEnv;
            float pad = (sine(m_padA += m_padAStep) + sine(m_padB += m_padBStep)) * 0.08f;
            float hat = m_rng.bipolar() * m_hatEnv;
            float floor = m_rng.bipolar() * 0.004f;
            m_leadEnv *= 0.99993f;
            m_hatEnv *= 0.9985f;
            float l = bass * 0.9f + lead * m_panL + pad + hat * 0.8f + floor;
            float r = bass * 0.8f + lead * (1.0f - m_panL) + pad * 1.1f + hat * 0.5f + m_rng.bipolar() * 0.004f;
            out[2 * i] = clip(l);
            out[2 * i + 1] = clip(r);
        }
    }

private:
    static int16_t clip(float v)
    {
        float s = v * 32767.0f;
        if (s > 32767.0f)
            s = 32767.0f;
        if (s < -32768.0f)
            s = -32768.0f;
        return static_cast<int16_t>(std::lrint(s));
    }

    static double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

    void newBeat()
    {
        static const int kChords[4][3] = {{0, 4, 7}, {9, 12, 16}, {5, 9, 12}, {7, 11, 14}};
        static const int kScale[7] = {0, 2, 4, 7, 9, 12, 14};
        m_left = m_beatFrames - 1;
        const int *chord = kChords[(m_beat / 4) % 4];
        m_bassStep = phaseStep(midiHz(m_root - 12 + chord[0]));
        m_padAStep = phaseStep(midiHz(m_root + chord[1]));
        m_padBStep = phaseStep(midiHz(m_root + chord[2]) * 1.003);
        m_leadStep = phaseStep(midiHz(m_root + 12 + kScale[m_rng.next() % 7]));
        m_leadEnv = 0.18f + static_cast<float>(m_rng.next() % 10) / 100.0f;
        m_hatEnv = (m_beat % 2 == 0) ? 0.10f : 0.05f;
        ++m_beat;
    }

    Rng m_rng;
    int m_root = 57;
    int m_beatFrames = 11025;
    int m_left = 0;
    int m_beat = 0;
    float m_panL = 0.5f;
    uint32_t m_bass = 0, m_lead = 0, m_padA = 0, m_padB = 0;
    uint32_t m_bassStep = 0, m_leadStep = 0, m_padAStep = 0, m_padBStep = 0;
    float m_leadEnv = 0, m_hatEnv = 0;
};

std::string msf(long sectors)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", sectors / (75 * 60), sectors / 75 % 60, sectors % 75);
    return text;
}

int usage()
{
    std::fprintf(stderr, "usage: mkdisc [--seed N] OUT_PATH_WITHOUT_EXT LEN1 [LEN2 ...]\n");
    return 2;
}

bool parseCount(const char *text, long max, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= max;
}

} // namespace

int main(int argc, char **argv)
{
    uint64_t seed = 1;
    std::vector<const char *> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() < 2 || args.size() > 100)
        return usage();
    std::vector<long> lengths;
    long total = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        long n = 0;
        if (!parseCount(args[i], 450000, n))
            return usage();
        lengths.push_back(n);
        total += n;
    }
    if (total > 450000)
        return usage();

    for (int i = 0; i < kTableSize; ++i)
        g_sine[i] = static_cast<float>(std::sin(2.0 * M_PI * i / kTableSize));

    const std::string base = args[0];
    const std::string binPath = base + ".bin";
    const std::string cuePath = base + ".cue";
    const std::string binName = binPath.substr(binPath.find_last_of('/') + 1);

    std::FILE *bin = std::fopen(binPath.c_str(), "wb");
    if (!bin) {
        std::perror(binPath.c_str());
        return 1;
    }
    constexpr int kChunkSectors = 256;
    std::vector<int16_t> pcm(static_cast<size_t>(kChunkSectors) * kFramesPerSector * 2);
    std::string cue = "FILE \"" + binName + "\" BINARY\n";
    long start = 0;
    bool ok = true;
    for (size_t t = 0; t < lengths.size() && ok; ++t) {
        char head[64];
        std::snprintf(head, sizeof head, "  TRACK %02zu AUDIO\n    INDEX 01 ", t + 1);
        cue += head + msf(start) + "\n";
        TrackSynth synth(seed, static_cast<int>(t + 1));
        for (long left = lengths[t]; left > 0 && ok;) {
            long n = left < kChunkSectors ? left : kChunkSectors;
            synth.render(pcm.data(), static_cast<int>(n * kFramesPerSector));
            // The image is little-endian whatever the host is.
            unsigned char *bytes = reinterpret_cast<unsigned char *>(pcm.data());
            for (long i = 0; i < n * kFramesPerSector * 2; ++i) {
                uint16_t v = static_cast<uint16_t>(pcm[static_cast<size_t>(i)]);
                bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            }
            ok = std::fwrite(bytes, kSectorBytes, static_cast<size_t>(n), bin) == static_cast<size_t>(n);
            left -= n;
        }
        start += lengths[t];
    }
    ok = (std::fclose(bin) == 0) && ok;
    std::FILE *cf = ok ? std::fopen(cuePath.c_str(), "wb") : nullptr;
    ok = cf && std::fwrite(cue.data(), 1, cue.size(), cf) == cue.size();
    if (cf)
        ok = (std::fclose(cf) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "mkdisc: cannot write %s\n", base.c_str());
        return 1;
    }
    return 0;
}
