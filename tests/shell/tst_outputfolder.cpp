// The output folder's file lists: which entries are listed and in what
// order, the two forms of the search when it fails, the start-up scan from
// the settings load, and the folder chooser seam with the real dialog
// behind it. Real folders throughout; as root, the cases that need
// permissions to bite run as the user "nobody".

#include "asnobody.h"
#include "testfiles.h"
#include "platform/folderchooser.h"
#include "platform/msgbox.h"
#include "platform/pathnames.h"
#include "platform/programfolder.h"
#include "shell/outputfolder.h"
#include "shell/qorv_b.h"
#include "ui/folderdialog.h"
#include "ui/translations.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace QORV_B;

namespace {

using testfiles::AsNobody;
using testfiles::IsRoot;
using testfiles::kNobody;

// Root passes every permission test; nobody does not. Files made for a case
// belong to nobody, so that only their mode bits decide.
void GiveAway(const QString &path)
{
    if (IsRoot())
        QVERIFY(lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
}

void Touch(const QString &path, mode_t mode = 0644)
{
    const int fd = open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    QVERIFY2(fd >= 0, qPrintable(path));
    close(fd);
    QVERIFY(chmod(QFile::encodeName(path).constData(), mode) == 0);
    GiveAway(path);
}

void MakeDir(const QString &path, mode_t mode = 0755)
{
    QVERIFY(mkdir(QFile::encodeName(path).constData(), mode) == 0);
    QVERIFY(chmod(QFile::encodeName(path).constData(), mode) == 0);
    GiveAway(path);
}

void Link(const QString &target, const QString &path)
{
    QVERIFY(symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0);
    GiveAway(path);
}

QStringList Names(const QList<QByteArray> &paths)
{
    QStringList names;
    for (const QByteArray &p : paths)
        names << QString::fromUtf8(platform::NameOfPath(p));
    return names;
}

QList<QByteArray> Bytes(const QStringList &paths)
{
    QList<QByteArray> out;
    for (const QString &p : paths)
        out << QFile::encodeName(p);
    return out;
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

class TestOutputFolder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsWritableVisibleFiles();
    void attributes_data();
    void attributes();
    void unreadableFolder_data();
    void unreadableFolder();
    void fileVanishesWhileWindowYields();
    void oddNamesListedOnce();
    void pathPastPathMax();
    void listStopsAtLimit();
    void loadSettingsScansFolder();
    void chooseFolder_data();
    void chooseFolder();
    void realDialog_data();
    void realDialog();
    void qtTextsInJapanese();
    void typedPathAndNewFolder();

private:
    QTemporaryDir *m_dir = nullptr;
    QList<platform::MsgRequest> m_messages;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // The mixed folder of listsWritableVisibleFiles and attributes.
    void makeMixedFolder();
};

void TestOutputFolder::initTestCase()
{
    // scripts/deps installs them; the program runs without them too.
    QVERIFY(ui::InstallQtTranslations());
}

void TestOutputFolder::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    GiveAway(m_dir->path());
    m_messages.clear();
    platform::SetMsgHandler([this](const platform::MsgRequest &r) {
        m_messages << r;
        return platform::MsgAnswer::Ok;
    });
}

void TestOutputFolder::cleanup()
{
    platform::SetMsgHandler({});
    platform::SetFolderHandler({});
    platform::SetProgramFolder(QString());
    // Let the temporary folder go even where unreadableFolder locked one.
    chmod(QFile::encodeName(path("music")).constData(), 0755);
    testfiles::EmptyFolder(QFile::encodeName(m_dir->path()));
    delete m_dir;
    m_dir = nullptr;
}

void TestOutputFolder::makeMixedFolder()
{
    Touch(path("b.wav"));
    Touch(path("a.mp3"));
    Touch(path("C.MP3"));
    Touch(path("d.Wav"));
    Touch(path("e.FLAC"));
    Touch(path("A.flac"));
    Touch(path("ro.flac"), 0444);
    Touch(path("x.flac.tmp"));
    Touch(path("ro.mp3"), 0444);
    Touch(path(".hidden.mp3"));
    QVERIFY(mkfifo(QFile::encodeName(path("fifo.mp3")).constData(), 0644) == 0);
    GiveAway(path("fifo.mp3"));
    MakeDir(path("dir.mp3"));
    Touch(path("dir.mp3/inner.mp3"));
    MakeDir(path(".hid"));
    Link(path("a.mp3"), path("link.mp3"));
    Link(path("nowhere.wav"), path("dangling.wav"));
    Link(path("dir.mp3"), path("dirlink.mp3"));
    Touch(path("notes.txt"));
    Touch(path("x.mp3.bak"));
    Touch(path("mp3"));
}

void TestOutputFolder::listsWritableVisibleFiles()
{
    makeMixedFolder();
    AsNobody as;
    QVERIFY(as.ok());

    // MP3, WAV, FLAC whatever the names; by name, case aside, within each.
    const QStringList expected{"a.mp3", "C.MP3", "link.mp3", "b.wav", "d.Wav", "A.flac", "e.FLAC"};
    const QList<QByteArray> found = FindOutputFiles(m_dir->path());
    QCOMPARE(Names(found), expected);
    QCOMPARE(found.first(), QFile::encodeName(m_dir->path() + "/a.mp3"));
    QVERIFY(m_messages.isEmpty());

    QCOMPARE(ScanOutputFolder(m_dir->path()), found);
    // A trailing "/" on the folder changes nothing.
    QCOMPARE(FindOutputFiles(m_dir->path() + "/"), found);
}

void TestOutputFolder::attributes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attrs");
    QTest::newRow("plain") << "a.mp3" << 0;
    QTest::newRow("read-only") << "ro.mp3" << 1;
    QTest::newRow("hidden") << ".hidden.mp3" << 2;
    QTest::newRow("fifo") << "fifo.mp3" << 4;
    QTest::newRow("folder") << "dir.mp3" << 16;
    QTest::newRow("hidden folder") << ".hid" << 18;
    QTest::newRow("link to a file") << "link.mp3" << 0;
    QTest::newRow("link to a folder") << "dirlink.mp3" << 16;
    QTest::newRow("dangling link") << "dangling.wav" << 4;
}

