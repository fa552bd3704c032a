#include "lookup/accurateripfetch.h"

#include "platform/descriptors.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace lookup {

QString AccurateRipBase()
{
    const QString base = qEnvironmentVariable("QORV_ACCURATERIP_URL");
    return base.isEmpty() ? QStringLiteral("http://www.accuraterip.com/accuraterip") : base;
}

std::optional<QByteArray> LocalDbar(const QStringList &folders, const QString &fileName)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo info(folder + QLatin1Char('/') + fileName);
        if (!info.isFile())
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // One byte past the cap is enough to know it is too large.
        return file.read(qint64(verify::kMaxDbarBytes) + 1);
    }
    return std::nullopt;
}

AccurateRipFetch::AccurateRipFetch(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Finish(verify::LookupState::Failed, "timed out"); });
}

AccurateRipFetch::~AccurateRipFetch()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void AccurateRipFetch::Start(const QString &url, int timeoutMs)
{
    // Without descriptors Qt's network threads would end the process.
    if (platform::DescriptorsLeft() < platform::kLookupDescriptors) {
        Finish(verify::LookupState::Failed, QStringLiteral("too few file descriptors"));
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    m_reply = m_network->get(request);
    m_deadline.start(timeoutMs);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        m_bytes += m_reply->read(qint64(verify::kMaxDbarBytes) + 1 - m_bytes.size());
        if (m_bytes.size() > qsizetype(verify::kMaxDbarBytes))
            Finish(verify::LookupState::Failed, "reply over 1 MiB");
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 404)
            Finish(verify::LookupState::NotFound, "HTTP 404");
        else if (m_reply->error() != QNetworkReply::NoError)
            Finish(verify::LookupState::Failed, status ? QStringLiteral("HTTP %1").arg(status) : m_reply->errorString());
        else if (status != 200)
            Finish(verify::LookupState::Failed, QStringLiteral("HTTP %1").arg(status));
        else {
            m_bytes += m_reply->read(qint64(verify::kMaxDbarBytes) + 1 - m_bytes.size());
            if (m_bytes.size() > qsizetype(verify::kMaxDbarBytes) || !m_reply->atEnd())
                Finish(verify::LookupState::Failed, "reply over 1 MiB");
            else
                Finish(verify::LookupState::Found, QString());
        }
    });
}

void AccurateRipFetch::Finish(verify::LookupState state, const QString &detail)
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_state = state;
    m_detail = detail;
    if (state != verify::LookupState::Found)
        m_bytes.clear();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    emit Done();
}

} // namespace lookup
