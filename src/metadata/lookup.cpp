#include "metadata/lookup.h"

#include "platform/descriptors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace metadata {

MusicBrainzLookup::MusicBrainzLookup(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(true); });
}

MusicBrainzLookup::~MusicBrainzLookup() { Cancel(); }

void MusicBrainzLookup::Start(const QString &discId, const QString &base)
{
    Cancel();
    m_discId = discId;
    const QUrl url = DiscIdUrl(base, discId);
    // Without descriptors Qt's network threads would end the process: no network then.
    if (discId.isEmpty() || !url.isValid() || (url.scheme() != "https" && url.scheme() != "http") ||
        platform::DescriptorsLeft() < platform::kLookupDescriptors) {
        QMetaObject::invokeMethod(this, [this, discId] { emit Finished(discId, {}); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kTimeoutMs);
    m_body.clear();
    m_reply = m_network->get(request);
    QNetworkReply *reply = m_reply;
    // Read as it comes, so that a reply too large is cut off there.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_reply)
            return;
        m_body += reply->readAll();
        if (m_body.size() > kMaxReplyBytes)
            finish(true);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_reply && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxReplyBytes)
            finish(true);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != m_reply)
            return;
        m_body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        finish(reply->error() != QNetworkReply::NoError || status != 200 || m_body.size() > kMaxReplyBytes);
    });
    m_timer.start();
}

void MusicBrainzLookup::Cancel()
{
    m_timer.stop();
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    m_body.clear();
}

void MusicBrainzLookup::finish(bool failed)
{
    const QString discId = m_discId;
    const std::vector<Release> releases = failed ? std::vector<Release>{} : ParseDiscIdReply(m_body, discId);
    Cancel();
    emit Finished(discId, releases);
}

} // namespace metadata
