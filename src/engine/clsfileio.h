#pragma once
// clsFileIo: the one way the program writes an output file. One object
// serves one file: open, write blocks, flush, close. No method throws or
// shows a message; every failure is a false (or 0) result.

#include <QString>

#include <cstdint>

class clsFileIo {
public:
    clsFileIo() = default;
    ~clsFileIo();
    clsFileIo(const clsFileIo &) = delete;
    clsFileIo &operator=(const clsFileIo &) = delete;

    // Creates FileN or empties it, for reading and writing, with no sharing:
    // a file another process holds locked is refused and left untouched.
    // A write beyond the process's file size limit then fails with EFBIG
    // instead of ending the program.
    bool OpenFile(const QString &FileN);
    // Takes an open, empty descriptor (an output file made elsewhere, still
    // without its name) as if OpenFile had opened FileN.
    void AdoptDescriptor(int fd, const QString &FileN);
    // True when a handle was closed.
    bool CloseFile();
    bool WriteBytes(const void *Pointer, uint32_t Size);
    // Pieces written one after the other in as few calls as the system
    // takes; BytesMoved then counts all that reached the file.
    struct Piece {
        const void *data;
        uint32_t size;
    };
    bool WritePieces(const Piece *pieces, uint32_t count);
    // fsync; false when nothing is open.
    bool FlushBuffers();
    // Starts writing what is written so far to disk without waiting for it,
    // so a FlushBuffers later has only the rest to wait for.
    void StartWriteBack();
    // Nonzero on success, 0 when not open or failed.
    int32_t ReadBytes(void *Pointer, uint32_t bytes);
    // The 44-byte RIFF/WAVE header for Lenght bytes of 44.1 kHz 16-bit
    // stereo PCM, written at the current position (not flushed: the file is
    // flushed once, when it is finished).
    bool writeWavHeader(uint32_t Lenght);
    // Writes the header again at offset 0 (the file position stays, not
    // flushed), for a file whose data ended up shorter than its header announced.
    bool RewriteWavHeader(uint32_t Lenght);
    // Writes Size bytes at offset, over what is there (the file position
    // stays); not flushed.
    bool WriteAt(uint64_t offset, const void *Pointer, uint32_t Size);
    // Cuts the file to length bytes (a write that failed halfway leaves a
    // tail that is no whole sample or frame).
    bool TruncateTo(uint64_t length);

    // 0 in a new object, -1 after a failed open.
    int32_t FileHandle() const { return m_fileHandle; }
    int32_t LastResult() const { return m_lastResult; }
    uint32_t BytesMoved() const { return m_bytesMoved; }
    const QString &OpenName() const { return m_openName; }
    // errno of the last failed system call (EWOULDBLOCK: locked elsewhere).
    int LastError() const { return m_lastError; }

private:
    bool isOpen() const { return !m_openName.isEmpty() && m_fd >= 0; }

    int32_t m_fileHandle = 0;
    int32_t m_lastResult = 0;
    uint32_t m_bytesMoved = 0;
    QString m_openName;
    int m_fd = -1; // the open descriptor; -1 once closed, so a stale number is never reused
    int m_lastError = 0;
};
