// The real program's command line with no display: wrong ones get their reason and the usage with
// exit status 2, the window says in one line that it has no display, --help, --version and
// --list-sources answer, and --autostart writes an entry that the validator accepts and GLib's
// launcher, as a desktop session reads it, turns back into the same command line; --no-autostart
// takes it away. The user's folders are temporary ones.
// GLib first: Qt's "signals" keyword would otherwise rename a member of its structures.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/waitfor.h"

namespace {

struct Ran {
    int status = -1;
    QString out;
    QString errors;
};

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(home.filePath("config")));
    }

    // The real program, from folder, with no display and the user's folders in home; given holds
    // NAME=VALUE pairs set on top.
    Ran run(const QStringList& arguments, const QString& folder = QString(), const QStringList& given = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        for (const QString& pair : given)
            environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.isEmpty() ? home.path() : folder);
        process.start(PLINDO_EXECUTABLE, arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(' ').toStdString();
        Ran ran;
        ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ran.out = QString::fromUtf8(process.readAllStandardOutput());
        ran.errors = QString::fromUtf8(process.readAllStandardError());
        return ran;
    }

    QString autostartFolder() const { return home.filePath("config/autostart"); }

    QTemporaryDir home;
};

// desktop-file-validate's word on an entry: empty when it has nothing to say, not even a hint.
QString validatorSays(const QString& file)
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {file});
    if (!validate.waitForFinished(30000))
        return "desktop-file-validate did not run (desktop-file-utils is in the tests' packages): "
            + validate.errorString();
    const QString said = QString::fromUtf8(validate.readAll()).trimmed();
    return validate.exitCode() == 0 ? said : QString("exit status %1: %2").arg(validate.exitCode()).arg(said);
}

// The words of the entry's Exec as GLib takes them apart for a launch (field codes aside).
QStringList execWordsByGLib(const QString& file)
{
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(file).constData());
    if (!info)
        return {"GLib cannot load " + file};
    QStringList words;
    gchar** argv = nullptr;
    if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr)) {
        for (gchar** word = argv; *word; ++word)
            words << QString::fromUtf8(*word);
    }
    g_strfreev(argv);
    g_object_unref(info);
    return words;
}

}  // namespace

