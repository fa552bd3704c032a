#include "rip/ripsession.h"

#include "platform/threadname.h"

#include "bindings/apperror.h"
#include "engine/leftreaders.h"
#include "engine/modgeneral.h"
#include "engine/runrecord.h"
#include "engine/trackjob.h"
#include "bindings/discimages.h"
#include "bindings/modlame.h"
#include "metadata/musicbrainz.h"
#include "platform/folderchooser.h"
#include "platform/msgbox.h"
#include "platform/pathnames.h"
#include "shell/outputfolder.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace rip {

namespace {

// A processor fault inside the CD reader library while drives are listed or
// opened: the fault's name and, as the library is not called again, that
// a restart is needed to read a disc.
void reportDriveFault(const bindings::AppError &error)
{
    QString text = error.Description();
    if (modAKRip32::Failed())
        text += QStringLiteral("\n\n") + modAKRip32::CdErrorText();
    platform::MsgBox({text, QStringLiteral("Critical error..."), platform::MsgButtons::Ok, platform::MsgIcon::Critical});
}

} // namespace

EncoderConfig MakeEncoderConfig(const QORV_B::Settings &settings)
{
    const int32_t preset = settings.quality == 0 ? 1 : settings.quality == 2 ? 2 : 0;
    if (settings.vbrQuality >= 0)
        return modLAME::MakeVbrEncoderConfig(settings.vbrQuality, preset);
    return modLAME::MakeEncoderConfig(settings.bitrateKbps, preset);
}

bool WalkGoesOn(const engine::TrackOutcome &outcome, const QString &folder)
{
    using Kind = engine::TrackOutcome::Kind;
    if (outcome.RunGoesOn())
        return true;
    if ((outcome.kind != Kind::NotCreated && outcome.kind != Kind::WriteFailed) || outcome.discGone)
        return false;
    switch (outcome.code) {
    case EWOULDBLOCK: // another program holds the file locked
    case EISDIR:      // a folder has its name
    case ETXTBSY:     // it is a program that runs
    case EACCES:      // it may not be written, when the folder may
    case EPERM:
        return platform::FolderTakesFiles(platform::PathBytes(folder));
    default:
        return false;
    }
}

RipSession::RipSession(const QORV_B::Settings &settings, QList<QByteArray> folderFiles, QObject *parent)
    : QObject(parent), m_settings(settings), m_files(std::move(folderFiles))
{
    connect(&m_lookup, &metadata::MusicBrainzLookup::Finished, this, &RipSession::lookedUp);
    connect(&m_mediaWatch, &QTimer::timeout, this, &RipSession::CheckMedia);
}

RipSession::~RipSession()
{
    if (m_scan.joinable())
        m_scan.join();
    // The drive's handle goes with the session that opened it: the library
    // has a few slots only, and the next session (a test's next window) needs one.
    if (m_drive.handle == 0)
        return;
    // Not under a reader a Cancel left in its command.
    engine::LeftReaders::Instance().Join(m_drive.handle);
    try {
        modAKRip32::CloseCdDrive(m_drive);
    } catch (const bindings::AppError &) {
        // A library that faulted here is past helping; the session goes all the same.
    }
}

void RipSession::forgetDrive()
{
    m_drive = modAKRip32::DriveSession{};
}

namespace {

metadata::TocLayout layoutOf(const ::CdToc &toc, const std::vector<Track> &tracks)
{
    metadata::TocLayout layout;
    layout.firstTrack = toc.header[2] ? toc.header[2] : 1;
    for (const Track &t : tracks) {
        layout.starts.push_back(t.firstSector);
        layout.audio.push_back(!(toc.entry[t.number - 1].adrControl & 0x4));
    }
    if (!tracks.empty())
        layout.leadOut = tracks.back().firstSector + tracks.back().sectorCount;
    return layout;
}

} // namespace

void RipSession::applyNames()
{
    m_metadata = m_ownText;
    if (m_release >= 0 && m_release < static_cast<int>(m_releases.size()))
        m_metadata.FillFrom(m_releases[static_cast<size_t>(m_release)].metadata);
    for (Track &t : m_tracks)
        t.title = m_metadata.TrackTitle(t.number);
}

