#include "engine/blockpipeline.h"

#include "bindings/cdlib.h"
#include "platform/threadname.h"
#include "platform/threadpolicy.h"

#include <algorithm>
#include <cerrno>
#include <future>

namespace engine {

BlockPipeline::BlockPipeline(uint32_t firstSector, uint32_t sectorCount, PipelineStages stages,
                             uint32_t ringBlocks)
    : m_firstSector(firstSector), m_sectorCount(sectorCount),
      m_blockCount((sectorCount + kBlockSectors - 1) / kBlockSectors), m_stages(std::move(stages)),
      m_ringBlocks(std::max<uint32_t>(ringBlocks, 2)), m_ring(m_ringBlocks)
{
    if (m_blockCount == 0)
        return;
    if (m_stages.driveHandle != 0)
        m_ticket = LeftReaders::Instance().Enrol(m_stages.driveHandle);
    // The reader starts once named: the CD library may start decoding
    // threads in its first read, and they take its name at that moment.
    std::promise<void> named;
    m_reader = std::thread([this, ticket = m_ticket, go = named.get_future()] {
        go.wait();
        readerLoop(ticket);
    });
    platform::NameThread(m_reader, "qorv-read");
    named.set_value();
    if (m_stages.encode) {
        m_threads.emplace_back(&BlockPipeline::encoderLoop, this);
        platform::NameThread(m_threads.back(), "qorv-encode");
        // Woken by the reader for each block, it would take the reader's
        // processor for the block's encoding while the drive waits.
        platform::MarkComputing(m_threads.back());
    }
    m_threads.emplace_back(&BlockPipeline::writerLoop, this);
    platform::NameThread(m_threads.back(), "qorv-write");
}

BlockPipeline::~BlockPipeline() { Stop(); }

uint32_t BlockPipeline::SectorsOf(uint32_t block) const
{
    const uint32_t first = block * kBlockSectors;
    return m_sectorCount - first < kBlockSectors ? m_sectorCount - first : kBlockSectors;
}

void BlockPipeline::wakeAll()
{
    m_readerWake.notify_all();
    m_encoderWake.notify_all();
    m_writerWake.notify_all();
    m_loopWake.notify_all();
}

void BlockPipeline::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wakeAll();
    // A drive's reader in its command goes on without us; one that is not
    // reads no more and is joined.
    if (m_reader.joinable() && !(m_ticket && LeftReaders::Instance().Keep(m_ticket, m_reader)))
        m_reader.join();
    for (std::thread &t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
    for (std::unique_ptr<Block> &b : m_ring)
        b.reset();
    m_spare.clear();
}

void BlockPipeline::Allow(uint32_t writeCount, uint32_t encodeCount)
{
    {
        const std::lock_guard lock(m_mutex);
        m_writeAllowed = std::max(m_writeAllowed, writeCount);
        m_encodeAllowed = std::max(m_encodeAllowed, encodeCount);
    }
    m_encoderWake.notify_one();
    m_writerWake.notify_one();
}

bool BlockPipeline::Abandon(uint32_t k)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_read > k || (m_readFailedAt && *m_readFailedAt <= k) || (m_fault && m_faultAt <= k))
            return false;
        m_stop = true;
    }
    Stop();
    return true;
}

bool BlockPipeline::Settled()
{
    const std::lock_guard lock(m_mutex);
    // After a failure the blocks before it still reach the file.
    return m_written == m_blockCount || m_writeFailed || (m_fault && m_written >= m_faultAt)
        || (m_readFailedAt && m_written >= *m_readFailedAt);
}

uint32_t BlockPipeline::EncodedCount()
{
    const std::lock_guard lock(m_mutex);
    return m_encoded;
}

std::exception_ptr BlockPipeline::Fault()
{
    const std::lock_guard lock(m_mutex);
    return m_fault;
}

int BlockPipeline::WriteError()
{
    const std::lock_guard lock(m_mutex);
    return m_writeFailed ? m_writeError : 0;
}

BlockPipeline::Result BlockPipeline::Await(uint32_t k)
{
    std::optional<Result> r;
    while (!r)
        r = AwaitFor(k, std::chrono::hours(1));
    return *r;
}

std::optional<BlockPipeline::Result> BlockPipeline::AwaitFor(uint32_t k, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const uint32_t &done = m_stages.encode ? m_encoded : m_written;
    if (!m_loopWake.wait_for(lock, timeout, [&] {
            return m_writeFailed || done > k || (m_fault && m_faultAt <= k) || (m_readFailedAt && *m_readFailedAt <= k);
        }))
        return std::nullopt;
    // The first refused write ends the track wherever the loop stands.
    if (m_writeFailed)
        return Result{Outcome::WriteFailed, m_writeError};
    if (done > k)
        return Result{};
    if (m_fault && m_faultAt <= k)
        std::rethrow_exception(m_fault);
    return Result{Outcome::ReadFailed, m_readError};
}

