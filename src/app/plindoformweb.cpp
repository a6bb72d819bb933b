// The window's part in the web view: started from the settings with the token kept beside the
// settings file, fed the frame shown and the watch's state, and doing what its control asks.

#include "app/plindoform.h"

#include "app/AviCap32.h"
#include "core/steadyclock.h"
#include "events/eventjson.h"
#include "pipeline/framepipeline.h"
#include "runs/runlog.h"
#include "settings/settingsmodel.h"
#include "web/webaccess.h"
#include "web/webview.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// The status is also told between frames, so that a source gone away shows grey on the page.
constexpr int kWebStatusMs = 250;

}  // namespace

QStringList TPlindofrm::startWebView()
{
    if (Settings->webPort() == 0 && Settings->webRtsp() == 0)
        return {};
    QString failure;
    const QString tokenFile = QFileInfo(Settings->fileName()).absoluteDir().filePath("plindocam.token");
    const QString token = loadOrMakeToken(tokenFile, &failure);
    if (token.isEmpty())
        return {"No web view: " + failure};
    WebOptions options;
    options.bind = Settings->webBind();
    options.port = Settings->webPort();
    options.rtspPort = Settings->webRtsp();
    options.maxClients = Settings->webMaxClients();
    options.fps = Settings->webFps();
    options.control = Settings->webControl();
    options.token = token;
    options.workFolder = Pipeline->workFolder();
    options.instance = Settings->instanceName();
    auto* web = new WebView(options, this);
    failure = web->start();
    if (!failure.isEmpty()) {
        delete web;
        return {failure};
    }
    Web = web;
    // The token is a secret: the log names where it is, never the token; Help shows the whole address.
    if (!Web->address().isEmpty())
        std::fprintf(stderr, "plindocam: the web view is at %s (its token is in plindocam.token beside the settings file)\n",
            qPrintable(Web->address().section(QStringLiteral("?token="), 0, 0)));
    if (!Web->rtspAddress().isEmpty())
        std::fprintf(stderr, "plindocam: the live picture is at %s (user plindocam, the token as password)\n",
            qPrintable(QUrl(Web->rtspAddress()).adjusted(QUrl::RemoveUserInfo).toString()));
    connect(Web, &WebView::grabAsked, this, [this] { bugrabClick(); });
    connect(Web, &WebView::runAsked, this, [this](bool start) { Settings->setStart(start); });
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { tellWebStatus(); });
    timer->start(kWebStatusMs);
    return {};
}

void TPlindofrm::feedWebView()
{
    if (!Web)
        return;
    tellWebStatus();
    Web->offerFrame(Pipeline->FrameImage, Pipeline->OverlaySet, steadyMs());
}

void TPlindofrm::tellWebStatus()
{
    Web->setStatus(watchStatus());
}

WatchStatus TPlindofrm::watchStatus() const
{
    WatchStatus status;
    status.source = connectSource();
    const AlarmLamp lamp = Pipeline->lamp();
    status.lamp = NoSignal || lamp == AlarmLamp::Unlit ? StatusLamp::Grey
        : lamp == AlarmLamp::Alarm                     ? StatusLamp::Red
                                                       : StatusLamp::Lime;
    status.count = Pipeline->CollisionCount;
    status.limit = Settings->limit();
    const double intervalMs = Pipeline->lastIntervalMs();
    status.fps = intervalMs > 0 ? 1000.0 / intervalMs : 0.0;
    status.run = Pipeline->runLog().isRunning() ? Pipeline->runLog().number() : 0;
    return status;
}

QString TPlindofrm::webAddress() const
{
    if (!Web)
        return {};
    QStringList addresses;
    for (const QString& address : {Web->address(), Web->rtspAddress()})
        if (!address.isEmpty())
            addresses << address;
    return addresses.join("\n  ");
}
