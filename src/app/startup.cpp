#include "app/startup.h"

#include "app/autostart.h"
#include "assets/assetdrawing.h"
#include "capture/sourcelisting.h"
#include "settings/inifile.h"
#include "settings/settingsmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

void printOut(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

void printError(const QString& text)
{
    std::fprintf(stderr, "plindocam: %s\n", text.toUtf8().constData());
}

QString ownSettingsFile(const CommandLine& command)
{
    return command.settingsFile.isEmpty() ? programFiles(QCoreApplication::applicationDirPath()).settingsFile
                                          : command.settingsFile;
}

// The instance's name as its settings file gives it; nothing when the file cannot be read.
std::optional<QString> instanceNameIn(const QString& settingsFile)
{
    const TIniFile file(settingsFile);
    if (const auto& problem = file.ReadProblem()) {
        printError(*problem);
        return std::nullopt;
    }
    // Read as the window reads it; this model is never opened, so it takes no lock.
    SettingsModel settings;
    settings.readFrom(file.Document());
    return settings.instanceName();
}

int changeAutostart(const CommandLine& command)
{
    const std::optional<QString> name = instanceNameIn(ownSettingsFile(command));
    if (!name)
        return 1;
    const QString file = autostartFile(*name);
    const QString shown = QDir::toNativeSeparators(file);
    if (command.action == CommandLine::Action::NoAutostart) {
        if (!QFileInfo::exists(file)) {
            printOut(QString("There was no autostart entry %1\n").arg(shown));
            return 0;
        }
        QFile entry(file);
        if (!entry.remove()) {
            printError(QString("Cannot remove %1: %2").arg(shown, entry.errorString()));
            return 1;
        }
        printOut(QString("Removed the autostart entry %1\n").arg(shown));
        return 0;
    }
    // The same command line at login, whatever folder the login starts it in.
    QStringList words{QCoreApplication::applicationFilePath()};
    if (!command.settingsFile.isEmpty())
        words << "--settings" << command.settingsFile;
    if (!command.workFolder.isEmpty())
        words << "--workdir" << command.workFolder;
    if (!command.source.isEmpty())
        words << "--source" << command.source;
    if (command.connect)
        words << "--connect";
    words << command.qtArguments;
    if (const auto problem = writeAutostartEntry(file, autostartEntry(words, *name))) {
        printError(*problem);
        return 1;
    }
    printOut(QString("Wrote the autostart entry %1\n").arg(shown));
    return 0;
}

// A working folder of the program's own, made whole or not at all: a folder that stands is the
// user's, and nothing is drawn over it.
std::optional<QString> makeWorkFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    const QString why = QString("The working folder %1 cannot be made").arg(QDir::toNativeSeparators(folder));
    if (!QDir().mkpath(parent))
        return QString("%1: the folder %2 cannot be made").arg(why, QDir::toNativeSeparators(parent));
    QTemporaryDir making(QDir(parent).filePath("plindocam-new-XXXXXX"));
    if (!making.isValid())
        return QString("%1: %2").arg(why, making.errorString());
    try {
        assetdrawing::writeAssets(QFile::encodeName(making.path()).toStdString());
    } catch (const std::exception& e) {
        return QString("%1: %2").arg(why, QString::fromLocal8Bit(e.what()));
    }
    if (!QDir().rename(making.path(), folder))
        return QString("%1: %2 cannot be renamed to it").arg(why, QDir::toNativeSeparators(making.path()));
    making.setAutoRemove(false);
    return std::nullopt;
}

// What the platform says while the display is being opened, held until it is known whether the
// program goes on. The context's texts are the platform's own literals, alive for the whole run.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
QtMessageHandler handlerBefore = nullptr;
std::vector<HeldMessage> heldMessages;
QString platformAsked;  // the -platform option or QT_QPA_PLATFORM; empty: the default, X11