void RipSession::lookedUp(const QString &discId, const std::vector<metadata::Release> &releases)
{
    if (discId != m_discId || releases.empty())
        return; // an older disc's, or nothing found: the names stay
    m_releases = releases;
    m_release = metadata::ChooseRelease(releases, static_cast<int>(m_tracks.size()));
    // A run names and tags its files as the names stood at its start: what
    // comes meanwhile is shown when it ends.
    if (Converting())
        return;
    applyNames();
    emit NamesChanged();
}

void RipSession::SetTrackTitle(int track, const QString &title)
{
    if (Converting() || track < 1 || track > static_cast<int>(m_tracks.size()))
        return;
    m_ownText.SetTrackTitle(track, title.trimmed());
    applyNames();
    emit NamesChanged();
}

void RipSession::ChooseRelease(int index)
{
    if (Converting() || index < -1 || index >= static_cast<int>(m_releases.size()))
        return;
    m_release = index;
    applyNames();
    emit NamesChanged();
}

void RipSession::FillDriveList()
{
    // The run reads the open drive and walks its tracks: both stay as they are.
    if (Converting())
        return;
    m_drives.clear();
    m_driveIndex = -1;
    try {
        const int count = qMin(modAKRip32::NumAdapters(), 8);
        for (int k = 0; k < count; ++k) {
            const CdDrive drive = modAKRip32::GetCdDrive(k);
            m_drives << modGeneral::BytesToText(
                QByteArrayView(reinterpret_cast<const char *>(drive.identification), sizeof drive.identification));
        }
    } catch (const bindings::AppError &error) {
        m_drives.clear();
        m_driveTexts.clear();
        m_tracks.clear();
        m_state = DiscState::NoDrive;
        forgetDrive();
        emit DrivesListed();
        emit TracksChanged();
        reportDriveFault(error);
        return;
    }
    m_driveTexts.clear();
    for (const QString &text : m_drives)
        m_driveTexts << DriveListText(text);
    emit DrivesListed();
}

void RipSession::ReReadDrive()
{
    if (!Converting() && m_driveIndex >= 0)
        ChooseDrive(m_driveIndex);
}

QString RipSession::ImagePath() const
{
    if (!m_drive.image)
        return {};
    // Images follow the machine's drives in the list, in the order they were added.
    int position = 0;
    for (int k = 0; k < m_driveIndex && k < m_drives.size(); ++k)
        position += m_drives[k].startsWith(QLatin1String("Disc image "));
    return bindings::ImagePathAt(position);
}

void RipSession::WatchMedia(int intervalMs)
{
    if (intervalMs <= 0) {
        m_mediaWatch.stop();
        return;
    }
    m_mediaWatch.start(intervalMs);
}

void RipSession::CheckMedia()
{
    // Never during a run: its readers own the drive, and a re-read would drop
    // its tracks; nor while a reader a Cancel left is in its command.
    if (Converting() || m_driveIndex < 0 || m_drive.image || m_drive.handle == 0 ||
        engine::LeftReaders::Instance().Busy(m_drive.handle))
        return;
    bool changed = false;
    try {
        const modAKRip32::Media media = modAKRip32::MediaOf(m_drive.handle);
        switch (m_state) {
        case DiscState::Audio:
        case DiscState::DataDisc:
            changed = media != modAKRip32::Media::Disc || engine::DiscChanged(m_drive.handle);
            break;
        case DiscState::NoDisc:
            changed = media != modAKRip32::Media::NoDisc;
            break;
        case DiscState::TrayOpen:
            changed = media != modAKRip32::Media::TrayOpen;
            break;
        default: // a disc that could not be read stays until it goes
            changed = media != modAKRip32::Media::Disc;
            break;
        }
    } catch (const bindings::AppError &error) {
        forgetDrive();
        m_tracks.clear();
        m_state = DiscState::NoDrive;
        reportDriveFault(error);
        emit TracksChanged();
        emit DriveChanged();
        return;
    }
    if (changed)
        ChooseDrive(m_driveIndex);
}

