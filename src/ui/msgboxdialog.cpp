#include "ui/msgboxdialog.h"

#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {

void InstallMessageBoxes()
{
    platform::SetMsgHandler([](const platform::MsgRequest &r) {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(r.title);
        box.setText(r.text);
        switch (r.icon) {
        case platform::MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
        case platform::MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case platform::MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
        case platform::MsgIcon::None: break;
        }
        if (r.buttons == platform::MsgButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(r.defaultButton == platform::MsgDefault::First ? QMessageBox::Yes : QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? platform::MsgAnswer::Yes : platform::MsgAnswer::No;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return platform::MsgAnswer::Ok;
    });
}

} // namespace ui
