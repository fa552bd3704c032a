#include "shell/imagehandoff.h"

#include "engine/discimages.h"
#include "shell/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <memory>

namespace QORV_B {
namespace {

constexpr int kMaxPathBytes = 4096;
constexpr qsizetype kMaxMessageBytes = qsizetype{kMaxHandedImages} * kMaxPathBytes;
// A sender that stalls is dropped; a real one sends in microseconds.
constexpr int kMessageTimeoutMs = 5000;
// The running copy may have taken the lock but not yet opened the socket.
constexpr int kConnectTimeoutMs = 3000;

QString socketPath(const QString &programFolder)
{
    return InstancePath(programFolder, QStringLiteral(".sock"));
}

} // namespace

QStringList ImageArguments(const QStringList &arguments)
{
    QStringList paths;
    const QString here = QDir::currentPath();
    for (qsizetype k = 1; k < arguments.size(); ++k)
        paths << engine::ImagePathOfArgument(arguments[k], here);
    return paths;
}

int HandOffImages(const QString &programFolder, const QStringList &paths)
{
    if (paths.isEmpty())
        return 0;
    QByteArray message;
    for (const QString &path : paths.mid(0, kMaxHandedImages)) {
        const QByteArray bytes = QFile::encodeName(path);
        if (!bytes.contains('\0') && bytes.size() < kMaxPathBytes)
            message += bytes + '\0';
    }
    QLocalSocket socket;
    const QDeadlineTimer deadline(kConnectTimeoutMs);
    for (;;) {
        socket.connectToServer(socketPath(programFolder));
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return 0;
        QThread::msleep(20);
    }
    socket.write(message);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    return 0;
}

ImageReceiver::ImageReceiver(const QString &programFolder, QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    // Only the copy that holds the lock gets here, so a socket file left
    // behind belongs to a copy that is gone.
    const QString path = socketPath(programFolder);
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(path);
    connect(m_server, &QLocalServer::newConnection, this, &ImageReceiver::Accept);
}

ImageReceiver::~ImageReceiver() = default;

bool ImageReceiver::isListening() const { return m_server->isListening(); }

void ImageReceiver::SetHandler(Handler handler)
{
    m_handler = std::move(handler);
    const QList<QStringList> waiting = std::exchange(m_waiting, {});
    for (const QStringList &paths : waiting)
        Deliver(paths);
}

QStringList ImageReceiver::ParseMessage(const QByteArray &message)
{
    if (message.isEmpty() || !message.endsWith('\0') || message.size() > kMaxMessageBytes)
        return {};
    const QList<QByteArray> parts = message.first(message.size() - 1).split('\0');
    if (parts.size() > kMaxHandedImages)
        return {};
    QStringList paths;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part.size() >= kMaxPathBytes || !part.startsWith('/'))
            return {};
        paths << QFile::decodeName(part);
    }
    return paths;
}

void ImageReceiver::Accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
        timer->start(kMessageTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > kMaxMessageBytes)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, timer] {
            // An aborted or timed-out connection delivers nothing.
            if (timer->isActive()) {
                *buffer += socket->readAll();
                const QStringList paths = ParseMessage(*buffer);
                if (!paths.isEmpty())
                    Deliver(paths);
            }
            socket->deleteLater();
        });
    }
}

void ImageReceiver::Deliver(const QStringList &paths)
{
    if (m_handler)
        m_handler(paths);
    else
        m_waiting << paths;
}

} // namespace QORV_B
