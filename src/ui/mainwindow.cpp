#include "ui/mainwindow.h"

#include "platform/msgbox.h"
#include "platform/programfolder.h"
#include "shell/qorv_b.h"
#include "ui/chrome.h"
#include "ui/fonts.h"
#include "ui/gradient.h"
#include "ui/lvbuttons_h.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kPicCWidth = 569;
constexpr int kPicCHeight = 417;
const QString kHomePage = QStringLiteral("https://qorv.example.org/");
const QColor kPanelGrey(224, 224, 224);

QLabel *makeLabel(QWidget *parent, const QRect &place, const QString &text, bool white = false)
{
    auto *l = new ui::FitLabel(text, parent);
    l->setGeometry(place);
    if (white) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(pal);
    }
    return l;
}

lvButtons_H *makeButton(QWidget *parent, const QRect &place, const QString &toolTip,
                        const QString &icon, int index = -1)
{
    auto *b = new lvButtons_H(parent, index);
    b->setGeometry(place);
    b->setToolTip(toolTip);
    if (!icon.isEmpty())
        b->setIcon(QIcon(icon));
    return b;
}

QComboBox *makeDropDown(QWidget *parent, const QRect &place, const QStringList &items)
{
    auto *c = new QComboBox(parent);
    c->setEditable(false);
    c->addItems(items);
    c->setGeometry(place);
    return c;
}

} // namespace

QPixmap QORV_M::RadioPicture(int index)
{
    return QIcon(index == 1 ? QStringLiteral(":/art/radio_on.svg") : QStringLiteral(":/art/radio_off.svg"))
        .pixmap(12, 12);
}

QORV_M::QORV_M(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(platform::kAppTitle);
    setAttribute(Qt::WA_QuitOnClose);
    setFont(ui::ListFont());
    BuildControls();
    Form_Load();
}

QORV_M::~QORV_M() = default;

