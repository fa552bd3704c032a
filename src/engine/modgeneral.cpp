#include "engine/modgeneral.h"

#include "engine/apperror.h"
#include "engine/blockpipeline.h"
#include "engine/cdlib.h"
#include "engine/clsfileio.h"
#include "engine/modakrip32.h"
#include "engine/modlame.h"
#include "platform/msgbox.h"
#include "platform/programfolder.h"

#include "cp932.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>


namespace modGeneral {

bool CancelRequested = false;
bool AbortRequested = false;

namespace {

using engine::Block;
using engine::BlockPipeline;
using engine::kBlockSectors;

constexpr uint32_t kBlockBytes = kBlockSectors * CD_SECTOR_BYTES; // 61,152
constexpr uint32_t kSamplesPerSector = CD_SECTOR_BYTES / 2;       // 1176
constexpr int kReadAttempts = 3;

int g_running = 0;

struct RunningGuard {
    RunningGuard() { ++g_running; }
    ~RunningGuard() { --g_running; }
    RunningGuard(const RunningGuard &) = delete;
    RunningGuard &operator=(const RunningGuard &) = delete;
};

class NullView : public engine::ProgressView {
public:
    void Show() override {}
    void ChangeProgress(const QString &, float, float) override {}
    void Unload() override {}
};

std::unique_ptr<engine::ProgressView> makeView(const engine::ProgressFactory &factory)
{
    std::unique_ptr<engine::ProgressView> view;
    if (factory)
        view = factory();
    if (!view)
        view = std::make_unique<NullView>();
    return view;
}

// The reader thread's side of the drive: the handle and the library table
// taken by value when the track starts, so it shares nothing with the
// user-interface thread while the loop runs.
class DriveReader {
public:
    DriveReader() : m_library(modAKRip32::Library()), m_handle(static_cast<uint8_t>(modAKRip32::CdHandle))
    {
        m_request.resize(CD_READ_HEADER_BYTES + kBlockBytes);
    }

    // Three attempts, the header written afresh before each, so nothing the
    // library left in it carries over.
    bool Read(Block &block, int32_t &error)
    {
        auto *request = reinterpret_cast<CdReadBuffer *>(m_request.data());
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            CdReadBuffer header{};
            header.startSector = block.firstSector;
            header.sectorCount = block.sectorCount;
            header.capacity = kBlockBytes;
            std::memcpy(m_request.data(), &header, CD_READ_HEADER_BYTES);
            if (m_library.ReadCDAudioLBA(m_handle, request) == 1) {
                std::memcpy(block.pcm.data(), m_request.data() + CD_READ_HEADER_BYTES, block.pcm.size());
                return true;
            }
        }
        error = m_library.GetAspiLibError();
        return false;
    }

private:
    const modAKRip32::CdLibrary m_library;
    const uint8_t m_handle;
    std::vector<uint8_t> m_request;
};

// The encoder stream of one track. Closed when dropped, unless a fault
// inside the encoder left it in a state nobody should touch again.
class EncoderStream {
public:
    EncoderStream(const modLAME::EncoderLibrary &library, BeStream stream, uint32_t outputBytes)
        : m_library(library), m_stream(stream), m_output(outputBytes, 0)
    {
    }
    ~EncoderStream()
    {
        if (!m_abandoned)
            m_library.beCloseStream(m_stream);
    }
    EncoderStream(const EncoderStream &) = delete;
    EncoderStream &operator=(const EncoderStream &) = delete;

