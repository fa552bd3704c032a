#pragma once
// The playback controller: the state of the CD panel and of the file panel
// (Idle or Playing, what plays, what the labels and buttons show), the two
// watch timers, and StopAllPlayback. The main window forwards its events
// here and shows Cd() and File() whenever Changed() is emitted.
//
// Whenever a playing ends (Stop, a click in either list, a drive change,
// the end of the track, a failure), its panel shows what its Stop shows.
//
// Threads: the user-interface thread owns it, its timers and the media
// commands it is given (which outlive it).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

namespace media {
class MediaCommands;
}

namespace playback {

class PlaybackController : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Playing };

    struct CdPanel {
        State state = State::Idle;
        QString trackText = QStringLiteral("ﾄﾗｯｸNo"); // lblTrack
        QString timeText = QStringLiteral("00:00");  // lblTime
        bool playEnabled = false;                     // Cmd_PlayCD
        bool stopEnabled = false;                     // Cmd_StopCD
    };
    struct FilePanel {
        State state = State::Idle;
        QString fileText = QStringLiteral("ﾌｧｲﾙ名(再生)"); // lbl_File
        bool playEnabled = false;                          // Cmd_PlayFile
        bool stopEnabled = false;                          // Cmd_StopFile
    };

    explicit PlaybackController(media::MediaCommands &media, QObject *parent = nullptr);
    ~PlaybackController() override;

    const CdPanel &Cd() const { return m_cd; }
    const FilePanel &File() const { return m_file; }
    // The track last made current in the track list, 1-based; 0 until then.
    int16_t SelectedTrack() const { return m_selectedTrack; }
    // The file chosen for playback (the output folder's bytes, "/", the
    // listed name's bytes); empty until a file click.
    const QByteArray &PlayFilePath() const { return m_playFilePath; }
    // True while a WAV started here may be sounding.
    bool WavPlaying() const { return m_wavPlaying; }

    // Timer1 ticks CD playback, Timer2 restarts an MP3 that ended; both
    // 1000 ms, running exactly while their side plays.
    QTimer &Timer1() { return m_timer1; }
    QTimer &Timer2() { return m_timer2; }

    // The CD panel.
    void TrackClick(int16_t track);
    // The drive chosen in the drive list, whose disc has trackCount tracks
    // (0: none readable): the CD device plays that drive from now on.
    void DriveChanged(int driveIndex, int trackCount);
    void PlayCd();
    void StopCd();
    void CdTick();

    // The file panel. rawName is the listed name's bytes, shownName its text.
    void FileClick(const QString &folder, const QByteArray &rawName, const QString &shownName);
    void PlayFile();
    void StopFile();
    void FileTick();

    // Stops CD, MP3 and WAV playback where each plays; each panel that
    // played then shows what its Stop shows.
    void StopAllPlayback();

signals:
    void Changed();

private:
    void EndCd();
    void EndFile();

    media::MediaCommands &m_media;
    CdPanel m_cd;
    FilePanel m_file;
    int16_t m_selectedTrack = 0;
    int m_trackCount = 0;
    QByteArray m_playFilePath;
    bool m_wavPlaying = false;
    QTimer m_timer1;
    QTimer m_timer2;
};

} // namespace playback
