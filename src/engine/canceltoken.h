#pragma once
// The cancel flags of one conversion run. User-interface thread only: the
// progress window's Cancel and leaving the program set them; the loop of
// the track at its turn reads them. Workers never see them.

namespace engine {

class CancelToken {
public:
    // Cancel: MP3 stops after the next block, WAV finishes the track; no
    // later track starts.
    void Cancel() { m_cancel = true; }
    // Leaving the program: WAV stops after the current block, MP3 as after
    // a Cancel; both close a valid, shorter file.
    void Abort() { m_abort = true; }
    // Each track starts with no Cancel of its own.
    void ClearCancel() { m_cancel = false; }
    bool Cancelled() const { return m_cancel; }
    bool Aborted() const { return m_abort; }

private:
    bool m_cancel = false;
    bool m_abort = false;
};

} // namespace engine