    // Encoder thread: one call per sector, the outputs one after the other.
    void Encode(Block &block)
    {
        block.encoded.clear();
        try {
            for (uint32_t s = 0; s < block.sectorCount; ++s) {
                const auto *samples = reinterpret_cast<const int16_t *>(block.pcm.data() + size_t{CD_SECTOR_BYTES} * s);
                uint32_t encoded = 0;
                m_library.beEncodeChunk(m_stream, kSamplesPerSector, samples, m_output.data(), &encoded);
                block.encoded.insert(block.encoded.end(), m_output.data(), m_output.data() + encoded);
            }
        } catch (...) {
            m_abandoned = true;
            throw;
        }
    }
    // The encoder's remaining frames, once every block is through.
    QByteArrayView Flush()
    {
        uint32_t encoded = 0;
        try {
            m_library.beDeinitStream(m_stream, m_output.data(), &encoded);
        } catch (...) {
            m_abandoned = true;
            throw;
        }
        return {reinterpret_cast<const char *>(m_output.data()), qsizetype{encoded}};
    }

private:
    const modLAME::EncoderLibrary m_library;
    const BeStream m_stream;
    std::vector<uint8_t> m_output;
    std::atomic<bool> m_abandoned = false;
};

// Finds where the last whole MP3 frame of a byte stream ends, fed as the
// bytes reach the file.
class Mp3FrameEnds {
public:
    void Feed(const uint8_t *data, size_t size)
    {
        while (size > 0 && !m_lost) {
            if (m_headerBytes < 4) {
                m_header = m_header << 8 | *data;
                ++m_headerBytes;
                ++data;
                --size;
                ++m_position;
                if (m_headerBytes == 4) {
                    const uint32_t length = frameLength(m_header);
                    m_lost = length == 0;
                    m_frameEnd = m_frameStart + length;
                }
                continue;
            }
            const uint64_t take = std::min<uint64_t>(size, m_frameEnd - m_position);
            data += take;
            size -= take;
            m_position += take;
            if (m_position == m_frameEnd) {
                m_frameStart = m_frameEnd;
                m_headerBytes = 0;
                m_header = 0;
            }
        }
    }
    // The length of the stream cut after its last complete frame.
    uint64_t WholeLength() const { return m_frameStart; }

private:
    // 0 for anything that is not a Layer III frame header.
    static uint32_t frameLength(uint32_t h)
    {
        static constexpr uint16_t kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        static constexpr uint16_t kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
        static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
        const uint32_t version = (h >> 19) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const uint32_t rateIndex = (h >> 10) & 3;
        if ((h >> 21) != 0x7FF || version == 1 || ((h >> 17) & 3) != 1 || rateIndex == 3)
            return 0;
        const bool mpeg1 = version == 3;
        const uint32_t kbps = (mpeg1 ? kMpeg1 : kMpeg2)[(h >> 12) & 15];
        const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        const uint32_t padding = (h >> 9) & 1;
        return kbps == 0 ? 0 : (mpeg1 ? 144000 : 72000) * kbps / rate + padding;
    }

    uint64_t m_position = 0;
    uint64_t m_frameStart = 0;
    uint64_t m_frameEnd = 0;
    uint32_t m_header = 0;
    int m_headerBytes = 0;
    bool m_lost = false;
};

// The output file on the writer thread while the loop runs, and on the
// user-interface thread before and after it.
class OutputFile {
public:
    bool Open(const QString &path) { return m_file.OpenFile(path); }
    int LastError() const { return m_file.LastError(); }
    clsFileIo &File() { return m_file; }
    uint64_t Written() const { return m_written; }