void TestOutputFolder::attributes()
{
    QFETCH(QString, name);
    QFETCH(int, attrs);
    makeMixedFolder();
    AsNobody as;
    QVERIFY(as.ok());
    int error = 0;
    QCOMPARE(int(GetAttr(QFile::encodeName(path(name)), &error)), attrs);

    QCOMPARE(int(GetAttr(QFile::encodeName(path("gone.mp3")), &error)), -1);
    QCOMPARE(error, ENOENT);
}

void TestOutputFolder::unreadableFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("no permission") << "locked" << EACCES;
    QTest::newRow("readable, not searchable") << "unsearchable" << EACCES;
    QTest::newRow("a plain file") << "file" << ENOTDIR;
    QTest::newRow("missing") << "missing" << ENOENT;
}

void TestOutputFolder::unreadableFolder()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    const QString folder = path("music");
    if (kind == "locked") {
        MakeDir(folder);
        Touch(folder + "/a.mp3");
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0) == 0);
    } else if (kind == "unsearchable") {
        MakeDir(folder);
        for (const char *name : {"/a.mp3", "/b.mp3", "/c.wav"})
            Touch(folder + name);
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0444) == 0);
    } else if (kind == "file") {
        Touch(folder);
    }
    AsNobody as;
    QVERIFY(as.ok());

    QVERIFY(ScanOutputFolder(folder).isEmpty());
    QVERIFY(m_messages.isEmpty());

    // Said once, not once per pattern: the others would fail alike.
    QVERIFY(FindOutputFiles(folder).isEmpty());
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, ErrorText(error));
    QCOMPARE(m_messages[0].title, platform::kAppTitle);
    QCOMPARE(m_messages[0].buttons, platform::MsgButtons::Ok);
}