QString noDisplayLine(const QString& fatal)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const bool x11 = platformAsked.isEmpty() || platformAsked.startsWith("xcb");
    bool unreachable = display.isEmpty();
    for (const HeldMessage& message : heldMessages)
        unreachable = unreachable || message.text.contains("could not connect to display");
    // The platform's first word on it says more than its closing paragraph.
    const QString reason = (heldMessages.empty() ? fatal : heldMessages.front().text).section('\n', 0, 0).trimmed();
    QString what;
    if (x11 && display.isEmpty())
        what = "no display was found (DISPLAY is not set)";
    else if (x11 && unreachable)
        what = QString("no display was found at DISPLAY=%1").arg(display);
    else
        what = QString("no display could be opened through the platform \"%1\" (%2)")
                   .arg(platformAsked.isEmpty() ? QString("xcb") : platformAsked, reason);
    return what
        + "; the window needs a desktop session (or xvfb-run); plindocam --analyse FILE... analyses recordings "
          "without one";
}

void holdWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "plindocam: %s\n", noDisplayLine(text).toUtf8().constData());
        std::fflush(stderr);
        // The usage's status: nothing is open yet that would need closing.
        std::_Exit(2);
    }
    heldMessages.push_back({type, context.file, context.line, context.function, context.category, text});
}

QString platformOption(const QStringList& qtArguments)
{
    for (qsizetype i = 0; i < qtArguments.size(); ++i) {
        QString name = qtArguments[i];
        name.remove(0, name.startsWith("--") ? 2 : 1);
        if (name == "platform" && i + 1 < qtArguments.size())
            return qtArguments[i + 1];
        if (name.startsWith("platform="))
            return name.section('=', 1);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

}  // namespace

NoDisplayAnswer::NoDisplayAnswer(const CommandLine& command)
{
    platformAsked = platformOption(command.qtArguments).trimmed();
    heldMessages.clear();
    handlerBefore = qInstallMessageHandler(holdWhileOpening);
}

NoDisplayAnswer::~NoDisplayAnswer()
{
    qInstallMessageHandler(handlerBefore);
    for (const HeldMessage& message : heldMessages) {
        const QMessageLogContext context(message.file, message.line, message.function, message.category);
        qt_message_output(message.type, context, message.text);
    }
    heldMessages.clear();
}

int runWithoutWindow(const CommandLine& command, int argc, char** argv)
{
    switch (command.action) {
    case CommandLine::Action::Window:
        break;
    case CommandLine::Action::Print:
        printOut(command.text);
        return 0;
    case CommandLine::Action::Wrong:
        printError(command.text);
        std::fprintf(stderr, "%s\n", commandLineUsage().toUtf8().constData());
        return 2;
    case CommandLine::Action::ListSources: {
        QCoreApplication application(argc, argv);
        printOut(sourceListingText());
        return 0;
    }
    case CommandLine::Action::Autostart:
    case CommandLine::Action::NoAutostart: {
        QCoreApplication application(argc, argv);
        return changeAutostart(command);
    }
    }
    return 2;
}

TPlindofrm::Options windowOptions(const CommandLine& command)
{
    const ProgramFiles own = programFiles(QCoreApplication::applicationDirPath());
    TPlindofrm::Options options;
    options.settingsPath = command.settingsFile.isEmpty() ? own.settingsFile : command.settingsFile;
    // The settings folder of the program's own, at first start; a folder that cannot be made is told
    // when the settings cannot be written.
    if (command.settingsFile.isEmpty())
        QDir().mkpath(QFileInfo(options.settingsPath).absolutePath());
    options.workFolder = command.workFolder;
    // An empty folder given for a new instance gets the maze and pictures a first start makes, so the
    // instance can start at once; a folder with anything in it is the user's and is left as it is.
    if (!options.workFolder.isEmpty() && QDir(options.workFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        try {
            assetdrawing::writeAssets(QFile::encodeName(options.workFolder).toStdString());
        } catch (const std::exception& e) {
            options.startProblems << QString("The maze and pictures cannot be made in %1: %2")
                            .arg(QDir::toNativeSeparators(options.workFolder), QString::fromLocal8Bit(e.what()));
        }
    }
    if (options.workFolder.isEmpty() && !own.workFolder.isEmpty()) {
        options.workFolder = own.workFolder;
        if (!QFileInfo::exists(own.workFolder)) {
            if (const auto problem = makeWorkFolder(own.workFolder))
                options.startProblems << *problem;
        }
    }
    options.source = command.source;
    options.connect = command.connect;
    return options;
}