void RipSession::ChooseDrive(int index)
{
    if (Converting() || index < 0 || index >= m_drives.size())
        return;
    m_driveIndex = index;
    m_tracks.clear();
    m_lookup.Cancel();
    m_discId.clear();
    m_ownText = {};
    m_releases.clear();
    m_release = -1;
    applyNames();
    m_state = DiscState::NoDrive;
    m_stateReason.clear();
    emit TracksChanged();
    bool opened = false;
    // A reader a Cancel left in its command ends first, the windows painted.
    engine::LeftReaders::Instance().Await(m_drive.handle);
    try {
        modAKRip32::CloseCdDrive(m_drive);
        opened = modAKRip32::OpenCdDrive(index, m_drive);
        m_state = stateAfterOpen(opened, m_drives[index]);
    } catch (const bindings::AppError &error) {
        // The session goes on without a drive, as after a drive that failed to open.
        forgetDrive();
        m_state = DiscState::NoDrive;
        reportDriveFault(error);
    }
    // A disc without audio lists nothing a conversion could take.
    if (m_state == DiscState::Audio) {
        m_tracks = TracksOfToc(m_drive.toc);
        try {
            const QByteArray records = modAKRip32::CdTextRecords(m_drive.handle);
            m_ownText = metadata::FromCdTextRecords(reinterpret_cast<const uint8_t *>(records.constData()),
                                                    static_cast<size_t>(records.size()));
        } catch (const bindings::AppError &error) {
            reportDriveFault(error);
        }
        applyNames();
        // Only a disc that names nothing itself is looked up.
        if (m_ownText.albumTitle.isEmpty() && !m_ownText.HasTrackTitles() && !m_tracks.empty()) {
            m_discId = metadata::MusicBrainzDiscId(layoutOf(m_drive.toc, m_tracks));
            if (!m_discId.isEmpty())
                m_lookup.Start(m_discId);
        }
    }
    emit TracksChanged();
    emit DriveChanged();
}

DiscState RipSession::stateAfterOpen(bool opened, const QString &driveText)
{
    if (opened)
        return HoldsNoAudio(m_drive.toc) ? DiscState::DataDisc : DiscState::Audio;
    if (driveText.startsWith(QLatin1String("Disc image "))) {
        const ImageNote note = ImageNoteOf(driveText);
        if (!note.readable)
            m_stateReason = note.japanese;
        return DiscState::UnreadableImage;
    }
    if (m_drive.handle == 0)
        return DiscState::UnreadableDisc;
    switch (modAKRip32::MediaOf(m_drive.handle)) {
    case modAKRip32::Media::TrayOpen:
        return DiscState::TrayOpen;
    case modAKRip32::Media::NoDisc:
        return DiscState::NoDisc;
    case modAKRip32::Media::Disc:
        break;
    }
    return DiscState::UnreadableDisc;
}

QString RipSession::StateText() const
{
    return DiscStateText(m_state, m_stateReason);
}

bindings::AddedImages RipSession::OpenDiscImages(const QStringList &paths)
{
    if (Converting())
        return {};
    const bindings::AddedImages added = bindings::AddDiscImages(paths);
    if (added.first >= 0) {
        FillDriveList();
        ChooseDrive(bindings::DriveOfAddedImage(added.first, static_cast<int>(m_drives.size())));
    }
    return added;
}

void RipSession::SetSelected(int track, bool selected)
{
    if (track >= 1 && track <= static_cast<int>(m_tracks.size()))
        m_tracks[track - 1].selected = selected;
}

void RipSession::SelectAll(bool selected)
{
    for (Track &t : m_tracks)
        t.selected = selected;
    emit SelectionChanged();
}

int RipSession::SelectedCount() const
{
    return static_cast<int>(std::count_if(m_tracks.begin(), m_tracks.end(), [](const Track &t) { return t.selected; }));
}

void RipSession::SetOutputMode(int16_t mode)
{
    m_settings.outputMode = mode;
    emit SettingsChanged();
}

void RipSession::SetOutputFolder(const QString &folder)
{
    if (folder != m_settings.outputFolder)
        ++m_scanRound;
    m_settings.outputFolder = folder;
    emit SettingsChanged();
}

void RipSession::SetBitrate(uint32_t kbps, int vbrQuality)
{
    m_settings.bitrateKbps = kbps;
    m_settings.vbrQuality = vbrQuality;
    emit SettingsChanged();
}