void QORV_M::BuildControls()
{
    QPalette navy = palette();
    navy.setColor(QPalette::Window, QColor(0, 0, 30));
    setPalette(navy);
    setAutoFillBackground(true);

    Image_head = new QLabel(this);
    Image_head->setGeometry(0, 0, 571, 22);
    Image_head->setPixmap(QIcon(QStringLiteral(":/art/head.svg")).pixmap(571, 22));
    auto *head = new ui::ClickLabel(this);
    head->setGeometry(Image_head->geometry());
    connect(head, &ui::ClickLabel::MouseDown, this, [this](int, int button) { Image_head_MouseDown(button); });
    connect(head, &ui::ClickLabel::MouseMove, this, [this] { Image_head_MouseMove(); });
    connect(head, &ui::ClickLabel::MouseUp, this, [this] { dragging = 0; });

    lbl[3] = makeLabel(this, {8, 4, 32, 13}, QStringLiteral("QORV"), true);
    lbl[3]->setAttribute(Qt::WA_TransparentForMouseEvents);

    ImgExit = new ui::ClickLabel(this);
    ImgExit->setGeometry(548, 4, 15, 15);
    ImgExit->setPixmap(QIcon(QStringLiteral(":/art/exit.svg")).pixmap(15, 15));
    ImgExit->setToolTip(QStringLiteral("ｷｬﾝｾﾙ"));
    ImgExit->setCursor(Qt::PointingHandCursor);
    connect(ImgExit, &ui::ClickLabel::MouseDown, this, [this] {
        ImgExit->setPixmap(QIcon(QStringLiteral(":/art/exit_pressed.svg")).pixmap(15, 15));
    });
    connect(ImgExit, &ui::ClickLabel::MouseUp, this, [this] { ImgExit_MouseUp(); });

    Pic_C = new ui::PictureBox(this);
    Pic_C->setRedraw(&ui::PaintGradient);
    Pic_C->setGeometry(0, 20, kPicCWidth, kPicCHeight);
    // The header's pictures sit above the background's top edge.
    lbl[3]->raise();
    ImgExit->raise();

    lbl[0] = makeLabel(Pic_C, {20, 4, 65, 13}, QStringLiteral("< 音楽CD >"), true);
    lbl[1] = makeLabel(Pic_C, {356, 4, 114, 13}, QStringLiteral("< MP3・WAV ﾌｧｲﾙ >"), true);
    for (int i = 0; i < 2; ++i) {
        Pic_D[i] = new QWidget(Pic_C);
        QPalette pal = Pic_D[i]->palette();
        pal.setColor(QPalette::Window, kPanelGrey);
        Pic_D[i]->setPalette(pal);
        Pic_D[i]->setAutoFillBackground(true);
    }
    Pic_D[0]->setGeometry(20, 20, 301, 333);
    Pic_D[1]->setGeometry(356, 20, 185, 333);

    Cmd_AllSel = makeButton(Pic_C, {324, 104, 29, 29}, QStringLiteral("すべて選択"), QStringLiteral(":/art/select_all.svg"), 0);
    Cmd_AllunSel = makeButton(Pic_C, {324, 136, 29, 29}, QStringLiteral("すべて選択しない"), QStringLiteral(":/art/select_none.svg"), 0);
    Cmd_Convert = makeButton(Pic_C, {324, 168, 29, 49}, QStringLiteral("ﾌｧｲﾙ変換"), QStringLiteral(":/art/convert.svg"));
    Cmd_Can = makeButton(Pic_C, {384, 364, 77, 29}, QStringLiteral("終了"), {});
    Cmd_Can->setCaption(QStringLiteral("Cancel"));
    Cmd_End = makeButton(Pic_C, {464, 364, 77, 29}, QStringLiteral("終了(保存)"), {});
    Cmd_End->setCaption(QStringLiteral("Exit"));
    connect(Cmd_End, &lvButtons_H::MouseDown, this, [this] { Cmd_End_MouseDown(); });
    connect(Cmd_Can, &lvButtons_H::MouseDown, this, [this] { Cmd_Can_MouseDown(); });

    lbl[9] = makeLabel(Pic_C, {20, 360, 165, 13}, QStringLiteral("QORV  音楽CD → MP3・WAV"), true);
    lbl_URL = new ui::ClickLabel(Pic_C);
    lbl_URL->setGeometry(20, 376, 207, 13);
    lbl_URL->setText(kHomePage);
    {
        QFont f = lbl_URL->font();
        f.setUnderline(true);
        lbl_URL->setFont(f);
        QPalette pal = lbl_URL->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        lbl_URL->setPalette(pal);
    }
    lbl_URL->setCursor(Qt::PointingHandCursor);
    connect(lbl_URL, &ui::ClickLabel::Click, this, [this] { lbl_URL_Click(); });

    // The CD panel.
    QWidget *cd = Pic_D[0];
    DriveList = makeDropDown(cd, {12, 12, 273, 21}, {});
    TrackList = new ui::ExtentList(cd);
    TrackList->setGeometry(12, 40, 273, 154);
    TrackList->setSelectionMode(QAbstractItemView::MultiSelection);
    lbl[2] = makeLabel(cd, {12, 212, 46, 13}, QStringLiteral("CD  -->"));
    const QString formats[2] = {QStringLiteral("MP3"), QStringLiteral("WAV")};
    const int labelWidths[2] = {25, 26};
    for (int i = 0; i < 2; ++i) {
        Img_MP3_WAV[i] = new ui::ClickLabel(cd, i);
        Img_MP3_WAV[i]->setGeometry(68, 204 + 16 * i, 12, 12);
        lbl_MP3_WAV[i] = new ui::ClickLabel(cd, i);
        lbl_MP3_WAV[i]->setGeometry(84, 204 + 16 * i, labelWidths[i], 13);
        lbl_MP3_WAV[i]->setText(formats[i]);
        connect(Img_MP3_WAV[i], &ui::ClickLabel::MouseDown, this, [this](int index) { Img_MP3_WAV_MouseDown(index); });
        connect(lbl_MP3_WAV[i], &ui::ClickLabel::MouseDown, this, [this](int index) { Img_MP3_WAV_MouseDown(index); });
    }
    lblTrack = makeLabel(cd, {177, 200, 42, 13}, QStringLiteral("ﾄﾗｯｸNo"));
    lblTime = makeLabel(cd, {188, 216, 31, 13}, QStringLiteral("00:00"));
    Cmd_PlayCD = makeButton(cd, {224, 200, 29, 29}, QStringLiteral("CD 再生"), QStringLiteral(":/art/play.svg"));
    Cmd_StopCD = makeButton(cd, {256, 200, 29, 29}, QStringLiteral("停止"), QStringLiteral(":/art/stop.svg"));
    lbl[4] = makeLabel(cd, {12, 244, 26, 13}, QStringLiteral("品質"));
    cmbQuality = makeDropDown(cd, {44, 240, 101, 21}, {QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High")});
    lbl[5] = makeLabel(cd, {176, 244, 45, 13}, QStringLiteral("ﾋﾞｯﾄﾚｰﾄ"));
    cmbBitrate = makeDropDown(cd, {224, 240, 60, 21},
                              {"32", "40", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320"});
    lbl[6] = makeLabel(cd, {12, 272, 80, 13}, QStringLiteral("ｱｳﾄﾌﾟｯﾄ ﾌｫﾙﾀﾞ"));
    Cmd_Out_Folder = makeButton(cd, {12, 288, 29, 29}, QStringLiteral("ﾌｫﾙﾀﾞの選択"), QStringLiteral(":/art/folder.svg"));
    lbl_OutPath = makeLabel(cd, {44, 288, 241, 29}, {});
    lbl_OutPath->setAutoFillBackground(true);
    lbl_OutPath->setBackgroundRole(QPalette::Base);
    lbl_OutPath->setWordWrap(true);
    lbl_OutPath->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The file panel.
    QWidget *files = Pic_D[1];
    File_List = new ui::ExtentList(files);
    File_List->setGeometry(12, 12, 157, 264);
    lbl_File = makeLabel(files, {12, 292, 77, 13}, QStringLiteral("ﾌｧｲﾙ名(再生)"));
    Cmd_PlayFile = makeButton(files, {108, 292, 29, 29}, QStringLiteral("File 再生"), QStringLiteral(":/art/play.svg"));
    Cmd_StopFile = makeButton(files, {140, 292, 29, 29}, QStringLiteral("停止"), QStringLiteral(":/art/stop.svg"));

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);
}

void QORV_M::Form_Load()
{
    // 1, 2: size, then centred across and a third of the free height down.
    resize(Pic_C->width(), Pic_C->height() + 22);
    setFixedSize(size());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 3);
    }
    // 3: each list scrolls sideways by 300 pixels.
    TrackList->setHorizontalExtent(TrackList->width() + 300);
    File_List->setHorizontalExtent(File_List->width() + 300);
    // 4: the fault filter is installed here (crash report handler).
    // 5
    cmbQuality->setCurrentIndex(1);
    cmbBitrate->setCurrentIndex(9);
    // 6
    platform::ChangeToProgramFolder();
    // 7, 8: the drive list is filled and its first drive chosen here (CD access).
    // 9
    lbl_OutPath->setText(QORV_B::OutputFolder);
    // 10: a mode other than 0 and 1 leaves both radio images empty.
    if (QORV_B::OutputMode == 0 || QORV_B::OutputMode == 1) {
        Img_MP3_WAV[QORV_B::OutputMode]->setPixmap(RadioPicture(1));
        Img_MP3_WAV[QORV_B::OutputMode ^ 1]->setPixmap(RadioPicture(0));
    }
    // 11
    dragging = 0;
    // 12: the start-up scan's files are listed here (output folder).
    // 13
    Cmd_PlayCD->setEnabled(false);
    Cmd_StopCD->setEnabled(false);
    Cmd_PlayFile->setEnabled(false);
    Cmd_StopFile->setEnabled(false);
    // 14, 15
    ui::TakeAnchor(0);
    ui::AnimateOpen(this, 0);
}

void QORV_M::Img_MP3_WAV_MouseDown(int index)
{
    Img_MP3_WAV[index]->setPixmap(RadioPicture(1));
    Img_MP3_WAV[index ^ 1]->setPixmap(RadioPicture(0));
    QORV_B::OutputMode = static_cast<int16_t>(index);
}

void QORV_M::Cmd_End_MouseDown()
{
    QORV_B::SaveSettings(lbl_OutPath->text());
    EndProgram();
}

void QORV_M::Cmd_Can_MouseDown()
{
    EndProgram();
}

void QORV_M::EndProgram()
{
    close();
    QCoreApplication::exit(0);
}

void QORV_M::closeEvent(QCloseEvent *event)
{
    if (!m_unloaded) {
        Form_QueryUnload();
        Form_Unload();
    }
    event->accept();
}

void QORV_M::Form_QueryUnload()
{
    // 1: all playback is stopped here (file playback). The close is never refused.
}

void QORV_M::Form_Unload()
{
    m_unloaded = true;
    // 1: the fault filter is removed here (crash report handler).
    // 2
    QCoreApplication::processEvents();
    // 3, 4: the extracted libraries are deleted here (library package).
    // 5
    ui::AnimateClose(this, 0);
    // 6
    deleteLater();
}

void QORV_M::Image_head_MouseDown(int button)
{
    if (button != Qt::LeftButton)
        return;
    dragging = 1;
    const QPoint p = QCursor::pos();
    dragOffsetX = static_cast<int16_t>(p.x() - x());
    dragOffsetY = static_cast<int16_t>(p.y() - y());
}

void QORV_M::Image_head_MouseMove()
{
    if (dragging != 1)
        return;
    const QPoint p = QCursor::pos();
    move(p.x() - dragOffsetX, p.y() - dragOffsetY);
}

void QORV_M::ImgExit_MouseUp()
{
    ImgExit->setPixmap(QIcon(QStringLiteral(":/art/exit.svg")).pixmap(15, 15));
    QCoreApplication::processEvents();
    EndProgram();
}

void QORV_M::lbl_URL_Click()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QDesktopServices::openUrl(QUrl(lbl_URL->text()));
    QApplication::restoreOverrideCursor();
}