    // Every write and flush is looked at: the first refusal ends the track.
    bool Write(const void *data, size_t size, int &error, Mp3FrameEnds *frames = nullptr)
    {
        const bool written = m_file.WriteBytes(data, static_cast<uint32_t>(size));
        const uint32_t moved = size == 0 ? 0 : m_file.BytesMoved();
        m_written += moved;
        if (frames)
            frames->Feed(static_cast<const uint8_t *>(data), moved);
        if (!written || !m_file.FlushBuffers()) {
            error = m_file.LastError();
            return false;
        }
        return true;
    }

private:
    clsFileIo m_file;
    uint64_t m_written = 0;
};

// What a track becomes, and the two ways the formats differ in the loop:
// a WAV track is always read to its end, an MP3 track ends one block after
// a Cancel (that block gets no progress); leaving the program ends a WAV
// track after the current block, an MP3 track as a Cancel does (the block
// after it may be in the encoder already).
enum class OnCancel { FinishTrack, StopAfterNextBlock };

struct LoopEnd {
    enum class How { Complete, Stopped, ReadFailed, WriteFailed } how = How::Complete;
    int32_t error = 0;
    uint32_t sectorsDone = 0; // the blocks the loop has passed, progress shown
};

void showCreateError(engine::ProgressView &view, const QString &file, int error)
{
    const QString reason = error == EWOULDBLOCK
        ? QStringLiteral("The file is in use by another program.")
        : QString::fromLocal8Bit(std::strerror(error));
    view.Report({QStringLiteral("出力ﾌｧｲﾙを作成できません。\n%1\n%2").arg(file, reason),
                 platform::kAppTitle, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation});
}

void showWriteError(engine::ProgressView &view, const QString &file, int error)
{
    view.Report({QStringLiteral("出力ﾌｧｲﾙに書き込めません。\n%1\n%2").arg(file, QString::fromLocal8Bit(std::strerror(error))),
                 platform::kAppTitle, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation});
}

void yieldOnce()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// A damaged table of contents (end before start) is read as an empty track.
uint32_t sectorsBetween(int32_t start, int32_t end)
{
    return end > start ? static_cast<uint32_t>(int64_t{end} - start) : 0;
}

// The block loop of both formats, on the user-interface thread: block by
// block as the pipeline finishes them, progress, the read error's message
// and the yield to the event loop at the points a loop without threads
// would have them; the flags decide how far the workers may go.
LoopEnd runBlocks(BlockPipeline &pipeline, OnCancel onCancel, const QString &FileN,
                  uint32_t total, engine::ProgressView &view)
{
    const bool stopsOnCancel = onCancel == OnCancel::StopAfterNextBlock;
    if (stopsOnCancel) {
        // Before the first yield no Cancel can have come, so the second block is certain too.
        pipeline.Allow(1, 2);
    } else {
        // What reaches a WAV file can be cut off again, so its writer never waits for the loop.
        pipeline.Allow(pipeline.BlockCount(), pipeline.BlockCount());
    }
    uint32_t done = 0;
    for (uint32_t k = 0; k < pipeline.BlockCount(); ++k) {
        const BlockPipeline::Result r = pipeline.Await(k);
        if (r.outcome == BlockPipeline::Outcome::ReadFailed) {
            view.Report({modAKRip32::CdErrorText(r.error), platform::kAppTitle});
            return {LoopEnd::How::ReadFailed, r.error};
        }
        if (r.outcome == BlockPipeline::Outcome::WriteFailed)
            return {LoopEnd::How::WriteFailed, r.error};
        done += pipeline.SectorsOf(k);
        if (stopsOnCancel && (CancelRequested || AbortRequested))
            return {LoopEnd::How::Stopped};
        view.ChangeProgress(FileN, static_cast<float>(done), static_cast<float>(total));
        yieldOnce();
        if (AbortRequested && !stopsOnCancel)
            return {LoopEnd::How::Stopped, 0, done};
        // A flag raised in this yield still lets the next block through; only
        // without one is the block after that certain as well.
        const bool stopping = stopsOnCancel && (CancelRequested || AbortRequested);
        pipeline.Allow(k + 2, stopping ? k + 2 : k + 3);
    }
    return {};
}

} // namespace

bool ExtractionRunning() { return g_running > 0; }

RipResult RipToWav(const QString &FileN, int32_t StartSector, int32_t EndSector,
                   const engine::ProgressFactory &progress)
{
    RunningGuard running;
    CancelRequested = false;
    auto view = makeView(progress);
    view->Show();
    const uint32_t total = sectorsBetween(StartSector, EndSector);

    OutputFile out;
    if (!out.Open(FileN)) {
        // Nothing would land anywhere: say so instead of reading the whole track for nothing.
        showCreateError(*view, FileN, out.LastError());
        view->Unload();
        return RipResult::FileNotCreated;
    }
    const uint32_t planned = total * CD_SECTOR_BYTES;
    LoopEnd end;
    if (!out.File().writeWavHeader(planned)) {
        end = {LoopEnd::How::WriteFailed, out.LastError()};
    } else {
        DriveReader reader;
        engine::PipelineStages stages;
        stages.read = [&reader](Block &b, int32_t &error) { return reader.Read(b, error); };
        stages.write = [&out](const Block &b, int &error) { return out.Write(b.pcm.data(), b.pcm.size(), error); };
        BlockPipeline pipeline(static_cast<uint32_t>(StartSector), total, std::move(stages));
        end = runBlocks(pipeline, OnCancel::FinishTrack, FileN, total, *view);
    }

    // A file cut short keeps a header that tells the truth about its data,
    // which ends at a whole sample; left during the track, it ends at the
    // block where that was seen, however far the writer had got.
    uint64_t kept = out.Written();
    if (end.how == LoopEnd::How::Stopped)
        kept = std::min<uint64_t>(kept, uint64_t{end.sectorsDone} * CD_SECTOR_BYTES);
    const auto data = static_cast<uint32_t>(kept & ~uint64_t{3});
    if (data != out.Written())
        out.File().TruncateTo(44 + uint64_t{data});
    if (data != planned)
        out.File().RewriteWavHeader(data);
    out.File().CloseFile();
    if (end.how == LoopEnd::How::WriteFailed)
        showWriteError(*view, FileN, end.error);
    view->Unload();
    return end.how == LoopEnd::How::WriteFailed ? RipResult::WriteFailed : RipResult::Written;
}

