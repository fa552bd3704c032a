// A driver for the installed program's windows, loaded into it with
// LD_PRELOAD: it presses the main window's controls the way a user does,
// as the steps in $QORV_DRIVE say (";"-separated):
//   wav          the WAV radio image
//   track N      a click on track N of the track list
//   convert      the convert button; returns when the conversion is done
//   report PATH  writes the caption of lbl_OutPath and the File_List items, a line each
//   end          the Exit button
// Message boxes are written to stderr and closed. Without the window, the
// driver ends the program after 60 s with exit code 3.
// It only reads the window's members through the header of the same build;
// it calls none of the program's own functions.

#include "ui/lvbuttons_h.h"
#include "ui/mainwindow.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

QORV_M *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QORV_M") == 0)
            return static_cast<QORV_M *>(w);
    }
    return nullptr;
}

void fail(const QByteArray &why)
{
    std::fprintf(stderr, "windowdriver: %s\n", why.constData());
    QCoreApplication::exit(3);
}

void runStep(QORV_M *w, const QString &step)
{
    const QString verb = step.section(' ', 0, 0);
    const QString arg = step.section(' ', 1);
    if (verb == "wav") {
        QTest::mousePress(w->Img_MP3_WAV[1], Qt::LeftButton);
    } else if (verb == "track") {
        QListWidgetItem *item = w->TrackList->item(arg.toInt() - 1);
        if (!item)
            return fail("no track " + arg.toUtf8());
        QTest::mouseClick(w->TrackList->viewport(), Qt::LeftButton, {}, w->TrackList->visualItemRect(item).center());
    } else if (verb == "convert") {
        QTest::mousePress(w->Cmd_Convert, Qt::LeftButton);
    } else if (verb == "report") {
        QByteArray text = w->lbl_OutPath->text().toUtf8() + '\n';
        for (int i = 0; i < w->File_List->count(); ++i)
            text += w->File_List->item(i)->text().toUtf8() + '\n';
        QFile f(arg);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            fail("cannot write " + arg.toUtf8());
    } else if (verb == "end") {
        QTest::mousePress(w->Cmd_End, Qt::LeftButton);
    } else {
        fail("unknown step " + step.toUtf8());
    }
}

void start()
{
    const QStringList steps = qEnvironmentVariable("QORV_DRIVE").split(';', Qt::SkipEmptyParts);
    // Message boxes run their own event loop inside a command; this timer
    // still ticks there.
    auto *boxes = new QTimer(qApp);
    QObject::connect(boxes, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                std::fprintf(stderr, "windowdriver: message box: %s\n", qPrintable(box->text()));
                box->done(QMessageBox::Ok);
            }
        }
    });
    boxes->start(50);
    auto *waiting = new QTimer(qApp);
    const QDeadlineTimer deadline(60000);
    QObject::connect(waiting, &QTimer::timeout, [waiting, steps, deadline] {
        QORV_M *w = mainWindow();
        if (!w || w->TrackList->count() == 0) {
            if (deadline.hasExpired())
                fail("no main window with tracks");
            return;
        }
        waiting->stop();
        for (const QString &step : steps)
            runStep(w, step.trimmed());
    });
    waiting->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
