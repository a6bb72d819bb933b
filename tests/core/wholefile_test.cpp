// A file replaced whole: a full disk keeps the old one and says why, a link of that name is replaced
// itself, and the permissions are the old file's or those of any new file of the user's.

#include "core/wholefile.h"

#include "core/filemode.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/fulldisk.h"

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(WholeFile, AFullDiskKeepsTheOldFileAndSaysWhy)
{
    FullDisk disk;
    QString why;
    if (!disk.mount(why))
        GTEST_SKIP() << why.toStdString();
    const QString path = disk.filePath("summary.csv");
    writeFile(path, QByteArray(505, 'a'));
    ASSERT_TRUE(disk.fill());
    // Smaller than a buffer and larger than one: neither may reach the place.
    for (const qsizetype size : {qsizetype(200), qsizetype(1) << 20}) {
        EXPECT_EQ(replaceFileWhole(path, QByteArray(size, 'b')), QString("No space left on device")) << size;
        EXPECT_EQ(readAll(path), QByteArray(505, 'a'));
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "summary.csv"}));
    }
}

TEST(WholeFile, ALinkIsReplacedItselfAndPermissionsFollowTheOldFileOrTheUsersMode)
{
    QTemporaryDir dir, outside;
    const QDir d(dir.path());
    const QString target = QDir(outside.path()).filePath("kept.csv");
    writeFile(target, "not ours");
    ASSERT_TRUE(QFile::link(target, d.filePath("linked.csv")));
    writeFile(d.filePath("private.csv"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(d.filePath("private.csv")).constData(), 0600), 0);
    // The umask of the moment does not count (a library may change it for a moment): the one the
    // program started with does.
    const mode_t umask = ::umask(077);
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {
        {"linked.csv", newFileMode()},  // a file of its own now, as any new one
        {"private.csv", 0600},          // the old file's
        {"new.csv", newFileMode()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceFileWhole(d.filePath(c.name), "new"), std::nullopt);
        EXPECT_EQ(readAll(d.filePath(c.name)), "new");
        EXPECT_FALSE(QFileInfo(d.filePath(c.name)).isSymLink());
        EXPECT_EQ(modeOf(d.filePath(c.name)), c.mode);
    }
    ::umask(umask);
    EXPECT_EQ(readAll(target), "not ours");
    EXPECT_EQ(d.entryList(QDir::Files | QDir::Hidden), (QStringList{"linked.csv", "new.csv", "private.csv"}));
    // A folder of that name stays, and so does what is in it.
    ASSERT_TRUE(d.mkdir("folder.csv"));
    EXPECT_NE(replaceFileWhole(d.filePath("folder.csv"), "x"), std::nullopt);
    EXPECT_TRUE(QFileInfo(d.filePath("folder.csv")).isDir());
}

}  // namespace
