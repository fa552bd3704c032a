#include "engine/blockpipeline.h"

#include "engine/cdlib.h"

#include <algorithm>
#include <cerrno>

namespace engine {

BlockPipeline::BlockPipeline(uint32_t firstSector, uint32_t sectorCount, PipelineStages stages)
    : m_firstSector(firstSector), m_sectorCount(sectorCount),
      m_blockCount((sectorCount + kBlockSectors - 1) / kBlockSectors), m_stages(std::move(stages)),
      m_ring(kRingBlocks)
{
    if (m_blockCount == 0)
        return;
    m_threads.emplace_back(&BlockPipeline::readerLoop, this);
    if (m_stages.encode)
        m_threads.emplace_back(&BlockPipeline::encoderLoop, this);
    m_threads.emplace_back(&BlockPipeline::writerLoop, this);
}

BlockPipeline::~BlockPipeline() { Stop(); }

uint32_t BlockPipeline::SectorsOf(uint32_t block) const
{
    const uint32_t first = block * kBlockSectors;
    return m_sectorCount - first < kBlockSectors ? m_sectorCount - first : kBlockSectors;
}

void BlockPipeline::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
}

void BlockPipeline::Allow(uint32_t writeCount, uint32_t encodeCount)
{
    {
        const std::lock_guard lock(m_mutex);
        m_writeAllowed = std::max(m_writeAllowed, writeCount);
        m_encodeAllowed = std::max(m_encodeAllowed, encodeCount);
    }
    m_changed.notify_all();
}

int BlockPipeline::WriteError()
{
    const std::lock_guard lock(m_mutex);
    return m_writeFailed ? m_writeError : 0;
}

BlockPipeline::Result BlockPipeline::Await(uint32_t k)
{
    std::unique_lock lock(m_mutex);
    const uint32_t &done = m_stages.encode ? m_encoded : m_written;
    m_changed.wait(lock, [&] {
        return m_writeFailed || done > k || (m_fault && m_faultAt <= k) || (m_readFailedAt && *m_readFailedAt <= k);
    });
    // The first refused write ends the track wherever the loop stands.
    if (m_writeFailed)
        return {Outcome::WriteFailed, m_writeError};
    if (done > k)
        return {};
    if (m_fault && m_faultAt <= k)
        std::rethrow_exception(m_fault);
    return {Outcome::ReadFailed, m_readError};
}

void BlockPipeline::fail(uint32_t index)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_fault) {
            m_fault = std::current_exception();
            m_faultAt = index;
        }
    }
    m_changed.notify_all();
}

void BlockPipeline::readerLoop()
{
    for (uint32_t j = 0; j < m_blockCount; ++j) {
        {
            std::unique_lock lock(m_mutex);
            // A slot is free again once the writer is done with the block that used it.
            m_changed.wait(lock, [&] { return m_stop || j < m_written + kRingBlocks; });
            if (m_stop)
                return;
        }
        Block &b = slot(j);
        b.index = j;
        b.firstSector = m_firstSector + j * kBlockSectors;
        b.sectorCount = SectorsOf(j);
        b.pcm.resize(size_t{b.sectorCount} * CD_SECTOR_BYTES);
        int32_t error = 0;
        bool ok = false;
        try {
            ok = m_stages.read(b, error);
        } catch (...) {
            fail(j);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            if (ok) {
                m_read = j + 1;
                if (!m_stages.encode)
                    m_encoded = j + 1;
            } else {
                m_readFailedAt = j;
                m_readError = error;
            }
        }
        m_changed.notify_all();
        // Nothing is read after a failed block.
        if (!ok)
            return;
    }
}

void BlockPipeline::encoderLoop()
{
    for (uint32_t j = 0; j < m_blockCount; ++j) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || (j < m_read && j < m_encodeAllowed); });
            if (m_stop)
                return;
        }
        try {
            m_stages.encode(slot(j));
        } catch (...) {
            fail(j);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_encoded = j + 1;
        }
        m_changed.notify_all();
    }
}

void BlockPipeline::writerLoop()
{
    for (uint32_t j = 0; j < m_blockCount; ++j) {
        {
            std::unique_lock lock(m_mutex);
            // Stopped, the writer still finishes what the loop has let through.
            const auto ready = [&] { return j < m_encoded && j < m_writeAllowed; };
            m_changed.wait(lock, [&] { return m_stop || ready(); });
            if (!ready())
                return;
        }
        int error = 0;
        bool ok = false;
        try {
            ok = m_stages.write(slot(j), error);
        } catch (...) {
            fail(j);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            if (ok) {
                m_written = j + 1;
            } else {
                m_writeFailed = true;
                m_writeError = error != 0 ? error : EIO;
            }
        }
        m_changed.notify_all();
        if (!ok)
            return;
    }
}

} // namespace engine
