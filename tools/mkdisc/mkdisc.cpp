// mkdisc: writes an audio-CD image as NAME.cue beside its audio.
//
//   mkdisc [--seed N] [--format bin|wav|flac|aiff] [--per-track] [--short FRAMES]
//          OUT_PATH_WITHOUT_EXT LEN1 [LEN2 ...]
//
// Each LEN is a track length in sectors (2352 bytes, 1/75 s). By default
// NAME.bin holds the tracks back to back as 16-bit little-endian stereo PCM
// and the .cue names it as one BINARY file, track 1 at 00:00:00. Other
// formats write NAME.wav, .flac or .aiff (16-bit, 44,100 Hz, stereo, through
// libsndfile) as a WAVE, FLAC or AIFF file; --per-track writes one file per
// track (NAME-01.wav ...). --short leaves the last file that many sample
// frames short of a whole sector: a reader pads the sector with silence.
// The audio is deterministic for a given seed and track, whatever the
// format: a few tones over a chord sequence, a pulse of noise on every beat
// and a faint noise floor, different for each track and channel and never
// silent. Exit status 0 on success, 1 on a write failure, 2 on usage.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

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
    std::fprintf(stderr, "usage: mkdisc [--seed N] [--format bin|wav|flac|aiff] [--per-track] [--short FRAMES]\n"
                         "              OUT_PATH_WITHOUT_EXT LEN1 [LEN2 ...]\n");
    return 2;
}

struct Format {
    const char *name;
    const char *extension;
    const char *cueType;
    int sndFormat; // 0: raw little-endian PCM
};

const Format kFormats[] = {
    {"bin", "bin", "BINARY", 0},
    {"wav", "wav", "WAVE", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"flac", "flac", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"aiff", "aiff", "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
};

// One audio file being written.
class AudioOut {
public:
    AudioOut(const std::string &path, const Format &format) : m_path(path)
    {
        if (format.sndFormat == 0) {
            m_raw = std::fopen(path.c_str(), "wb");
        } else {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 2;
            info.format = format.sndFormat;
            m_snd = sf_open(path.c_str(), SFM_WRITE, &info);
        }
    }
    AudioOut(const AudioOut &) = delete;
    AudioOut &operator=(const AudioOut &) = delete;
    ~AudioOut() { close(); }

    bool ok() const { return m_ok && (m_raw || m_snd); }

    void write(const int16_t *pcm, long frames)
    {
        if (!ok())
            return;
        if (m_snd) {
            m_ok = sf_writef_short(m_snd, pcm, frames) == frames;
            return;
        }
        // The image is little-endian whatever the host is.
        std::vector<unsigned char> bytes(static_cast<size_t>(frames) * 4);
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            uint16_t v = static_cast<uint16_t>(pcm[i]);
            bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        m_ok = std::fwrite(bytes.data(), 1, bytes.size(), m_raw) == bytes.size();
    }

    bool close()
    {
        if (m_raw)
            m_ok = (std::fclose(m_raw) == 0) && m_ok;
        if (m_snd)
            m_ok = (sf_close(m_snd) == 0) && m_ok;
        m_raw = nullptr;
        m_snd = nullptr;
        return m_ok;
    }

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::FILE *m_raw = nullptr;
    SNDFILE *m_snd = nullptr;
    bool m_ok = true;
};

std::string baseName(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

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
    const Format *format = &kFormats[0];
    bool perTrack = false;
    long shortFrames = 0;
    std::vector<const char *> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
            const char *name = argv[++i];
            format = nullptr;
            for (const Format &f : kFormats) {
                if (std::strcmp(f.name, name) == 0)
                    format = &f;
            }
            if (!format)
                return usage();
        } else if (std::strcmp(argv[i], "--per-track") == 0) {
            perTrack = true;
        } else if (std::strcmp(argv[i], "--short") == 0 && i + 1 < argc) {
            if (!parseCount(argv[++i], kFramesPerSector - 1, shortFrames))
                return usage();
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
    const std::string cuePath = base + ".cue";
    constexpr int kChunkSectors = 256;
    std::vector<int16_t> pcm(static_cast<size_t>(kChunkSectors) * kFramesPerSector * 2);
    std::string cue;
    std::unique_ptr<AudioOut> out;
    auto openFile = [&](const std::string &path) {
        out = std::make_unique<AudioOut>(path, *format);
        cue += "FILE \"" + baseName(path) + "\" " + format->cueType + "\n";
        if (!out->ok())
            std::perror(path.c_str());
        return out->ok();
    };
    bool ok = perTrack || openFile(base + "." + format->extension);
    long start = 0;
    for (size_t t = 0; t < lengths.size() && ok; ++t) {
        if (perTrack) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "-%02zu.", t + 1);
            ok = (!out || out->close()) && openFile(base + suffix + format->extension);
            start = 0;
        }
        char head[64];
        std::snprintf(head, sizeof head, "  TRACK %02zu AUDIO\n    INDEX 01 ", t + 1);
        cue += head + msf(start) + "\n";
        TrackSynth synth(seed, static_cast<int>(t + 1));
        for (long left = lengths[t]; left > 0 && ok;) {
            long n = left < kChunkSectors ? left : kChunkSectors;
            synth.render(pcm.data(), static_cast<int>(n * kFramesPerSector));
            long frames = n * kFramesPerSector;
            if (t + 1 == lengths.size() && left == n)
                frames -= shortFrames;
            out->write(pcm.data(), frames);
            ok = out->ok();
            left -= n;
        }
        start += lengths[t];
    }
    ok = ok && out->close();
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
