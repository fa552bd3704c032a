// The Debian package as built: unpacked into a temporary root, its files,
// its desktop entry, its man page and its control fields; lintian on it.

#include "packagetools.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using packagetools::Have;
using packagetools::PackageFile;
using packagetools::Run;
using testfiles::ReadFile;

class TestPackage : public QObject {
    Q_OBJECT

    // Made in initTestCase: a listing of the functions never builds one to leave behind.
    std::optional<QTemporaryDir> m_dir;
    QString m_deb;
    QString m_root;

    QString field(const QString &name)
    {
        const auto r = Run("dpkg-deb", {"-f", m_deb, name});
        return QString::fromUtf8(r.out).trimmed();
    }

private slots:
    void initTestCase()
    {
        m_dir.emplace();
        if (!Have("dpkg-deb"))
            QSKIP("dpkg-deb is missing: not a Debian system");
        m_deb = PackageFile();
        QVERIFY2(!m_deb.isEmpty(), "no package in QORV_DEB_DIR (the package_build test makes it)");
        QVERIFY(m_dir->isValid());
        m_root = m_dir->filePath("root");
        const auto r = Run("dpkg-deb", {"-x", m_deb, m_root});
        QVERIFY2(r.exitCode == 0, r.all().constData());
    }

    void fileNameAndFileList()
    {
        const QString arch = QString::fromUtf8(Run("dpkg", {"--print-architecture"}).out).trimmed();
        QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("qorv_%1_%2.deb").arg(QORV_VERSION, arch));

        QStringList files;
        QDirIterator it(m_root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(m_root.size());
        files.sort();
        QCOMPARE(files, QStringList({
                            "/usr/bin/qorv",
                            "/usr/lib/qorv/QORVLL.ppd",
                            "/usr/lib/qorv/qorv",
                            "/usr/share/applications/qorv.desktop",
                            "/usr/share/doc/qorv/changelog.gz",
                            "/usr/share/doc/qorv/copyright",
                            "/usr/share/doc/qorv/guide.md",
                            "/usr/share/icons/hicolor/scalable/apps/qorv.svg",
                            "/usr/share/man/man1/qorv.1.gz",
                        }));
        QCOMPARE(QFileInfo(m_root + "/usr/bin/qorv").symLinkTarget(), m_root + "/usr/lib/qorv/qorv");

        // Every user reads every file, whatever umask the package was built under.
        const auto listing = Run("dpkg-deb", {"-c", m_deb});
        QCOMPARE(listing.exitCode, 0);
        for (const QByteArray &line : listing.out.split('\n')) {
            if (line.isEmpty() || line.startsWith('l'))
                continue;
            const QByteArray mode = line.left(10);
            const bool ok = mode == "drwxr-xr-x" || mode == "-rw-r--r--" || mode == "-rwxr-xr-x";
            QVERIFY2(ok && line.mid(11).startsWith("root/root "), line.constData());
        }
        QVERIFY(QFileInfo(m_root + "/usr/lib/qorv/qorv").isExecutable());
        // The package carries the library package as built.
        QCOMPARE(ReadFile(m_root + "/usr/lib/qorv/QORVLL.ppd"), ReadFile(qEnvironmentVariable("QORV_BIN_DIR") + "/QORVLL.ppd"));
        QVERIFY(ReadFile(m_root + "/usr/share/doc/qorv/copyright")
                    .startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    }

    void desktopEntry()
    {
        if (!Have("desktop-file-validate"))
            QSKIP("desktop-file-validate is missing (scripts/deps installs desktop-file-utils)");
        const QString entry = m_root + "/usr/share/applications/qorv.desktop";
        const QByteArray text = ReadFile(entry);
        QVERIFY2(text.contains("\nExec=/usr/bin/qorv %U\n") && text.contains("\nTryExec=/usr/bin/qorv\n"),
                 text.constData());
        const auto r = Run("desktop-file-validate", {entry});
        QCOMPARE(r.all(), QByteArray());
        QCOMPARE(r.exitCode, 0);
    }

    // As lintian renders it: warnings on, UTF-8 in and out.
    void manPage()
    {
        if (!Have("man"))
            QSKIP("man is missing (scripts/deps installs man-db)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("MANWIDTH", "80");
        const QString page = m_root + "/usr/share/man/man1/qorv.1.gz";
        const auto r = Run("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page}, 60000, env);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        const auto text = Run("man", {"-l", page}, 60000, env);
        QCOMPARE(text.exitCode, 0);
        for (const char *part : {"SYNOPSIS", "qorv [image...]", "FILES", "~/.config/qorv/QORV.ini", "QORV_DISC_IMAGES"})
            QVERIFY2(text.out.contains(part), part);
    }

    void controlFields()
    {
        const QString arch = QString::fromUtf8(Run("dpkg", {"--print-architecture"}).out).trimmed();
        QCOMPARE(field("Package"), QStringLiteral("qorv"));
        QCOMPARE(field("Version"), QStringLiteral(QORV_VERSION));
        QCOMPARE(field("Architecture"), arch);
        QCOMPARE(field("Section"), QStringLiteral("sound"));
        QVERIFY(!field("Maintainer").isEmpty());
        QVERIFY(field("Description").startsWith("audio CD ripper"));
        // From the program, from the libraries inside its package, and
        // what it loads at run time.
        const QStringList depends = field("Depends").split(QStringLiteral(", "));
        QStringList names;
        for (const QString &d : depends)
            names << d.section(' ', 0, 0);
        for (const char *p : {"libc6", "libqt6widgets6", "libmpg123-0", "libsndfile1",
                              "libcdio19", "libmp3lame0", "libqt6svg6", "libpulse0", "fonts-ipafont-gothic"})
            QVERIFY2(names.contains(p), qPrintable(field("Depends")));
        QCOMPARE(names.removeDuplicates(), 0);
        QCOMPARE(field("Recommends"), QStringLiteral("qt6-translations-l10n, pulseaudio | pipewire-pulse, xdg-utils"));
    }

    // No error and no warning; the informational tags are listed in docs/design.md.
    void lintian()
    {
        if (!Have("lintian"))
            QSKIP("lintian is missing (scripts/deps installs it)");
        // Its own TMPDIR: lintian leaves files of its caches behind there.
        const QString tmp = m_dir->filePath("lintian-tmp");
        QVERIFY(QDir().mkpath(tmp));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        const auto r = Run("lintian", {"--no-cfg", m_deb}, 300000, env);
        QVERIFY2(r.exitCode == 0, r.all().constData());
        for (const QByteArray &line : r.out.split('\n'))
            QVERIFY2(!line.startsWith("E:") && !line.startsWith("W:"), line.constData());
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
