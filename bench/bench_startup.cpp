// Start-up speed and idle memory of the program under a real X server:
// from the start of the process to the main window mapped, median of 10
// runs; then the peak resident memory of the idle program.
// Run under Xvfb: xvfb-run -a build/bench/bench_startup

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Waits for the main window to be mapped; false after timeoutMs.
bool waitForMap(Display *display, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            // The opening zoom's outline is an override-redirect window; the main window is not.
            if (e.type == MapNotify && !e.xmap.override_redirect)
                return true;
        }
        QThread::usleep(200);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup needs an X server; run it as: xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    for (const char *name : {"qorv", "QORVLL.ppd"})
        QFile::copy(QStringLiteral(QORV_BIN_DIR "/") + name, dir.filePath(name));
    QFile::setPermissions(dir.filePath("qorv"), QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QORV_DISC_IMAGES"), QStringLiteral(QORV_FIXTURES "/demo.cue"));

    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    std::vector<double> startMs;
    long peak = 0;
    for (int run = 0; run < 10; ++run) {
        XSync(display, True);
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(dir.filePath("qorv"), {});
        if (!p.waitForStarted() || !waitForMap(display, 10000)) {
            std::fprintf(stderr, "the program did not show its window\n");
            return 1;
        }
        startMs.push_back(t.nsecsElapsed() / 1e6);
        if (run == 0) {
            QThread::msleep(1500); // idle
            peak = peakKiB(p.processId());
        }
        p.terminate();
        p.waitForFinished();
    }
    std::sort(startMs.begin(), startMs.end());
    const double median = (startMs[4] + startMs[5]) / 2;
    std::printf("start to window shown: median %.1f ms of 10 (min %.1f, max %.1f); limit 500 ms\n", median,
                startMs.front(), startMs.back());
    std::printf("peak memory of the idle program: %.1f MB; limit 60 MB\n", peak / 1024.0);
    XCloseDisplay(display);
    return median < 500 && peak < 60 * 1024 ? 0 : 1;
}
