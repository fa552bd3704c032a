#include "playback/cdaudiodrive.h"

#include "engine/modakrip32.h"

#include <cstring>
#include <vector>

namespace playback {

namespace {

class AkripDrive : public platform::CdAudioDrive {
public:
    AkripDrive(const modAKRip32::CdLibrary &library, uint8_t handle) : m_lib(library), m_handle(handle) {}
    ~AkripDrive() override { m_lib.CloseCDHandle(m_handle); }

    bool ReadToc(platform::CdAudioToc &toc) override
    {
        ::CdToc raw;
        std::memset(&raw, 0, sizeof raw);
        if (m_lib.ReadTOC(m_handle, &raw) != 1)
            return false;
        const int first = raw.header[2], last = raw.header[3];
        const int count = last - first + 1;
        if (count < 1 || count > CD_TOC_ENTRIES - 1)
            return false;
        toc.tracks.clear();
        for (int k = 0; k < count; ++k) {
            const CdTocEntry &e = raw.entry[k];
            toc.tracks.push_back({uint32_t(modAKRip32::TocAddress(e.address)), (e.adrControl & 0x04) == 0});
        }
        toc.leadOut = uint32_t(modAKRip32::TocAddress(raw.entry[count].address));
        return true;
    }

    bool ReadSectors(uint32_t lba, uint32_t count, uint8_t *out) override
    {
        const size_t bytes = size_t(count) * CD_SECTOR_BYTES;
        m_buffer.resize(CD_READ_HEADER_BYTES + bytes);
        std::memset(m_buffer.data(), 0, CD_READ_HEADER_BYTES);
        auto *request = reinterpret_cast<CdReadBuffer *>(m_buffer.data());
        request->startSector = lba;
        request->sectorCount = count;
        request->capacity = uint32_t(bytes);
        if (m_lib.ReadCDAudioLBA(m_handle, request) != 1 || request->returnedLength != bytes)
            return false;
        std::memcpy(out, request->data, bytes);
        return true;
    }

private:
    // A copy of the binding's table, taken on the user-interface thread:
    // the reading thread then never looks at the binding itself.
    const modAKRip32::CdLibrary m_lib;
    const uint8_t m_handle;
    std::vector<uint8_t> m_buffer;
};

} // namespace

std::unique_ptr<platform::CdAudioDrive> OpenDefaultCdDrive()
{
    if (modAKRip32::NumAdapters() < 1)
        return nullptr;
    const CdDrive drive = modAKRip32::GetCdDrive(0);
    CdHandleRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = CD_HANDLE_REQUEST_SIZE;
    request.version = CD_HANDLE_REQUEST_VERSION;
    request.hostAdapter = drive.hostAdapter;
    request.target = drive.target;
    request.lun = drive.lun;
    const modAKRip32::CdLibrary &lib = modAKRip32::Library();
    const uint8_t handle = lib.GetCDHandle(&request);
    if (handle == 0)
        return nullptr;
    lib.ModifyCDParms(handle, CDP_MSF, 0);
    return std::make_unique<AkripDrive>(lib, handle);
}

} // namespace playback
