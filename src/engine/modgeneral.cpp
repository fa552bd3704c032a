#include "engine/modgeneral.h"

#include "engine/apperror.h"
#include "engine/cdlib.h"
#include "engine/clsfileio.h"
#include "engine/modakrip32.h"
#include "engine/modlame.h"
#include "platform/msgbox.h"
#include "platform/programfolder.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <iconv.h>

namespace modGeneral {

bool CancelRequested = false;
bool AbortRequested = false;

namespace {

constexpr uint32_t kBlockSectors = 26;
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

// One track's read buffer: the 24-byte request header, then room for a block.
class ReadBuffer {
public:
    ReadBuffer() : m_bytes(CD_READ_HEADER_BYTES + kBlockBytes, 0) { setHeader(0, 0); }

    // The header is written afresh before every attempt, so nothing the
    // library left in it carries over.
    void setHeader(uint32_t startSector, uint32_t sectorCount)
    {
        CdReadBuffer header{};
        header.startSector = startSector;
        header.sectorCount = sectorCount;
        header.capacity = kBlockBytes;
        std::memcpy(m_bytes.data(), &header, CD_READ_HEADER_BYTES);
    }
    CdReadBuffer *request() { return reinterpret_cast<CdReadBuffer *>(m_bytes.data()); }
    const uint8_t *data() const { return m_bytes.data() + CD_READ_HEADER_BYTES; }

private:
    std::vector<uint8_t> m_bytes;
};

bool readBlock(ReadBuffer &buffer, uint32_t sector, uint32_t count)
{
    const auto handle = static_cast<uint8_t>(modAKRip32::CdHandle);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        buffer.setHeader(sector, count);
        if (modAKRip32::Library().ReadCDAudioLBA(handle, buffer.request()) == 1)
            return true;
    }
    return false;
}

void showReadError()
{
    platform::MsgBox({modAKRip32::CdErrorText(), platform::kAppTitle});
}

void showCreateError(const QString &file, int error)
{
    const QString reason = error == EWOULDBLOCK
        ? QStringLiteral("The file is in use by another program.")
        : QString::fromLocal8Bit(std::strerror(error));
    platform::MsgBox({QStringLiteral("出力ﾌｧｲﾙを作成できません。\n%1\n%2").arg(file, reason),
                      platform::kAppTitle, platform::MsgButtons::Ok,
                      platform::MsgIcon::Exclamation});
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

} // namespace

bool ExtractionRunning() { return g_running > 0; }

RipResult RipToWav(const QString &FileN, int32_t StartSector, int32_t EndSector,
                   const engine::ProgressFactory &progress)
{
    RunningGuard running;
    CancelRequested = false;
    auto view = makeView(progress);
    view->Show();
    ReadBuffer buffer;
    const uint32_t total = sectorsBetween(StartSector, EndSector);
    uint32_t remaining = total;
    auto current = static_cast<uint32_t>(StartSector);

    clsFileIo file;
    if (!file.OpenFile(FileN)) {
        // Nothing would land anywhere: say so instead of reading the whole track for nothing.
        showCreateError(FileN, file.LastError());
        view->Unload();
        return RipResult::FileNotCreated;
    }
    const uint32_t planned = total * CD_SECTOR_BYTES;
    file.writeWavHeader(planned);
    uint32_t written = 0;

    // Cancel does not stop a WAV track; leaving the program does.
    while (remaining != 0 && !AbortRequested) {
        const uint32_t block = remaining < kBlockSectors ? remaining : kBlockSectors;
        if (!readBlock(buffer, current, block)) {
            showReadError();
            break;
        }
        file.WriteBytes(buffer.data(), block * CD_SECTOR_BYTES);
        written += file.BytesMoved();
        file.FlushBuffers();
        current += block;
        remaining -= block;
        view->ChangeProgress(FileN, static_cast<float>(total - remaining),
                             static_cast<float>(total));
        yieldOnce();
    }

    // A file cut short keeps a header that tells the truth about its data.
    if (written != planned)
        file.RewriteWavHeader(written);
    file.CloseFile();
    view->Unload();
    return RipResult::Written;
}

RipResult RipToMp3(const QString &FileN, int32_t StartSector, int32_t EndSector,
                   const EncoderConfig &Config, const engine::ProgressFactory &progress)
{
    RunningGuard running;
    std::unique_ptr<engine::ProgressView> view;
    std::optional<ReadBuffer> readBuffer;
    std::vector<uint8_t> output;
    std::optional<clsFileIo> file;
    const modLAME::EncoderLibrary *lame = nullptr;
    BeStream stream = 0;
    bool streamOpen = false;

    try {
        platform::ChangeToProgramFolder();
        CancelRequested = false;
        view = makeView(progress);
        view->Show();

        lame = &modLAME::Library();
        uint32_t samplesPerCall = 0;
        uint32_t outputBytes = 0;
        const int32_t rc = lame->beInitStream(&Config, &samplesPerCall, &outputBytes, &stream);
        if (rc != 0)
            throw engine::AppError(rc, QStringLiteral("Lame"), modLAME::LameErrorText(rc));
        streamOpen = true;

        file.emplace();
        if (!file->OpenFile(FileN)) {
            showCreateError(FileN, file->LastError());
            lame->beCloseStream(stream);
            view->Unload();
            return RipResult::FileNotCreated;
        }
        readBuffer.emplace();
        const uint32_t total = sectorsBetween(StartSector, EndSector);
        uint32_t remaining = total;
        auto current = static_cast<uint32_t>(StartSector);
        output.assign(outputBytes, 0);
        uint32_t encoded = 0;

        while (remaining != 0 && !AbortRequested) {
            const uint32_t block = remaining < kBlockSectors ? remaining : kBlockSectors;
            if (!readBlock(*readBuffer, current, block)) {
                showReadError();
                break;
            }
            for (uint32_t s = 0; s < block; ++s) {
                const auto *samples = reinterpret_cast<const int16_t *>(
                    readBuffer->data() + size_t{CD_SECTOR_BYTES} * s);
                encoded = 0;
                lame->beEncodeChunk(stream, kSamplesPerSector, samples, output.data(), &encoded);
                if (encoded > 0)
                    file->WriteBytes(output.data(), encoded);
            }
            file->FlushBuffers();
            current += block;
            remaining -= block;
            if (CancelRequested)
                break;
            view->ChangeProgress(FileN, static_cast<float>(total - remaining),
                                 static_cast<float>(total));
            yieldOnce();
        }

        encoded = 0;
        lame->beDeinitStream(stream, output.data(), &encoded);
        if (encoded > 0) {
            file->WriteBytes(output.data(), encoded);
            file->FlushBuffers();
        }
        output.clear();
        output.shrink_to_fit();
        readBuffer.reset();
        file->CloseFile();
        file.reset();
        streamOpen = false;
        lame->beCloseStream(stream);
        view->Unload();
        return RipResult::Written;
    } catch (const std::exception &e) {
        const auto *app = dynamic_cast<const engine::AppError *>(&e);
        const QString description = app ? app->Description() : QString::fromLocal8Bit(e.what());
        platform::MsgBox({description, QStringLiteral("Critical error..."),
                          platform::MsgButtons::Ok, platform::MsgIcon::Critical});
        output.clear();
        readBuffer.reset();
        const bool fileOpened = file && !file->OpenName().isEmpty();
        if (file) {
            file->FlushBuffers();
            file->CloseFile();
        }
        // The stream is closed here too, so a failed track leaves no encoder behind.
        if (streamOpen)
            lame->beCloseStream(stream);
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

    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)))
        return QString::fromLatin1(kept);
    // One cp932 byte never takes more than three UTF-8 bytes.
    QByteArray out(kept.size() * 3 + 4, '\0');
    char *in = kept.data();
    size_t inLeft = static_cast<size_t>(kept.size());
    char *o = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1))
            break;
        // A byte the code page does not map becomes "?", and decoding goes on after it.
        if (errno != EILSEQ && errno != EINVAL)
            break;
        *o++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.truncate(static_cast<qsizetype>(o - out.data()));
    return QString::fromUtf8(out);
}

} // namespace modGeneral