void TestOutputFolder::fileVanishesWhileWindowYields()
{
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "d.wav"})
        Touch(path(name));

    // Runs in the yield after the first kept file; the gone file is
    // skipped without a word and the rest still listed.
    QTimer::singleShot(0, [this] { QFile::remove(path("b.mp3")); });
    const QList<QByteArray> found = FindOutputFiles(m_dir->path());
    QCOMPARE(Names(found), (QStringList{"a.mp3", "c.mp3", "d.wav"}));
    QVERIFY(m_messages.isEmpty());

    // The module form neither yields nor speaks.
    m_messages.clear();
    QCOMPARE(Names(ScanOutputFolder(m_dir->path())), (QStringList{"a.mp3", "c.mp3", "d.wav"}));
    QVERIFY(m_messages.isEmpty());
}

void TestOutputFolder::oddNamesListedOnce()
{
    // A Shift-JIS name among others, and three names that decode alike,
    // in the order of their shown names: "\xFE.mp3", "\xFF.mp3", "\uFFFD.mp3".
    const QByteArray dir = QFile::encodeName(m_dir->path());
    const QList<QByteArray> names{"01_a.mp3", "02_\x83\x65\x83\x58\x83\x67.mp3", "03_z.mp3", "\xfe.mp3",
                                  "\xff.mp3", "\xef\xbf\xbd.mp3", "b.wav"};
    QList<QByteArray> expected;
    for (const QByteArray &name : names) {
        QVERIFY(testfiles::TouchAt(dir, name));
        expected << dir + '/' + name;
    }

    QCOMPARE(ScanOutputFolder(m_dir->path()), expected);
    QCOMPARE(FindOutputFiles(m_dir->path()), expected);
    QVERIFY(m_messages.isEmpty());
}

void TestOutputFolder::pathPastPathMax()
{
    // A 250-byte name under a 3,900-byte folder: the full path is past
    // PATH_MAX and can only be looked at relative to the open folder.
    const QByteArray folder = testfiles::MakeDeepFolder(QFile::encodeName(m_dir->path()), 3900);
    QCOMPARE(folder.size(), 3900);
    const QByteArray longName = QByteArray(246, 'n') + ".mp3";
    for (const QByteArray &name : {longName, QByteArray("a.mp3"), QByteArray("z.wav")})
        QVERIFY(testfiles::TouchAt(folder, name));

    const QList<QByteArray> expected{folder + "/a.mp3", folder + '/' + longName, folder + "/z.wav"};
    QVERIFY(expected[1].size() > PATH_MAX);
    QCOMPARE(FindOutputFiles(QFile::decodeName(folder)), expected);
    QVERIFY(m_messages.isEmpty());
}

void TestOutputFolder::listStopsAtLimit()
{
    const qsizetype total = kMaxFileEntries + 1;
    for (qsizetype k = 0; k < total; ++k) {
        const QByteArray name = QFile::encodeName(path(QString::asprintf("f%05d.mp3", int(k))));
        const int fd = open(name.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        close(fd);
    }
    Touch(path("z.wav"));

    const QList<QByteArray> scanned = ScanOutputFolder(m_dir->path());
    QCOMPARE(scanned.size(), kMaxFileEntries);
    QCOMPARE(platform::NameOfPath(scanned.last()), QString::asprintf("f%05d.mp3", int(kMaxFileEntries - 1)).toUtf8());
    QVERIFY(m_messages.isEmpty());

    const QList<QByteArray> found = FindOutputFiles(m_dir->path());
    QCOMPARE(found, scanned);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, ErrorText(EOVERFLOW));
}

