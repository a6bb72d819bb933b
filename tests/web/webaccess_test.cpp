// The web view's guards: the names it serves, the token's file and its comparison, and the picture
// it streams.

#include "image/baseimage.h"
#include "web/webaccess.h"
#include "web/webframe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The table goes straight to isServedName, so no file needs to exist: a name passes or fails by
// its spelling alone. Each family has its own shape, such as digits after "snap" and "run-" or a
// date and time after "alarm-" and "watch-". The refused names are near misses of these, path
// steps, and files of the program's own that stay private.
TEST(WebAccessTest, OnlyTheProgramsOwnPlainNamesAreServed)
{
    struct Case {
        const char* name;
        bool served;
    };
    const Case cases[] = {
        {"snap0.bmp", true},
        {"snap123.bmp", true},
        {"alarm-20270103-101500.mkv", true},
        {"watch-20270103-101500.mkv", true},
        {"run-3.csv", true},
        {"run-3.png", true},
        {"run-3-zones.csv", true},
        {"run-3-heat.png", true},
        {"events.csv", true},
        {"runs.csv", true},
        {"snap.bmp", false},
        {"snapx.bmp", false},
        {"maze24.bmp", false},
        {"plindocam.ini", false},
        {"plindocam.token", false},
        {"../plindocam.ini", false},
        {"alarm-../../x.mkv", false},
        {"alarm-.mkv", false},
        {"alarm-..mkv", false},
        {"/etc/passwd", false},
        {"run-3.csv/", false},
        {"events.csv\n", false},
        {"run--1.csv", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isServedName(c.name), c.served) << c.name;
}

// Each name used here has a servable spelling, so a refusal comes from what stands in the folder
// under that name.
TEST(WebAccessTest, AServedNameOpensOnlyAsARegularFileNeverThroughALink)
{
    QTemporaryDir outside;
    QTemporaryDir folder;
    QFile secret(outside.filePath("secret.csv"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret\n");
    secret.close();
    // The link's target is a readable regular file, so only the link itself can be the reason for
    // the -1.
    ASSERT_EQ(symlink(qPrintable(secret.fileName()), qPrintable(folder.filePath("events.csv"))), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir("runs.csv"));
    // Nobody writes to this FIFO: a plain blocking open for reading would wait for a writer and
    // hang the test instead of returning -1.
    ASSERT_EQ(mkfifo(qPrintable(folder.filePath("run-1.csv")), 0600), 0);
    QFile real(folder.filePath("run-2.csv"));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.write("frame\n");
    // QFile buffers its writes; closing puts the six bytes of "frame\n" on disk before their size
    // is checked below.
    real.close();

    struct stat st {};
    EXPECT_EQ(openServedFile(folder.path(), "events.csv", &st), -1) << "a link";
    EXPECT_EQ(openServedFile(folder.path(), "runs.csv", &st), -1) << "a folder";
    EXPECT_EQ(openServedFile(folder.path(), "run-1.csv", &st), -1) << "a FIFO";
    EXPECT_EQ(openServedFile(folder.path(), "run-9.csv", &st), -1) << "nothing";
    // On success the descriptor is the caller's to close, and st describes the opened file.
    const int fd = openServedFile(folder.path(), "run-2.csv", &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(st.st_size, 6);
    ::close(fd);
}

TEST(WebAccessTest, TheTokenIsMadeOnceReadableByTheUserOnlyAndKept)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("plindocam.token");
    const mode_t before = umask(0);  // the file's mode is the program's, not the umask's
    QString failure;
    const QString token = loadOrMakeToken(path, &failure);
    // The mask belongs to the whole process, so it is put back before any assertion can leave the
    // test early.
    umask(before);
    ASSERT_FALSE(token.isEmpty()) << qPrintable(failure);
    EXPECT_GE(token.size(), 32);
    struct stat st {};
    ASSERT_EQ(stat(qPrintable(path), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), token.toLatin1() + '\n');
    // A second call returns the stored token without its newline, while another path gets a token
    // of its own.
    EXPECT_EQ(loadOrMakeToken(path, &failure), token);
    EXPECT_NE(loadOrMakeToken(folder.filePath("other.token"), &failure), token);

    QFile empty(folder.filePath("empty.token"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // A file that exists but is empty is a failure naming that file; no new token is returned in
    // its place.
    EXPECT_TRUE(loadOrMakeToken(empty.fileName(), &failure).isEmpty());
    EXPECT_TRUE(failure.contains("empty.token"));
}

// The wrong secrets differ in the last character, or are one character short or long. Two empty
// strings do not match either, so a missing secret admits nobody.
TEST(WebAccessTest, TheSecretMatchesOnlyWhole)
{
    EXPECT_TRUE(sameSecret("abcdef0123456789", "abcdef0123456789"));
    EXPECT_FALSE(sameSecret("abcdef0123456788", "abcdef0123456789"));
    EXPECT_FALSE(sameSecret("abcdef012345678", "abcdef0123456789"));
    EXPECT_FALSE(sameSecret("abcdef01234567890", "abcdef0123456789"));
    EXPECT_FALSE(sameSecret("", "abcdef0123456789"));
    EXPECT_FALSE(sameSecret("", ""));
}

TEST(WebFrameTest, TheJpegIsThePictureAtOneToOneWithItsOverlays)
{
    tbw32image image;
    image.SetWidth(64);
    image.SetHeight(48);
    image.Reallocate();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = pixellayout::pixelAddress(image, x, y);
            p[pixellayout::kBlue] = 200;  // blue above, red below: the rows keep their order
            p[pixellayout::kGreen] = 0;
            p[pixellayout::kRed] = y < 24 ? 0 : 200;
        }
    TOverlaydata overlay;
    overlay.SetWidth(64);
    overlay.SetHeight(48);
    TOverlayLayerData& layer = overlay.Layers[2];
    // Corners are fractions of the picture: x 0.5 to 1 of 64 is columns 32 to 64, y 0 to 0.25 of
    // 48 is rows 0 to 12. Pixel (50, 5) lies inside, (10, 10) outside.
    layer.QuadVertices.push_back({{{0.5f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.25f}, {0.5f, 0.25f}}});
    layer.QuadColors.push_back({{{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}}});
    layer.QuadCount = 1;

    WebFrame frame;
    copyWebFrame(image, overlay, frame);
    const QImage jpeg = QImage::fromData(webFrameJpeg(frame, 90), "JPEG");
    ASSERT_FALSE(jpeg.isNull());
    EXPECT_EQ(jpeg.size(), QSize(64, 48));
    // JPEG is lossy, so each channel may be off by up to 39.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
    };
    EXPECT_TRUE(near(jpeg.pixelColor(10, 10), QColor(0, 0, 200)));
    EXPECT_TRUE(near(jpeg.pixelColor(10, 40), QColor(200, 0, 200)));
    EXPECT_TRUE(near(jpeg.pixelColor(50, 5), QColor(0, 255, 0))) << "the quad over the top right";
}
