// The settings file as the user sees it: written by hand in an editor, read at start, written back at
// exit with only the program's own values changed.
#include "settings/inifile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/settingsfiletest.h"

#include <linux/capability.h>
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include <unistd.h>

#include <optional>

namespace {

// Each test puts a settings file on disk, lets TIniFile read it, and compares the file or the
// reported problem with what is expected. A constructed TIniFile has read its file; later writes
// stay pending in the object, where reads already see them, until a flush applies them to the file
// as it then is. Flush does this in one call, while PrepareFlush, WritePlan and FlushDone split it
// so that the disk work can run elsewhere. A flush returns no value on success and otherwise a
// message for the user, and the values it could not write stay pending for the next one.
class IniFileTest : public SettingsFileTest { };

// Root reads and writes files whatever their modes: this process gives up the two capabilities that
// let it, so that it meets a file's mode as any user does. Also from its permitted set, since a
// check of access on behalf of root takes them back from there. True when the modes now hold.
bool meetFileModes()
{
    // Without root the modes already hold, so there is nothing to give up.
    if (geteuid() != 0)
        return true;
    // Version 3 of this interface describes the capabilities in two structs of 32 bits each, so
    // the array must have two entries. The 0 names the calling thread itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // The number of a capability picks the struct by its quotient and the bit by its
        // remainder: CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both fall in data[0],
        // with the masks 2 and 4.
        const uint32_t bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    // What leaves the permitted set cannot be taken back, so tests that run later in the same
    // process go without these capabilities too. On failure errno still holds the cause, which the
    // callers print.
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TEST_F(IniFileTest, OnlyTheProgramsValuesChange)
{
    // The file mixes what the program owns with what it must leave alone: comments, a section and
    // a key it does not write, blanks around an equals sign and a line that is no key at all.
    write("; plindocam settings, tuned for the second maze\n"
          "# drempel below 90 lets the shadows through\n"
          "\n"
          "[notes]\n"
          "camera=left of the window, lamp off\n"
          "\n"
          "[settings]\n"
          "drempel = 120\n"
          "colour=green\n"
          "maze=1\n"
          "a stray line of text\n"
          "drempel2=0x10\n"
          "\n"
          "; the state is the program's own\n"
          "[state]\n"
          "shotcount=12\n"
          "[zzz]\n"
          "last=1\n");
    TIniFile ini(path);
    EXPECT_FALSE(ini.ReadProblem());
    EXPECT_EQ(ini.ReadInteger("settings", "drempel", -1), 120);
    // The hexadecimal 0x10 reads as 16.
    EXPECT_EQ(ini.ReadInteger("settings", "drempel2", -1), 16);
    EXPECT_TRUE(ini.ReadBool("settings", "maze", false));
    EXPECT_EQ(ini.ReadInteger("state", "shotcount", -1), 12);
    EXPECT_EQ(ini.ReadString("notes", "camera", ""), "left of the window, lamp off");

    ini.WriteInteger("settings", "drempel", 130);
    // The number is the one already read, but its text differs from the file's, so the line
    // changes from 0x10 to 16. The value of maze below is already spelled 1 and its line stays as
    // it is.
    ini.WriteInteger("settings", "drempel2", 16);
    ini.WriteBool("settings", "maze", true);
    // The file has no such key. It is added after drempel2, the last key of its section, and so
    // before the blank line and the comment that lead to the next section.
    ini.WriteBool("settings", "collision", false);
    ini.WriteInteger("state", "shotcount", 13);
    ASSERT_EQ(ini.Flush(), std::nullopt);
    EXPECT_EQ(contents().toStdString(),
        "; plindocam settings, tuned for the second maze\n"
        "# drempel below 90 lets the shadows through\n"
        "\n"
        "[notes]\n"
        "camera=left of the window, lamp off\n"
        "\n"
        "[settings]\n"
        "drempel = 130\n"
        "colour=green\n"
        "maze=1\n"
        "a stray line of text\n"
        "drempel2=16\n"
        "collision=0\n"
        "\n"
        "; the state is the program's own\n"
        "[state]\n"
        "shotcount=13\n"
        "[zzz]\n"
        "last=1\n");
}

// Each file gets drempel=7 written to section settings.
TEST_F(IniFileTest, AWriteChangesTheValueOrAddsOneLine)
{
    // Every row holds the whole file before and after, so a lost blank, line ending or byte shows
    // up. In the read column "none" means that the key was not found, while an empty text means a
    // key with an empty value. A file without a final line ending keeps that form: the break goes
    // in front of the added line and none follows it.
    const struct {
        const char* what;
        QByteArray before;
        const char* read;  // drempel as read before the write
        QByteArray after;
    } cases[] = {
        {"names in any case", "[Settings]\nDREMPEL=12\n", "12", "[Settings]\nDREMPEL=7\n"},
        {"the user's spacing", "[settings]\n  drempel =  12\t\n", "12", "[settings]\n  drempel =  7\t\n"},
        {"an empty value", "[settings]\ndrempel=\n", "", "[settings]\ndrempel=7\n"},
        {"a header with blanks and a comment", "[ settings ] ; thresholds\ndrempel=1\n", "1",
            "[ settings ] ; thresholds\ndrempel=7\n"},
        {"the first of two", "[settings]\ndrempel=1\ndrempel=2\n", "1", "[settings]\ndrempel=7\ndrempel=2\n"},
        {"a section that appears again", "[settings]\nmaze=1\n[state]\nshotcount=3\n[SETTINGS]\ndrempel=4\n", "4",
            "[settings]\nmaze=1\n[state]\nshotcount=3\n[SETTINGS]\ndrempel=7\n"},
        {"a new key after the last key of the section's first occurrence",
            "[settings]\nmaze=1\n\n; end of settings\n[state]\nshotcount=3\n[settings]\nstart=1\n", "none",
            "[settings]\nmaze=1\ndrempel=7\n\n; end of settings\n[state]\nshotcount=3\n[settings]\nstart=1\n"},
        {"a new key in a section without keys", "[settings]\n; nothing yet\n[state]\n", "none",
            "[settings]\ndrempel=7\n; nothing yet\n[state]\n"},
        {"a commented-out key is no key", "[settings]\n;drempel=1\n", "none", "[settings]\ndrempel=7\n;drempel=1\n"},
        {"a key before any section is in none", "drempel=1\n[settings]\n", "none",
            "drempel=1\n[settings]\ndrempel=7\n"},
        {"a new section at the end", "[state]\nshotcount=3\n", "none",
            "[state]\nshotcount=3\n\n[settings]\ndrempel=7\n"},
        {"a new section after a blank last line", "[state]\n\n", "none", "[state]\n\n[settings]\ndrempel=7\n"},
        {"an empty file", "", "none", "[settings]\ndrempel=7\n"},
        {"no final line ending", "[settings]\nmaze=1", "none", "[settings]\nmaze=1\ndrempel=7"},
        {"CRLF", "[settings]\r\nmaze=1\r\n", "none", "[settings]\r\nmaze=1\r\ndrempel=7\r\n"},
        {"CRLF, a new section", "[state]\r\nshotcount=3\r\n", "none",
            "[state]\r\nshotcount=3\r\n\r\n[settings]\r\ndrempel=7\r\n"},
        {"a byte-order mark", "\xEF\xBB\xBF[settings]\ndrempel=1\n", "1", "\xEF\xBB\xBF[settings]\ndrempel=7\n"},
        {"a byte-order mark alone", "\xEF\xBB\xBF", "none", "\xEF\xBB\xBF[settings]\ndrempel=7\n"},
        {"Latin-1 and broken UTF-8 in comments", "; caf\xE9 \xC3(\n[settings]\ndrempel=1\n\xFF\xFE\n", "1",
            "; caf\xE9 \xC3(\n[settings]\ndrempel=7\n\xFF\xFE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.before);
        TIniFile ini(path);
        // Bytes that are not valid UTF-8 do not make a file unreadable either.
        EXPECT_EQ(ini.ReadProblem(), std::nullopt);
        // The default "none" comes back just when the key is missing, which tells that case from
        // an empty value.
        EXPECT_EQ(ini.ReadString("settings", "drempel", "none"), c.read);
        ini.WriteInteger("settings", "drempel", 7);
        // The pending value is read back before anything is on the disk.
        EXPECT_EQ(ini.ReadInteger("settings", "drempel", -1), 7);
        ASSERT_EQ(ini.Flush(), std::nullopt);
        EXPECT_EQ(contents().toStdString(), c.after.toStdString());
        // A new object reads the file afresh, so this value comes from the disk and not from the
        // writes held in ini.
        EXPECT_EQ(TIniFile(path).ReadInteger("settings", "drempel", -1), 7);
    }
}

TEST_F(IniFileTest, AHandWrittenPipelineIsTakenAsWritten)
{
    // The value holds the characters that mean something elsewhere in the file: quotes, a
    // semicolon, a hash sign, further equals signs and a letter outside ASCII. None of them may
    // end the value or be taken out of it.
    const QString source = QString::fromUtf8(
        "filesrc location=\"/home/u/my run;2/#maze run, Vidéo.avi\" ! decodebin ! video/x-raw,width=640");
    const QByteArray before = "[capture]\nsource =  " + source.toUtf8() + "\n[settings]\ndrempel=1\n";
    write(before);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("capture", "source", ""), source);
    ini.WriteString("capture", "source", source);
    ini.WriteInteger("settings", "drempel", 2);
    ASSERT_EQ(ini.Flush(), std::nullopt);
    // Only the other key's line differs; the two blanks before the pipeline are still there.
    EXPECT_EQ(contents(), QByteArray(before).replace("drempel=1", "drempel=2"));

    // Written by the program into a new file, it is one plain line.
    QFile::remove(path);
    // The file is gone, so the object starts without values and the flush has to make the file,
    // its section and its key.
    TIniFile fresh(path);
    fresh.WriteString("capture", "source", source);
    ASSERT_EQ(fresh.Flush(), std::nullopt);
    EXPECT_EQ(contents(), "[capture]\nsource=" + source.toUtf8() + "\n");
    EXPECT_EQ(TIniFile(path).ReadString("capture", "source", ""), source);
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddLines)
{
    write("[settings]\ndrempel=1\n[state]\nshotcount=3\n");
    TIniFile ini(path);
    // Taken literally, this text would end the line, open a second state section and set another
    // shotcount.
    ini.WriteString("settings", "drempel", "2\n[state]\r\nshotcount=99");
    ASSERT_EQ(ini.Flush(), std::nullopt);
    // Each line break character becomes one blank, so the CR and LF pair leaves two blanks before
    // shotcount.
    EXPECT_EQ(contents(), "[settings]\ndrempel=2 [state]  shotcount=99\n[state]\nshotcount=3\n");
    EXPECT_EQ(TIniFile(path).ReadInteger("state", "shotcount", -1), 3);
}

TEST_F(IniFileTest, WritingTheValuesAlreadyThereLeavesTheFileAlone)
{
    // A byte-order mark, a byte that is not UTF-8, CRLF endings, a leading zero and a missing last
    // line ending would each be easy to lose if the file were written anew.
    const QByteArray before = "\xEF\xBB\xBF; caf\xE9\r\n[Settings]\r\ndrempel = 0120\r\nmaze=1";
    write(before);
    // With the file dated far back, a rewrite shows in its modification time even if it puts down
    // the very same bytes.
    const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    {
        QFile file(path);
        // Append mode opens the file for writing without emptying it.
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    TIniFile ini(path);
    // The text is passed as it stands in the file; as an integer the value would be spelled 120,
    // which is another text.
    ini.WriteString("settings", "drempel", "0120");
    ini.WriteBool("settings", "maze", true);
    ASSERT_EQ(ini.Flush(), std::nullopt);
    ASSERT_EQ(ini.Flush(), std::nullopt);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), longAgo.toSecsSinceEpoch());

    // Nothing written, nothing created.
    const QString missing = folder.filePath("missing.ini");
    EXPECT_EQ(TIniFile(missing).Flush(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The program's writes land on the file as it is at exit, so the capture source that Configure
// stored meanwhile, through an object of its own, stays.
TEST_F(IniFileTest, WritesApplyToTheFileAsItIsAtFlush)
{
    write("[settings]\ndrempel=1\n");
    // This object reads the file before the capture section exists, and its flush must not bring
    // that older state back.
    TIniFile atStart(path);
    {
        TIniFile configure(path);
        configure.WriteString("capture", "source", "demo");
        ASSERT_EQ(configure.Flush(), std::nullopt);
    }
    atStart.WriteInteger("settings", "drempel", 2);
    ASSERT_EQ(atStart.Flush(), std::nullopt);
    EXPECT_EQ(contents(), "[settings]\ndrempel=2\n\n[capture]\nsource=demo\n");
}

// A flush handed to another thread: the writes made while it is on the disk are neither lost nor
// taken for written, and the next flush puts them there; a second plan in flight marks only its own.
TEST_F(IniFileTest, WritesMadeWhileAFlushIsOnTheDiskWaitForTheNext)
{
    write("[settings]\ndrempel=1\n");
    TIniFile file(path);
    file.WriteInteger("settings", "drempel", 2);
    // The plan covers the writes made so far, here drempel alone. Nothing is on the disk yet.
    const std::optional<TIniFile::FlushPlan> first = file.PrepareFlush();
    ASSERT_TRUE(first);
    file.WriteInteger("state", "shotcount", 7);
    const std::optional<TIniFile::FlushPlan> second = file.PrepareFlush();
    ASSERT_TRUE(second);
    file.WriteInteger("settings", "drempel2", 3);

    // WritePlan works from the plan and not from the object, so the object can take further writes
    // meanwhile; FlushDone then tells it how the plan ended.
    TIniFile::Flushed flushed = TIniFile::WritePlan(*first);
    ASSERT_EQ(flushed.failure, std::nullopt);
    EXPECT_EQ(contents(), "[settings]\ndrempel=2\n");
    file.FlushDone(*first, std::move(flushed));
    // The file lacks shotcount at this point, so the 7 can only come from the writes still
    // pending. Had the first plan marked them all as written, this value would be lost.
    EXPECT_EQ(file.ReadInteger("state", "shotcount", -1), 7);  // still ours to write

    file.FlushDone(*second, TIniFile::WritePlan(*second));
    EXPECT_EQ(contents(), "[settings]\ndrempel=2\n\n[state]\nshotcount=7\n");
    // The value of drempel2 was set after both plans were made, so neither carried it and it takes
    // this third flush.
    ASSERT_EQ(file.Flush(), std::nullopt);
    EXPECT_EQ(contents(), "[settings]\ndrempel=2\ndrempel2=3\n\n[state]\nshotcount=7\n");
    // With nothing left to write there is no plan.
    EXPECT_FALSE(file.PrepareFlush());
}

TEST_F(IniFileTest, AFolderAtThePathIsUnreadable)
{
    // The folder takes the very name of the settings file, which differs from a missing file: that
    // one is no problem to report.
    ASSERT_TRUE(QDir().mkdir(path));
    TIniFile ini(path);
    EXPECT_EQ(
        ini.ReadProblem(), QString("The settings file \"%1\" could not be read; the defaults are used").arg(path));
    EXPECT_EQ(ini.ReadInteger("settings", "drempel", 5), 5);
    EXPECT_FALSE(QFileInfo::exists(path + ".unreadable"));  // nothing could be read to keep
    ini.WriteInteger("settings", "drempel", 7);
    const std::optional<QString> failure = ini.Flush();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure, QString("Cannot write the settings file \"%1\": there is a folder of that name").arg(path));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(IniFileTest, AFileWithoutReadPermissionIsUnreadable)
{
    ASSERT_TRUE(meetFileModes()) << "root cannot give up reading any file: " << std::strerror(errno);
    write("[settings]\ndrempel=9\n");
    // The owner may write the file but not read it, so the 9 in it must not turn up and the
    // caller's default is used.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    TIniFile ini(path);
    EXPECT_EQ(
        ini.ReadProblem(), QString("The settings file \"%1\" could not be read; the defaults are used").arg(path));
    EXPECT_EQ(ini.ReadInteger("settings", "drempel", 5), 5);
}

TEST_F(IniFileTest, AFailedFlushIsReportedAndTriedAgain)
{
    // A file stands where the settings' folder should be.
    const QString blocked = folder.filePath("blocker/plindocam.ini");
    {
        QFile blocker(folder.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    TIniFile ini(blocked);
    // The path leads through a plain file, which counts as having no settings file yet and not as
    // one that cannot be read.
    EXPECT_EQ(ini.ReadProblem(), std::nullopt);
    ini.WriteInteger("settings", "drempel", 7);
    // The cause as the system names it, not a guess.
    EXPECT_EQ(ini.Flush(),
        QString("Cannot write the settings file \"%1\": no file can be made in the folder \"%2\": Not a directory")
            .arg(blocked, folder.filePath("blocker")));

    // The obstacle makes way for a real folder. The object is the same and gets no new write, so
    // the 7 that reaches the file is the one kept from the failed flush.
    ASSERT_TRUE(QFile::remove(folder.filePath("blocker")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("blocker"));
    EXPECT_EQ(ini.Flush(), std::nullopt);
    EXPECT_EQ(TIniFile(blocked).ReadInteger("settings", "drempel", -1), 7);
}

// A disk that fills up part-way: the old file stays whole, and the cause is the system's.
TEST_F(IniFileTest, AFullDiskKeepsTheOldFileAndNamesTheCause)
{
    write("[settings]\ndrempel=1\n");
    TIniFile ini(path);
    // The value alone takes 4096 bytes, four times the limit of 1024 set below, so the write must
    // fail part-way.
    ini.WriteString("settings", "drempel", QString(4096, '7'));
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails as on a full disk
    // Only the soft limit goes down. The hard limit stays, since a process without privileges
    // could not raise it again afterwards.
    rlimit small = {1024, normal.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<QString> failure = ini.Flush();
    // The limit holds for the whole process, so it is lifted before the checks, whatever the flush
    // returned.
    setrlimit(RLIMIT_FSIZE, &normal);
    EXPECT_EQ(failure, QString("Cannot write the settings file \"%1\": File too large").arg(path));
    EXPECT_EQ(contents(), "[settings]\ndrempel=1\n");
    // Hidden files are listed too, so a partly written temporary file would be found here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"plindocam.ini"});
    EXPECT_EQ(ini.Flush(), std::nullopt);  // tried again once there is room
}

TEST_F(IniFileTest, AReadOnlyFileIsReportedAndTriedAgain)
{
    // Root could write the file in spite of its mode, and the flush would then have nothing to
    // report.
    ASSERT_TRUE(meetFileModes()) << "root cannot give up writing any file: " << std::strerror(errno);
    write("[settings]\ndrempel=1\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    TIniFile ini(path);
    ini.WriteInteger("settings", "drempel", 7);
    EXPECT_EQ(ini.Flush(), QString("Cannot write the settings file \"%1\": the file is read-only").arg(path));
    // Once the mode allows writing, the pending 7 goes out without being set again.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(ini.Flush(), std::nullopt);
    EXPECT_EQ(contents(), "[settings]\ndrempel=7\n");
}

// A value may be written in decimal or in hexadecimal with either prefix; anything else is no integer.
TEST_F(IniFileTest, IniIntegerForms)
{
    // An empty value means that the text is no integer. Blanks around the number are allowed, but
    // trailing letters, a fraction or a prefix without digits are not. Eight hexadecimal digits
    // are taken as the 32 bits of a signed number, so $FFFFFFFF gives -1, while the decimal
    // 99999999999 does not fit and is refused.
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {{"42", 42}, {"-7", -7}, {" 12 ", 12}, {"0x1F", 31}, {"0X1f", 31}, {"$FF", 255}, {"$FFFFFFFF", -1},
        {"1.5", {}}, {"", {}}, {"12abc", {}}, {"0x", {}}, {"99999999999", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}