void TestOutputFolder::loadSettingsScansFolder()
{
    platform::SetProgramFolder(m_dir->path());
    Touch(path("own.wav"));
    // As the start does it: the load, then the scan of its folder.
    QCOMPARE(ScanOutputFolder(LoadSettings().outputFolder), Bytes({path("own.wav")}));

    MakeDir(path("out"));
    Touch(path("out/b.mp3"));
    WriteIniString(kSection, kKeyFolder, QFile::encodeName(path("out")), SettingsPath());
    QCOMPARE(ScanOutputFolder(LoadSettings().outputFolder), Bytes({path("out/b.mp3")}));
    QVERIFY(m_messages.isEmpty());
}

void TestOutputFolder::chooseFolder_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no chooser") << false << "" << "";
    QTest::newRow("cancel") << true << "" << "";
    QTest::newRow("root") << true << "/" << "/";
    QTest::newRow("plain") << true << "/srv/music" << "/srv/music";
    QTest::newRow("trailing slash") << true << "/srv/music/" << "/srv/music";
    QTest::newRow("relative") << true << "rel" << QDir::currentPath() + "/rel";
}

void TestOutputFolder::chooseFolder()
{
    QFETCH(bool, installed);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    QString asked, start;
    if (installed)
        platform::SetFolderHandler([&](const QString &prompt, const QString &startFolder) {
            asked = prompt;
            start = startFolder;
            return answer;
        });
    QCOMPARE(platform::ChooseFolder(kOutFolderPrompt, QStringLiteral("/srv")), expected);
    if (installed) {
        QCOMPARE(asked, kOutFolderPrompt);
        QCOMPARE(start, QStringLiteral("/srv"));
    }
}

// The dialog opens in the folder given, lists visible folders by their
// bytes, and hands back the one chosen: also one whose name is not UTF-8
// (Shift-JIS, from an older Japanese system), shown readably.
void TestOutputFolder::realDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("ok") << true;
    QTest::newRow("cancel") << false;
}

void TestOutputFolder::realDialog()
{
    QFETCH(bool, accept);
    const QByteArray music = QFile::encodeName(path("music"));
    const QByteArray odd = music + "/\x83\x65\x83\x58\x83\x67";
    MakeDir(path("music"));
    MakeDir(path("music/chosen"));
    MakeDir(path("music/Beta"));
    MakeDir(path("music/.hidden"));
    Touch(path("music/file.txt"));
    QVERIFY(mkdir(odd.constData(), 0755) == 0);
    Link(path("music/Beta"), path("music/link"));
    QWidget owner;
    owner.show();
    ui::InstallFolderChooser(&owner);

    bool sawDialog = false;
    QStringList shown;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ui::FolderDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        sawDialog = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("ﾌｫﾙﾀﾞの選択"));
        QVERIFY(dialog->findChildren<QLabel *>().first()->text() == kOutFolderPrompt);
        QCOMPARE(dialog->parentWidget(), &owner);
        // Opened in the folder given.
        QCOMPARE(dialog->CurrentFolder(), QFile::encodeName(path("music/chosen")));
        QCOMPARE(dialog->PathField()->text(), path("music/chosen"));
        QTreeWidgetItem *folder = dialog->Tree()->currentItem()->parent();
        for (int i = 0; i < folder->childCount(); ++i)
            shown << folder->child(i)->text(0);
        if (accept) {
            for (int i = 0; i < folder->childCount(); ++i) {
                if (folder->child(i)->text(0) == platform::DisplayName("\x83\x65\x83\x58\x83\x67"))
                    dialog->Tree()->setCurrentItem(folder->child(i));
            }
            QCOMPARE(dialog->CurrentFolder(), odd);
            QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        } else {
            QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        }
    });
    poll.start(10);
    // A failed check above would leave the dialog open: the timer of the
    // test's own timeout closes it.
    QTimer::singleShot(20000, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    const QString chosen = platform::ChooseFolder(kOutFolderPrompt, path("music/chosen"));
    QVERIFY(sawDialog);
    // Hidden folders and files are not listed; links to folders are.
    QCOMPARE(shown, QStringList() << "Beta" << "chosen" << "link" << "テスト");
    QCOMPARE(platform::PathBytes(chosen), accept ? odd : QByteArray());
}