void RipSession::SetQuality(int qualityIndex)
{
    m_settings.quality = qualityIndex;
    emit SettingsChanged();
}

void RipSession::SetFlacLevel(int level)
{
    m_settings.flacLevel = level;
    emit SettingsChanged();
}

void RipSession::ChooseOutputFolder()
{
    if (Converting())
        return;
    const QString folder = platform::ChooseFolder(QORV_B::kOutFolderPrompt, m_settings.outputFolder);
    if (folder.isEmpty())
        return;
    SetOutputFolder(folder);
    // The list keeps its old names while the scan yields; then all at once.
    const QList<QByteArray> found = QORV_B::FindOutputFiles(folder);
    m_files.clear();
    for (const QByteArray &path : found)
        m_files << platform::NameOfPath(path);
    emit FolderFilesReplaced();
}

void RipSession::ScanFolderFiles()
{
    if (m_scan.joinable())
        m_scan.join();
    const QString folder = m_settings.outputFolder;
    const uint64_t round = m_scanRound;
    m_scan = std::thread([this, folder, round] {
        QList<QByteArray> names;
        for (const QByteArray &path : QORV_B::ScanOutputFolder(folder))
            names << platform::NameOfPath(path);
        // The session joins this thread before it goes; a call still queued
        // then is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, names = std::move(names), round] {
                if (m_scanRound != round)
                    return;
                QList<QByteArray> files = names;
                for (const QByteArray &added : m_files)
                    if (!names.contains(added))
                        files << added;
                m_files = std::move(files);
                emit FolderFilesReplaced();
            },
            Qt::QueuedConnection);
    });
    platform::NameThread(m_scan, "qorv-scan");
}

void RipSession::AddFolderFile(const QByteArray &rawName)
{
    m_files << rawName;
    emit FolderFileAdded(rawName);
}

QByteArray RipSession::FolderFilePath(const QByteArray &rawName) const
{
    return platform::PathBytes(platform::AddBackslash(m_settings.outputFolder)) + rawName;
}

QString RipSession::OutputName(int track, int16_t mode) const
{
    if (track >= 1 && track <= static_cast<int>(m_tracks.size()))
        return TrackFileName(m_tracks[track - 1], mode);
    Track t;
    t.number = track;
    return TrackFileName(t, mode);
}

QString RipSession::OutputPath(int track, int16_t mode) const
{
    return platform::AddBackslash(m_settings.outputFolder) + OutputName(track, mode);
}

engine::TrackPlan RipSession::planOf(int track, int16_t mode) const
{
    const engine::OutputFormat format = mode == 0 ? engine::OutputFormat::Mp3
                                        : mode == 2 ? engine::OutputFormat::Flac
                                                    : engine::OutputFormat::Wav;
    return {track, OutputPath(track, mode), format};
}

void RipSession::AbortRun()
{
    if (m_run)
        m_run->Token().Abort();
}

