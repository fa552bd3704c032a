// The whole program near its descriptor limit: started in a child whose
// RLIMIT_NOFILE is low (as `ulimit -n` sets it; the test and its tools keep
// their own), a conversion of every track of a twenty-track disc with eight
// workers. Nothing ends the program, each file is whole or a box says why
// it is not, and the threads Qt starts while windows paint leave the tracks
// the descriptors they need.

#include "testfiles.h"
#include "programchild.h"
#include "platform/msgbox.h"
#include "platform/programfolder.h"
#include "rip/ripsession.h"
#include "shell/application.h"
#include "ui/lvbuttons_h.h"
#include "ui/mainwindow.h"
#include "ui/startup.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

namespace {

QString fixture(const char *name) { return qEnvironmentVariable("QORV_FIXTURES") + QLatin1Char('/') + QLatin1String(name); }

// The child: the program's start; once its window is up, every track to
// WAV into outFolder, then Exit. Prints each box and the folder's files.
int runChild(int argc, char **argv, const QString &outFolder, const QString &programFolder)
{
    QApplication app(argc, argv);
    platform::SetProgramFolder(programFolder);
    QORV_B::Application program({});
    std::vector<platform::MsgRequest> messages;
    QTimer::singleShot(0, [&] {
        QORV_M *w = programchild::MainWindow();
        if (!w || w->TrackList->count() != 20) {
            std::printf("no window or tracks\n");
            QCoreApplication::exit(5);
            return;
        }
        platform::SetMsgHandler([&messages](const platform::MsgRequest &r) {
            messages.push_back(r);
            return platform::MsgAnswer::Ok;
        });
        QTest::mousePress(w->Img_MP3_WAV[1], Qt::LeftButton);
        w->Rip().SetOutputFolder(outFolder);
        for (int k = 0; k < w->TrackList->count(); ++k)
            w->TrackList->item(k)->setSelected(true);
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
        for (const platform::MsgRequest &m : messages)
            std::printf("box %s\n", qPrintable(QString(m.text).replace('\n', ' ')));
        QStringList listed;
        for (int k = 0; k < w->File_List->count(); ++k)
            listed << w->File_List->item(k)->text();
        std::printf("listed %s\n", qPrintable(listed.join(QLatin1Char('|'))));
        std::fflush(stdout);
        QTest::mousePress(w->Cmd_End, Qt::LeftButton);
    });
    const int status = program.Run(ui::ProgramWindows());
    std::printf("status %d\n", status);
    std::fflush(stdout);
    return status;
}

// Sectors [first, end) of each track of a sheet of one file, one INDEX 01 a track.
std::vector<std::pair<qint64, qint64>> trackSectors(const QString &sheet, qint64 totalSectors)
{
    std::vector<std::pair<qint64, qint64>> tracks;
    static const QRegularExpression index(QStringLiteral("INDEX 01 (\\d+):(\\d+):(\\d+)"));
    auto it = index.globalMatch(QString::fromLatin1(testfiles::ReadFile(sheet)));
    while (it.hasNext()) {
        const auto m = it.next();
        const qint64 at = (m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 75 + m.captured(3).toLongLong();
        if (!tracks.empty())
            tracks.back().second = at;
        tracks.push_back({at, totalSectors});
    }
    return tracks;
}

} // namespace

class TestFewDescriptors : public QObject {
    Q_OBJECT

private slots:
    void everyTrackWholeOrSaid_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("allMade");
        // So few that the look-ups go without, and a track may not get its file.
        QTest::newRow("16") << 16 << false;
        QTest::newRow("24") << 24 << true;
        QTest::newRow("30") << 30 << true;
        QTest::newRow("40") << 40 << true;
    }

    void everyTrackWholeOrSaid()
    {
        QFETCH(int, limit);
        QFETCH(bool, allMade);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        programchild::Folders folders;
        QVERIFY(programchild::MakeFolders(work.path(), folders));
        const QString &program = folders.program, &out = folders.out;
        QCOMPARE(QProcess::execute(QStringLiteral(QORV_MKPPD), {program + "/QORVLL.ppd", QStringLiteral(QORV_PPD_INPUTS "/lame_enc.so"),
                                                                QStringLiteral(QORV_PPD_INPUTS "/akrip32.so")}),
                 0);
        QProcess child;
        QProcessEnvironment env = programchild::Environment(work.path(), folders);
        env.insert("QORV_DISC_IMAGES", fixture("twenty.cue"));
        env.insert("QORV_WORKERS", "8");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setChildProcessModifier([limit] {
            const rlimit low{rlim_t(limit), rlim_t(limit)};
            if (setrlimit(RLIMIT_NOFILE, &low) != 0)
                _exit(3);
        });
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), out, program});
        QVERIFY(child.waitForFinished(120000));
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(said));
        QVERIFY2(child.exitCode() == 0, qPrintable(said));
        const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.contains("status 0"), qPrintable(said));
        const QStringList listed = lines.filter(QRegularExpression("^listed ")).value(0).mid(7).split('|', Qt::SkipEmptyParts);

        const QByteArray pcm = testfiles::ReadFile(fixture("twenty.bin"));
        const auto tracks = trackSectors(fixture("twenty.cue"), pcm.size() / 2352);
        QCOMPARE(tracks.size(), size_t{20});
        QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden);
        files.removeIf(testfiles::IsRunLog);
        QCOMPARE(files, listed);
        // What is there is whole; what is not was said.
        for (int t = 1; t <= 20; ++t) {
            const QString name = QStringLiteral("Track %1.wav").arg(t, 2, 10, QLatin1Char('0'));
            const auto [first, end] = tracks[size_t(t - 1)];
            if (files.contains(name))
                QVERIFY2(testfiles::ReadFile(out + '/' + name) == testfiles::WavFile(pcm.mid(first * 2352, (end - first) * 2352)),
                         qPrintable(name));
            else
                QVERIFY2(!lines.filter(QRegularExpression("^box ")).isEmpty(), qPrintable(name + " neither made nor said: " + said));
        }
        // Twenty tracks one after another fit in what 24 leave.
        if (allMade)
            QVERIFY2(files.size() == 20, qPrintable(said));
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestFewDescriptors test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fewdescriptors.moc"