RipResult RipToMp3(const QString &FileN, int32_t StartSector, int32_t EndSector,
                   const EncoderConfig &Config, const engine::ProgressFactory &progress)
{
    RunningGuard running;
    std::unique_ptr<engine::ProgressView> view;
    std::optional<OutputFile> out;
    std::optional<EncoderStream> stream;

    try {
        platform::ChangeToProgramFolder();
        CancelRequested = false;
        view = makeView(progress);
        view->Show();

        const modLAME::EncoderLibrary &lame = modLAME::Library();
        uint32_t samplesPerCall = 0;
        uint32_t outputBytes = 0;
        BeStream handle = 0;
        const int32_t rc = lame.beInitStream(&Config, &samplesPerCall, &outputBytes, &handle);
        if (rc != 0)
            throw engine::AppError(rc, QStringLiteral("Lame"), modLAME::LameErrorText(rc));
        stream.emplace(lame, handle, outputBytes);

        out.emplace();
        if (!out->Open(FileN)) {
            showCreateError(*view, FileN, out->LastError());
            stream.reset();
            view->Unload();
            return RipResult::FileNotCreated;
        }
        const uint32_t total = sectorsBetween(StartSector, EndSector);
        Mp3FrameEnds frames;
        LoopEnd end;
        {
            DriveReader reader;
            engine::PipelineStages stages;
            stages.read = [&reader](Block &b, int32_t &error) { return reader.Read(b, error); };
            stages.encode = [&stream](Block &b) { stream->Encode(b); };
            stages.write = [&out, &frames](const Block &b, int &error) {
                return out->Write(b.encoded.data(), b.encoded.size(), error, &frames);
            };
            BlockPipeline pipeline(static_cast<uint32_t>(StartSector), total, std::move(stages));
            end = runBlocks(pipeline, OnCancel::StopAfterNextBlock, FileN, total, *view);
            // The writer follows behind the encoder: what it still had to do may fail too.
            pipeline.Stop();
            if (const int error = pipeline.WriteError(); error != 0 && end.how != LoopEnd::How::WriteFailed)
                end = {LoopEnd::How::WriteFailed, error};
        }

        if (end.how != LoopEnd::How::WriteFailed) {
            const QByteArrayView tail = stream->Flush();
            if (!tail.isEmpty() && !out->Write(tail.data(), size_t(tail.size()), end.error, &frames))
                end.how = LoopEnd::How::WriteFailed;
        }
        // A file that filled up ends at its last whole frame.
        if (end.how == LoopEnd::How::WriteFailed)
            out->File().TruncateTo(frames.WholeLength());
        out->File().CloseFile();
        out.reset();
        stream.reset();
        if (end.how == LoopEnd::How::WriteFailed)
            showWriteError(*view, FileN, end.error);
        view->Unload();
        return end.how == LoopEnd::How::WriteFailed ? RipResult::WriteFailed : RipResult::Written;
    } catch (const std::exception &e) {
        const auto *app = dynamic_cast<const engine::AppError *>(&e);
        const QString description = app ? app->Description() : QString::fromLocal8Bit(e.what());
        const platform::MsgRequest message{description, QStringLiteral("Critical error..."),
                                           platform::MsgButtons::Ok, platform::MsgIcon::Critical};
        if (view)
            view->Report(message);
        else
            platform::MsgBox(message);
        const bool fileOpened = out && !out->File().OpenName().isEmpty();
        if (out) {
            out->File().FlushBuffers();
            out->File().CloseFile();
        }
        // The stream is closed here too (unless the fault was inside it), so
        // a failed track leaves no encoder behind.
        stream.reset();
        if (view)
            view->Unload();
        return fileOpened ? RipResult::Written : RipResult::SetupFailed;
    }
}

QString BytesToText(QByteArrayView Bytes)
{
    QByteArray kept;
    kept.reserve(Bytes.size());
    for (const char c : Bytes)
        if (c != 0)
            kept.append(c);
    if (kept.isEmpty())
        return {};

    // A byte the code page does not map becomes "?", and decoding goes on after it.
    char *text = cp932_to_utf8(kept.constData(), static_cast<size_t>(kept.size()), CP932_LOSSY);
    if (!text)
        return QString::fromLatin1(kept);
    const QString out = QString::fromUtf8(text);
    std::free(text);
    return out;
}

} // namespace modGeneral
