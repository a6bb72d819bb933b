/*
 * Posts events as JSON to the user's URL, one request at a time. take() filters, SettledEvents
 * waits for the snapshot, enqueue() stores the finished JSON and sendHead() posts the front of
 * m_waiting. answered() moves the queue on after a success, or else starts m_retry, which calls
 * sendHead() again. m_sending is set while a request is out and keeps a second from starting.
 */
#include "notify/webhooksink.h"

#include "events/eventchannel.h"
#include "events/eventjson.h"
#include "notify/notifyevents.h"
#include "settings/settingsmodel.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// Gives an empty URL for text that cannot be posted to, such as a host without a scheme or a file
// URL.
QUrl hookUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()
        ? url
        : QUrl();
}

}  // namespace

WebhookSink::WebhookSink(SettingsModel& settings, EventChannel& channel, QObject* parent)
    : QObject(parent), m_settings(settings), m_channel(channel), m_retry(this)
{
    m_network = new QNetworkAccessManager(this);
    m_settled = new SettledEvents([this](Event event) { enqueue(event); }, this);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &WebhookSink::sendHead);
    // A new URL is tried at once with what waits.
    connect(&m_settings, &SettingsModel::notifyWebhookChanged, this, [this] {
        // A request already out is left to end; sendHead() reads the URL anew, so the next try
        // goes to the new one.
        m_backoffS = 0;
        if (!m_sending) {
            m_retry.stop();
            sendHead();
        }
    });
}

WebhookSink::~WebhookSink()
{
    if (m_sending) {
        // abort() emits finished at once; still connected, it would run answered() on an object
        // being destroyed.
        m_sending->disconnect(this);
        m_sending->abort();
    }
}

void WebhookSink::take(const Event& event)
{
    if (m_settings.notifyWebhook().trimmed().isEmpty() || !notifyTakes(m_settings.notifyEvents(), event.kind))
        return;
    m_settled->push(event);
}

void WebhookSink::enqueue(const Event& event)
{
    if (qsizetype(m_waiting.size()) >= kWaitingBound) {
        m_waiting.pop_front();
        if (!m_droppedTold) {
            m_droppedTold = true;
            Event event;
            event.kind = EventKind::WebhookFailed;
            event.detail = QStringLiteral("%1 events wait for the web hook; the oldest are dropped").arg(kWaitingBound);
            m_channel.publish(std::move(event));
        }
    }
    // Number and instance name are fixed here, so a retry posts the same bytes. The first event
    // gets 1.
    m_waiting.push_back(eventJson(event, notifyInstance(m_settings), ++m_seq));
    // During a back-off a new event only joins the queue and does not cut the wait short.
    if (!m_sending && !m_retry.isActive())
        sendHead();
}

void WebhookSink::sendHead()
{
    if (m_sending || m_waiting.empty())
        return;
    const QString text = m_settings.notifyWebhook();
    if (text.trimmed().isEmpty())
        return;  // what waits goes out once a hook is set again
    const QUrl url = hookUrl(text);
    if (url.isEmpty()) {
        failed(QStringLiteral("%1 is not an http or https URL").arg(text.trimmed()));
        return;  // tried again when the setting changes
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("plindocam"));
    request.setTransferTimeout(kAnswerS * 1000);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_sending = m_network->post(request, m_waiting.front());
    connect(m_sending, &QNetworkReply::finished, this, [this, reply = m_sending] { answered(reply); });
}

void WebhookSink::answered(QNetworkReply* reply)
{
    reply->deleteLater();
    // Cleared first, because sendHead() returns at once while it is set.
    m_sending = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        m_waiting.pop_front();
        m_backoffS = 0;
        m_failingTold = false;
        if (m_waiting.empty())
            m_droppedTold = false;
        sendHead();
        return;
    }
    QString why;
    // Without an HTTP answer the status is 0; a transfer timeout then shows as a cancelled
    // operation. The user info is left out of the text, since a URL may hold a password.
    if (status != 0)
        why = QStringLiteral("%1 answered %2 %3")
                  .arg(reply->url().toString(QUrl::RemoveUserInfo), QString::number(status),
                      reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        why = QStringLiteral("%1 gave no answer in %2 s").arg(reply->url().toString(QUrl::RemoveUserInfo)).arg(kAnswerS);
    else
        why = QStringLiteral("%1: %2").arg(reply->url().toString(QUrl::RemoveUserInfo), reply->errorString());
    failed(why.trimmed());
    // From 0 the waits grow to 1, 2, 4, 8 and then 10 seconds, as 16 is cut to the maximum.
    m_backoffS = std::clamp(m_backoffS * 2, 1, kBackoffMaximumS);
    m_retry.start(m_backoffS * 1000);
}

void WebhookSink::failed(const QString& detail)
{
    if (m_failingTold)
        return;
    m_failingTold = true;
    Event event;
    event.kind = EventKind::WebhookFailed;
    event.detail = detail + QStringLiteral("; the events wait and are tried again");
    m_channel.publish(std::move(event));
}