void RipSession::Convert(RipView &view)
{
    if (Converting())
        return;
    if (SelectedCount() == 0) {
        // A drive that holds no audio says what it holds instead.
        const QString state = StateText();
        view.Ask({state.isEmpty() ? QStringLiteral("ﾄﾗｯｸが選択されていません！") : state, platform::kAppTitle,
                  platform::MsgButtons::Ok, platform::MsgIcon::Exclamation});
        return;
    }
    // Filled whatever the mode, so a switch to MP3 or FLAC during a WAV run
    // still encodes the later tracks with the settings of the run's start.
    engine::SinkSettings settings(MakeEncoderConfig(m_settings));
    settings.flac.level = m_settings.flacLevel;
    // The names as they stand when the run starts tag all of its files.
    settings.disc = std::make_shared<const metadata::DiscMetadata>(m_metadata);
    settings.trackCount = static_cast<int>(m_tracks.size());
    // What the walk is expected to convert, as things stand now; the workers
    // start on it while the walk decides each item at its turn.
    std::vector<engine::TrackPlan> expected;
    for (const Track &t : m_tracks)
        if (t.selected)
            expected.push_back(planOf(t.number, m_settings.outputMode));
    // A reader the last run's Cancel left in the drive's command ends first,
    // the windows painted: the run's reads and questions would wait for it.
    engine::LeftReaders::Instance().Await(m_drive.handle);
    // What the run proves: its log is written at its end, whatever ends it.
    const QString folder = m_settings.outputFolder;
    const QString imagePath = ImagePath();
    engine::RunRecord record(m_drive, imagePath, QDateTime::currentDateTime());
    record.SetFormat(engine::FormatText(expected.front().format, settings));
    record.StartLookup({imagePath.isEmpty() ? QString() : QFileInfo(imagePath).absolutePath(), folder});
    engine::ConversionRun run(m_drive, settings, std::move(expected));
    run.SetObserverFactory(record.Observers());
    m_run = &run;
    QString ended = QStringLiteral("Completed");
    emit ConvertingChanged(true);
    view.SetPointer(RipView::Pointer::Busy);

    // An answer "for all" stands for the rest of this run's questions.
    enum class Every { Ask, Overwrite, Skip } every = Every::Ask;
    // The item's place in the run: the items passed, this one, and those
    // selected after it now (the selection may change during the run).
    int place = 0;
    const auto selectedFrom = [this](size_t from) {
        int n = 0;
        for (size_t k = from; k < m_tracks.size(); ++k)
            n += m_tracks[k].selected;
        return n;
    };
    for (size_t p = 0; p < m_tracks.size(); ++p) {
        if (run.Token().Cancelled() || run.Token().Aborted())
            break;
        if (!m_tracks[p].selected)
            continue;
        ++place;
        const int track = m_tracks[p].number;
        // The mode and the folder are read afresh for every track: a change
        // during the run counts from the next one.
        const int16_t mode = m_settings.outputMode;
        const QByteArray fileName = platform::PathBytes(OutputName(track, mode));
        const bool listed = m_files.contains(fileName);
        // A file put into the folder behind the list's back is never replaced unasked.
        const bool onDisk = !listed
            && platform::FolderHoldsName(platform::PathBytes(platform::AddBackslash(m_settings.outputFolder)), fileName);
        if (listed || onDisk) {
            if (every == Every::Ask) {
                const auto answer = view.Ask({QStringLiteral("同じﾌｧｲﾙ名があります。上書きしますか？\n") + OutputName(track, mode),
                                              platform::kAppTitle, platform::MsgButtons::YesNoAll,
                                              platform::MsgIcon::Question, platform::MsgDefault::Second});
                if (answer == platform::MsgAnswer::YesToAll)
                    every = Every::Overwrite;
                else if (answer == platform::MsgAnswer::NoToAll)
                    every = Every::Skip;
                else if (answer != platform::MsgAnswer::Yes)
                    continue;
            }
            if (every == Every::Skip)
                continue;
        }
        const engine::TrackPlan plan = planOf(track, mode);
        const engine::TrackOutcome outcome = [&] {
            const std::unique_ptr<engine::ProgressView> progress = view.MakeProgress(run.Token());
            progress->SetPlace(place, place - 1 + selectedFrom(p));
            return run.ConvertShown(plan, *progress);
        }();
        record.TrackEnded(plan, outcome);
        if (outcome.fileKept && !listed)
            AddFolderFile(fileName);
        // A folder that took no file, or no more bytes, would fare no better
        // with the next track; a file refused for a reason of its own costs its track.
        if (!WalkGoesOn(outcome, m_settings.outputFolder)) {
            if (outcome.kind != engine::TrackOutcome::Kind::Cancelled)
                ended = QStringLiteral("Stopped by an error");
            break;
        }
    }
    if (ended == QLatin1String("Completed") && (run.Token().Cancelled() || run.Token().Aborted()))
        ended = QStringLiteral("Cancelled");

    // Leaving the program waits for no database.
    if (run.Token().Aborted())
        record.AbandonLookup();
    else
        record.AwaitLookup();
    int error = 0;
    record.WriteLog(folder, ended, error);
    if (const auto box = engine::IncompleteMessage(record.IncompleteTracks()); box && !run.Token().Aborted())
        view.Ask(*box);

    m_run = nullptr;
    view.SetPointer(RipView::Pointer::Normal);
    emit ConvertingChanged(false);
    // Names a look-up brought during the run.
    const metadata::DiscMetadata was = m_metadata;
    applyNames();
    if (!(m_metadata == was))
        emit NamesChanged();
}

} // namespace rip
