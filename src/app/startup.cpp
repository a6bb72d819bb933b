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
#include <exception>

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

}  // namespace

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