void BlockPipeline::fail(uint32_t index, std::exception_ptr fault)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_fault) {
            m_fault = std::move(fault);
            m_faultAt = index;
        }
    }
    wakeAll();
}

void BlockPipeline::readerLoop(std::shared_ptr<LeftReaders::Ticket> ticket)
{
    // The thread's own: a reader left in its command outlives the pipeline.
    const auto read = m_stages.read;
    for (uint32_t j = 0; j < m_blockCount; ++j) {
        // The block is the reader's alone until it is read and handed on.
        std::unique_ptr<Block> block;
        {
            std::unique_lock lock(m_mutex);
            // A slot is free again once the writer is done with the block that used it.
            if (j >= m_written + m_ringBlocks) {
                m_readerWaiting = true;
                m_readerResumeAt = j + 1 - m_ringBlocks / 2;
                m_readerWake.wait(lock, [&] { return m_stop || m_written >= m_readerResumeAt; });
                m_readerWaiting = false;
            }
            if (m_stop)
                return;
            // The slot's last block went back to the spares when it was written.
            std::unique_ptr<Block> &s = m_ring[j % m_ringBlocks];
            if (s) {
                block = std::move(s);
            } else if (!m_spare.empty()) {
                block = std::move(m_spare.back());
                m_spare.pop_back();
            } else {
                block = std::make_unique<Block>();
            }
        }
        Block &b = *block;
        b.index = j;
        b.firstSector = m_firstSector + j * kBlockSectors;
        b.sectorCount = SectorsOf(j);
        b.pcm.resize(size_t{b.sectorCount} * CD_SECTOR_BYTES);
        int32_t error = 0;
        bool ok = false;
        std::exception_ptr fault;
        try {
            ok = !m_stages.prepare || m_stages.prepare(b, error);
        } catch (...) {
            fault = std::current_exception();
        }
        if (ok && !fault) {
            if (ticket && !LeftReaders::Instance().Entering(*ticket))
                return;
            try {
                ok = read(b, error);
            } catch (...) {
                fault = std::current_exception();
            }
            // Left meanwhile: the pipeline may be gone.
            if (ticket && !LeftReaders::Instance().Leaving(*ticket))
                return;
        }
        if (fault) {
            fail(j, fault);
            return;
        }
        if (m_stages.took) {
            try {
                m_stages.took(b, ok);
            } catch (...) {
                fail(j, std::current_exception());
                return;
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            // Stopped meanwhile: what was read is dropped.
            if (m_stop)
                return;
            m_ring[j % m_ringBlocks] = std::move(block);
            if (ok) {
                m_read = j + 1;
                if (!m_stages.encode)
                    m_encoded = j + 1;
            } else {
                m_readFailedAt = j;
                m_readError = error;
            }
        }
        if (!ok)
            m_loopWake.notify_one();
        else if (m_stages.encode)
            m_encoderWake.notify_one();
        else
            m_writerWake.notify_one();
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
            m_encoderWake.wait(lock, [&] { return m_stop || (j < m_read && j < m_encodeAllowed); });
            if (m_stop)
                return;
        }
        try {
            m_stages.encode(slot(j));
        } catch (...) {
            fail(j, std::current_exception());
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_encoded = j + 1;
        }
        m_writerWake.notify_one();
        m_loopWake.notify_one();
    }
}

void BlockPipeline::writerLoop()
{
    const uint32_t most = std::clamp<uint32_t>(m_ringBlocks / 2, 1, kWriteRun);
    std::vector<const Block *> run;
    run.reserve(most);
    for (uint32_t j = 0; j < m_blockCount;) {
        uint32_t count = 0;
        {
            std::unique_lock lock(m_mutex);
            // Stopped, the writer still finishes what the loop has let through.
            const auto ready = [&] {
                const uint32_t until = std::min(m_encoded, m_writeAllowed);
                return until > j ? until - j : 0;
            };
            m_writerWake.wait(lock, [&] { return m_stop || ready() > 0; });
            count = std::min(ready(), most);
            if (count == 0)
                return;
        }
        run.clear();
        for (uint32_t k = 0; k < count; ++k)
            run.push_back(&slot(j + k));
        int error = 0;
        bool ok = false;
        try {
            ok = m_stages.write(run.data(), count, error);
        } catch (...) {
            fail(j, std::current_exception());
            return;
        }
        bool wakeReader = false;
        {
            const std::lock_guard lock(m_mutex);
            if (ok) {
                for (uint32_t k = 0; k < count; ++k)
                    m_spare.push_back(std::move(m_ring[(j + k) % m_ringBlocks]));
                m_written = j + count;
                wakeReader = m_readerWaiting && m_written >= m_readerResumeAt;
            } else {
                m_writeFailed = true;
                m_writeError = error != 0 ? error : EIO;
            }
        }
        if (wakeReader)
            m_readerWake.notify_one();
        // With an encoder the loop waits for encoded blocks, not written ones.
        if (!ok || !m_stages.encode)
            m_loopWake.notify_one();
        if (!ok)
            return;
        j += count;
    }
}

} // namespace engine