TEST_F(CommandLineTest, WrongOnesSayWhyAndExitWithStatusTwo)
{
    QFile plain(home.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString missing = home.filePath("missing");
    const struct {
        QStringList arguments;
        QString reason;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--settings"}, "Missing value after '--settings'."},
        {{"--source", "  "}, "--source needs a value"},
        {{"--workdir", missing}, "--workdir: the folder " + missing + " does not exist"},
        {{"--workdir", "plain"}, "--workdir: " + plain.fileName() + " is not a folder"},
        {{"--workdir", ".", "--workdir", "."}, "--workdir is given more than once"},
        {{"--settings", "."}, "--settings: " + home.path() + " is a folder, not a file"},
        {{"--settings", "missing/plindocam.ini"}, "--settings: the folder " + missing + " does not exist"},
        {{"--autostart", "--no-autostart"}, "--autostart and --no-autostart cannot be given together"},
        {{"--version", "extra"}, "unexpected argument 'extra'"},
        {{"--help", "extra"}, "unexpected argument 'extra'"},
        {{"--list-sources", "extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Ran ran = run(c.arguments);
        EXPECT_EQ(ran.status, 2);
        const QStringList lines = ran.errors.split('\n');
        EXPECT_EQ(lines.value(0), "plindocam: " + c.reason);
        EXPECT_TRUE(lines.value(1).startsWith("usage: plindocam")) << ran.errors.toStdString();
        EXPECT_EQ(ran.out, "");
    }
}

TEST_F(CommandLineTest, HelpVersionAndTheCamerasNeedNoDisplay)
{
    const Ran help = run({"--help"});
    EXPECT_EQ(help.status, 0) << help.errors.toStdString();
    for (const char* option : {"--settings", "--workdir", "--source", "--connect", "--list-sources", "--version",
             "--autostart", "--no-autostart", "--analyse", "--merge"})
        EXPECT_TRUE(help.out.contains(option)) << option << " is not in\n" << help.out.toStdString();

    // Qt's own options are Qt's, before ours as after them.
    for (const QStringList& arguments : {QStringList{"--version"}, QStringList{"-platform", "offscreen", "--version"}}) {
        const Ran version = run(arguments);
        EXPECT_EQ(version.status, 0) << version.errors.toStdString();
        EXPECT_EQ(version.out, "plindocam " PLINDO_TEST_VERSION "\n");
    }

    const Ran sources = run({"--list-sources"});
    EXPECT_EQ(sources.status, 0) << sources.errors.toStdString();
    EXPECT_TRUE(sources.out.endsWith('\n')) << sources.out.toStdString();
}

// The window with no display to open: one line that says so and names what needs none, the usage's
// status, no abort, and no settings file made.
TEST_F(CommandLineTest, NoDisplayIsToldInOneLineWithStatusTwo)
{
    const QString settings = home.filePath("rig.ini");
    const struct {
        QStringList arguments;
        QStringList environment;
        QString says;
    } cases[] = {
        {{}, {}, "no display was found (DISPLAY is not set)"},
        // No X server listens on display 97: the tests' own servers (xvfb-run -a) take 99 and up.
        {{}, {"DISPLAY=:97"}, "no display was found at DISPLAY=:97"},
        {{"-platform", "nosuchplatform"}, {}, "no display could be opened through the platform \"nosuchplatform\""},
        {{}, {"QT_QPA_PLATFORM=nosuchplatform"}, "no display could be opened through the platform \"nosuchplatform\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.environment + c.arguments).join(' ').toStdString());
        const Ran ran = run(c.arguments + QStringList{"--settings", settings, "--connect"}, QString(), c.environment);
        EXPECT_EQ(ran.status, 2);
        EXPECT_TRUE(ran.errors.startsWith("plindocam: " + c.says)) << ran.errors.toStdString();
        EXPECT_TRUE(ran.errors.contains("--analyse")) << ran.errors.toStdString();
        EXPECT_EQ(ran.errors.count('\n'), 1) << ran.errors.toStdString();
        EXPECT_TRUE(ran.errors.endsWith('\n'));
        EXPECT_EQ(ran.out, "");
        EXPECT_FALSE(QFile::exists(settings));
    }
}

// One entry an instance: the settings file's name tells which, and --no-autostart takes that one.
TEST_F(CommandLineTest, AutostartWritesThisCommandLineForLoginAndNoAutostartTakesItAway)
{
    const QString odd = home.filePath("rig \"one\" $HOME");
    ASSERT_TRUE(QDir().mkpath(odd + "/work"));
    const QString source = "videotestsrc pattern=ball ! video/x-raw,width=320 ! identity name=\"a b\"";
    const QStringList given{"--settings", "rig \"one\" $HOME/rig.ini", "--workdir", "rig \"one\" $HOME/work", "--source", source, "--connect"};

    const Ran wrote = run(QStringList{"--autostart"} + given, home.path());
    ASSERT_EQ(wrote.status, 0) << wrote.errors.toStdString();
    const QString entry = autostartFolder() + "/plindocam.desktop";
    EXPECT_EQ(wrote.out, "Wrote the autostart entry " + entry + "\n");
    EXPECT_EQ(validatorSays(entry), "");
    // Absolute paths, whatever folder the login starts it in; --autostart itself is not started.
    EXPECT_EQ(execWordsByGLib(entry),
        (QStringList{QFileInfo(PLINDO_EXECUTABLE).canonicalFilePath(), "--settings", odd + "/rig.ini", "--workdir",
            odd + "/work", "--source", source, "--connect"}));

    // A named instance has an entry of its own, beside the other one.
    QFile settings(odd + "/rig.ini");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[general]\nname = Left rig/2\n");
    settings.close();
    const QString named = autostartFolder() + "/plindocam-Left_rig_2.desktop";
    EXPECT_EQ(run(QStringList{"--autostart"} + given, home.path()).out, "Wrote the autostart entry " + named + "\n");
    EXPECT_EQ(validatorSays(named), "");
    EXPECT_TRUE(QFile::exists(entry));

    EXPECT_EQ(run({"--no-autostart", "--settings", odd + "/rig.ini"}).out, "Removed the autostart entry " + named + "\n");
    EXPECT_FALSE(QFile::exists(named));
    const Ran again = run({"--no-autostart", "--settings", odd + "/rig.ini"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "There was no autostart entry " + named + "\n");
    EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::Files), QStringList{"plindocam.desktop"});
}

// Every character that the entry's three layers of quoting care about reaches the started program
// as it was, through GLib's own launcher.
TEST(AutostartEntry, ExecBringsEveryWordThroughGLibsLauncher)
{
    QTemporaryDir folder;
    // No "%" in the program's own path: GLib looks for the program before it undoes "%%".
    const QString odd = folder.filePath("odd $dir \"q\" `x` \\ it's");
    ASSERT_TRUE(QDir().mkpath(odd));
    const QString program = odd + "/record args";
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/args.part\"\n"
                     "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args\"\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QStringList words{"two words", "it's", "say \"hi\"", "$HOME", "100%", "%f", "back\\slash", "`date`",
        "tab\there", "semi;colon", "", "/a 100% $dir/b.ini", "plain"};
    const QString entry = folder.filePath("entry.desktop");
    ASSERT_EQ(writeAutostartEntry(entry, autostartEntry(QStringList{program} + words, "odd \\ name")), std::nullopt);
    EXPECT_EQ(validatorSays(entry), "");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(entry).constData());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "plindocam (odd \\ name)");
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    const QString args = odd + "/args";
    WAIT_TRUE(QFile::exists(args), 10000);
    QFile file(args);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList received = QString::fromUtf8(file.readAll()).split(QChar(0));
    received.removeLast();  // after the last word's end
    EXPECT_EQ(received, words);
}

TEST(AutostartEntry, EachInstanceNameHasAFileOfItsOwn)
{
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"", "plindocam.desktop"},
        {"   ", "plindocam.desktop"},
        {"left", "plindocam-left.desktop"},
        {" Left rig ", "plindocam-Left_rig.desktop"},
        {"../up", "plindocam-.._up.desktop"},
        {"kamer\xc3\xa1-2_b.c", "plindocam-kamer\xc3\xa1-2_b.c.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFileInfo(autostartFile(QString::fromUtf8(c.name))).fileName(), QString::fromUtf8(c.file));
    }
}
