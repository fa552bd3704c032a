#include "playback/playbackcontroller.h"

#include "media/mediaengine.h"
#include "playback/qorv_cd.h"
#include "playback/qorv_file.h"

namespace playback {

using QORV_File::FileKind;

PlaybackController::PlaybackController(media::MediaCommands &media, QObject *parent)
    : QObject(parent), m_media(media)
{
    m_timer1.setInterval(1000);
    m_timer2.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, &PlaybackController::CdTick);
    connect(&m_timer2, &QTimer::timeout, this, &PlaybackController::FileTick);
}

PlaybackController::~PlaybackController() = default;

void PlaybackController::TrackClick(int16_t track)
{
    StopAllPlayback();
    m_selectedTrack = track;
    m_cd.timeText = QStringLiteral("00:00");
    m_cd.trackText = QStringLiteral("ﾄﾗｯｸNo : %1").arg(track);
    m_cd.playEnabled = true;
    m_cd.stopEnabled = false;
    emit Changed();
}

void PlaybackController::DriveChanged(int driveIndex, int trackCount)
{
    m_media.SetCdAudioDrive(driveIndex);
    m_trackCount = trackCount;
    if (m_cd.state == State::Playing)
        EndCd();
    // The panel speaks of the chosen track on the new disc, or of none when
    // that disc has no such track.
    if (m_selectedTrack >= 1 && m_selectedTrack <= trackCount) {
        m_cd.trackText = QStringLiteral("ﾄﾗｯｸNo : %1").arg(m_selectedTrack);
        m_cd.playEnabled = true;
    } else {
        m_cd.trackText = QStringLiteral("ﾄﾗｯｸNo");
        m_cd.playEnabled = false;
    }
    emit Changed();
}

void PlaybackController::PlayCd()
{
    m_timer1.start();
    QORV_CD::CdPlay(m_media, m_selectedTrack);
    m_cd.state = State::Playing;
    m_cd.playEnabled = false;
    m_cd.stopEnabled = true;
    emit Changed();
}

void PlaybackController::StopCd()
{
    EndCd();
    emit Changed();
}

void PlaybackController::CdTick()
{
    if (m_cd.state != State::Playing)
        return;
    const QORV_CD::Tick tick = QORV_CD::CdTick(m_media);
    if (tick.trackText)
        m_cd.trackText = *tick.trackText;
    m_cd.timeText = tick.timeText;
    if (tick.end)
        EndCd();
    emit Changed();
}

void PlaybackController::EndCd()
{
    m_timer1.stop();
    QORV_CD::CdStop(m_media);
    m_cd.state = State::Idle;
    m_cd.timeText = QStringLiteral("00:00");
    m_cd.playEnabled = true;
    m_cd.stopEnabled = false;
}

void PlaybackController::FileClick(const QString &folder, const QByteArray &rawName, const QString &shownName)
{
    StopAllPlayback();
    m_playFilePath = QORV_File::PlayPath(folder, rawName);
    m_file.fileText = shownName;
    m_file.playEnabled = true;
    m_file.stopEnabled = false;
    emit Changed();
}

void PlaybackController::PlayFile()
{
    const FileKind kind = QORV_File::KindOf(m_playFilePath);
    m_wavPlaying = false;
    // A FLAC holds what a WAV holds and plays as one.
    if (kind == FileKind::Wav || kind == FileKind::Flac) {
        m_wavPlaying = true;
        QORV_File::WavPlay(m_media, m_playFilePath);
    }
    if (kind == FileKind::Mp3) {
        QORV_File::Mp3Play(m_media, m_playFilePath);
        m_timer2.start();
    }
    // A file of neither kind plays nothing, and the buttons switch all the same.
    m_file.state = State::Playing;
    m_file.playEnabled = false;
    m_file.stopEnabled = true;
    emit Changed();
}

void PlaybackController::StopFile()
{
    EndFile();
    emit Changed();
}

void PlaybackController::EndFile()
{
    const FileKind kind = QORV_File::KindOf(m_playFilePath);
    if ((kind == FileKind::Wav || kind == FileKind::Flac) && m_wavPlaying) {
        QORV_File::WavStop(m_media);
        m_wavPlaying = false;
    }
    if (kind == FileKind::Mp3) {
        m_timer2.stop();
        QORV_File::Mp3Stop(m_media);
    }
    m_file.state = State::Idle;
    m_file.playEnabled = true;
    m_file.stopEnabled = false;
}

void PlaybackController::FileTick()
{
    if (m_timer2.isActive())
        QORV_File::Mp3Repeat(m_media);
}

void PlaybackController::StopAllPlayback()
{
    bool changed = false;
    if (m_cd.state == State::Playing) {
        EndCd();
        changed = true;
    }
    if (m_file.state == State::Playing) {
        EndFile();
        changed = true;
    }
    if (changed)
        emit Changed();
}

} // namespace playback