// With Qt's translations the texts Qt itself shows are Japanese: the
// dialog's buttons, a line edit's context menu, a message box's buttons.
void TestOutputFolder::qtTextsInJapanese()
{
    ui::FolderDialog dialog(nullptr, kOutFolderPrompt, QFile::encodeName(m_dir->path()));
    QCOMPARE(dialog.Buttons()->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    std::unique_ptr<QMenu> menu(dialog.PathField()->createStandardContextMenu());
    QStringList texts;
    for (const QAction *a : menu->actions()) {
        if (!a->isSeparator())
            texts << a->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    }
    QVERIFY2(texts.contains(QStringLiteral("コピー(&C)")), qPrintable(texts.join(", ")));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("はい(&Y)"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("いいえ(&N)"));
}

// A path typed into the field is taken by OK: relative to the current
// folder, a hidden one the tree does not show, a missing one made when the
// user says Yes; a file or a No leaves the dialog open. New folder makes
// its folder inside the current one and goes there; a name with "/" is
// refused.
void TestOutputFolder::typedPathAndNewFolder()
{
    MakeDir(path("music"));
    MakeDir(path("music/chosen"));
    MakeDir(path("music/.hidden"));
    Touch(path("music/file.txt"));
    platform::MsgAnswer answer = platform::MsgAnswer::No;
    platform::SetMsgHandler([&](const platform::MsgRequest &r) {
        m_messages << r;
        return r.buttons == platform::MsgButtons::Ok ? platform::MsgAnswer::Ok : answer;
    });
    ui::FolderDialog dialog(nullptr, kOutFolderPrompt, QFile::encodeName(path("music/chosen")));
    QCOMPARE(dialog.NewFolderButton()->text(), QStringLiteral("新しいﾌｫﾙﾀﾞ"));
    QVERIFY(!dialog.PathField()->isReadOnly());

    QVERIFY(dialog.MakeFolder(QStringLiteral("新規 1")));
    QVERIFY(QFileInfo(path("music/chosen/新規 1")).isDir());
    QCOMPARE(dialog.CurrentFolder(), QFile::encodeName(path("music/chosen/新規 1")));
    QCOMPARE(dialog.Tree()->currentItem()->text(0), QStringLiteral("新規 1"));
    QVERIFY(!dialog.MakeFolder(QStringLiteral("a/b")));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!QFileInfo::exists(path("music/chosen/新規 1/a")));
    m_messages.clear();

    auto ok = [&](const QString &typed) {
        dialog.setResult(QDialog::Rejected);
        dialog.PathField()->setText(typed);
        dialog.Buttons()->button(QDialogButtonBox::Ok)->click();
        return dialog.result() == QDialog::Accepted;
    };
    QVERIFY(ok(QStringLiteral("../../.hidden")));
    QCOMPARE(dialog.CurrentFolder(), QFile::encodeName(path("music/.hidden")));
    QVERIFY(ok(path("music") + QStringLiteral("//chosen/.")));
    QCOMPARE(dialog.CurrentFolder(), QFile::encodeName(path("music/chosen")));
    QVERIFY(m_messages.isEmpty());

    QVERIFY(!ok(path("music/file.txt")));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!ok(path("music/new/deeper")));
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages[1].buttons, platform::MsgButtons::YesNo);
    QVERIFY(!QFileInfo::exists(path("music/new")));
    answer = platform::MsgAnswer::Yes;
    QVERIFY(ok(path("music/new/deeper")));
    QVERIFY(QFileInfo(path("music/new/deeper")).isDir());
    QCOMPARE(dialog.CurrentFolder(), QFile::encodeName(path("music/new/deeper")));
}

QTEST_MAIN(TestOutputFolder)
#include "tst_outputfolder.moc"
