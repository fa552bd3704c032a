#pragma once
// Disc images opened in the main window: by a drop of .cue/.toc files, by
// a second start of the program, and from the command line. Each adds the
// readable sheets to the drive list and chooses the first, which runs the
// drive change; the rest are named in one message box. All on the
// user-interface thread.

#include <QStringList>

class QMimeData;
class QORV_M;

namespace engine {
struct AddedImages;
}
namespace QORV_B {
class ImageReceiver;
}

namespace ui {

// The local .cue/.toc files among the dropped URLs.
QStringList SheetsOfDrop(const QMimeData *data);

// Adds the images, refills DriveList and chooses the first one taken.
void OpenDiscImages(QORV_M &window, const QStringList &paths);
// Names the paths that were not taken; nothing when all were.
void ReportRejectedImages(const engine::AddedImages &added);

// Lets the window take drops of sheets; refused during a conversion.
void AcceptImageDrops(QORV_M &window);
// Opens what a second start hands over, after a conversion that runs, and
// raises the window.
void AcceptHandedImages(QORV_M &window, QORV_B::ImageReceiver &receiver);

} // namespace ui
