#pragma once
// The threads behind one track's extraction: a reader that reads ahead into
// a ring of blocks, an optional encoder, and a writer that writes each block
// (the stage decides what reaches the disk when). The user-interface thread
// drives it block by block:
// Await(k) waits for block k to be done (or for the reason it never will
// be), and Allow() says how far the encoder and writer may go, so nothing
// reaches the file that the loop has not decided to keep or cannot cut off
// again. With an encoder a block is done once encoded and the writer
// follows behind, so a slow write never holds up the encoder; without one a
// block is done once written.
//
// Threads: the constructor starts the workers, the destructor stops and
// joins them, but for a drive's reader still in its command: that one is
// left to finish it and drop its result (leftreaders.h). Every public
// method is for the thread that made the object. The stage functions run
// on their worker and get their inputs by value; a stage that throws stops
// the pipeline, and Await rethrows the exception on the calling thread when
// it reaches the block that failed.

#include "engine/leftreaders.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace engine {

inline constexpr uint32_t kBlockSectors = 26;

struct Block {
    uint32_t index = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    std::vector<uint8_t> pcm;     // sectorCount sectors of CD audio
    std::vector<uint8_t> encoded; // what the encoder made of them
};

struct PipelineStages {
    // Reader thread, before each read; may be empty. False, with error set,
    // fails the block as a read would.
    std::function<bool(const Block &block, int32_t &error)> prepare;
    // Reader thread: fills block.pcm; on failure returns false and sets error
    // to the CD reader library's code. For a drive it may outlive the
    // pipeline (left in its command): it uses only what it holds by value.
    std::function<bool(Block &block, int32_t &error)> read;
    // Reader thread, after each read the pipeline keeps (none after Stop),
    // in disc order; may be empty.
    std::function<void(const Block &block, bool ok)> took;
    // The drive handle read uses; 0 for a disc image, whose reader is
    // always joined.
    uint8_t driveHandle = 0;
    // Encoder thread, block by block in order; empty when the track is
    // written as read.
    std::function<void(Block &block)> encode;
    // Writer thread: writes blocks that follow each other, in order, as
    // many as are ready (up to half the ring, so the reader fills the other
    // half meanwhile) in one go; false with errno set in error when the
    // file refused one of them.
    std::function<bool(const Block *const *blocks, uint32_t count, int &error)> write;
};

class BlockPipeline {
public:
    enum class Outcome { Written, ReadFailed, WriteFailed };
    struct Result {
        Outcome outcome = Outcome::Written;
        int32_t error = 0; // the reader's library code, or the writer's errno
    };

    // Blocks in flight between the reader and the writer, at most: a disc
    // image's readers run far ahead of their encoders and would fill any
    // ring, while a drive's one reader runs at the drive's pace and needs a
    // ring that hides the longest stall of a write.
    static constexpr uint32_t kRingBlocks = 16;
    // Blocks the writer takes in one go, at most.
    static constexpr uint32_t kWriteRun = 8;
    static constexpr uint32_t kDriveRingBlocks = 256;

    // The track's sectors [firstSector, firstSector + sectorCount) in blocks
    // of 26; nothing is read outside it. Blocks are allocated as the reader
    // needs them, so a deep ring costs only what is in flight.
    BlockPipeline(uint32_t firstSector, uint32_t sectorCount, PipelineStages stages,
                  uint32_t ringBlocks = kRingBlocks);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline &) = delete;
    BlockPipeline &operator=(const BlockPipeline &) = delete;

    uint32_t BlockCount() const { return m_blockCount; }
    uint32_t SectorsOf(uint32_t block) const;

    // Stops the pipeline when block k is not read yet (a drive still in its
    // command for it, whose result nobody will take); false once it is.
    bool Abandon(uint32_t k);
    // Waits until block k is done, its read failed, or the writer failed;
    // rethrows a stage's exception raised at block k or before.
    Result Await(uint32_t k);
    // The same, giving up after timeout (nothing then).
    std::optional<Result> AwaitFor(uint32_t k, std::chrono::milliseconds timeout);
    // Blocks [0, writeCount) may be written, [0, encodeCount) encoded.
    void Allow(uint32_t writeCount, uint32_t encodeCount);
    // Stops reading and encoding where they stand, lets the writer finish
    // the blocks it may write, joins the threads and lets go of the blocks.
    void Stop();
    // After Stop: the errno of a write that failed, 0 when none did.
    int WriteError();
    // Its workers have nothing left to do for long: every block written, or
    // a failure that ends the track met.
    bool Settled();
    // After Stop: the blocks that went through the encoder.
    uint32_t EncodedCount();
    // The exception a stage raised, null when none did.
    std::exception_ptr Fault();

private:
    void readerLoop(std::shared_ptr<LeftReaders::Ticket> ticket);
    void encoderLoop();
    void writerLoop();
    // The block in flight at index; its slot is set under m_mutex by the
    // reader before the stages after it are told of the block.
    Block &slot(uint32_t index) { return *m_ring[index % m_ringBlocks]; }
    // Records the exception of a stage at block index. The stages after it
    // go on with the blocks before it, so those still reach the file.
    void fail(uint32_t index, std::exception_ptr fault);

    const uint32_t m_firstSector;
    const uint32_t m_sectorCount;
    const uint32_t m_blockCount;
    const PipelineStages m_stages;
    const uint32_t m_ringBlocks;
    std::vector<std::unique_ptr<Block>> m_ring; // slots, empty until first used

    std::mutex m_mutex;
    // One per waiter, so a thread is woken only when its own condition may
    // hold (a woken thread tends to take the waker's processor).
    std::condition_variable m_readerWake;
    std::condition_variable m_encoderWake;
    std::condition_variable m_writerWake;
    std::condition_variable m_loopWake;
    void wakeAll();
    // Everything below is guarded by m_mutex.
    uint32_t m_read = 0;    // blocks read
    uint32_t m_encoded = 0; // blocks encoded (all read blocks when there is no encoder)
    uint32_t m_written = 0; // blocks written; their slots are free again
    uint32_t m_writeAllowed = 0;
    uint32_t m_encodeAllowed = 0;
    std::optional<uint32_t> m_readFailedAt;
    int32_t m_readError = 0;
    bool m_writeFailed = false;
    int m_writeError = 0;
    std::exception_ptr m_fault;
    uint32_t m_faultAt = 0;
    bool m_stop = false;
    // A reader that found the ring full sleeps until half of it is free.
    bool m_readerWaiting = false;
    uint32_t m_readerResumeAt = 0; // written count that wakes it
    std::vector<std::unique_ptr<Block>> m_spare; // written blocks, for the reader to fill again

    std::shared_ptr<LeftReaders::Ticket> m_ticket; // a drive's reader
    // Last: started once the state above exists.
    std::thread m_reader;
    std::vector<std::thread> m_threads; // the encoder and the writer
};

} // namespace engine
