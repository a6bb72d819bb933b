// The Help box: it lists the keys and the files the program writes, and when nothing can open the
// working folder it says so, with the folder's path to copy.
#include "app/helpdialog.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Found before the test empties PATH.
const QString kXdotool = QStandardPaths::findExecutable("xdotool");

// Real input on the test's own X server, as the user gives it.
void xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(kXdotool, arguments);
    ASSERT_TRUE(tool.waitForFinished(10000)) << arguments.join(" ").toStdString();
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

TEST(HelpDialogTest, ListsTheKeysItIsGivenAndTheFilesWritten)
{
    const HelpDialog help(
        "/home/watch/plindocam.ini", "/home/watch/work", {{"Ctrl+Q", "quit"}, {"F11", "full screen"}});
    for (const char* part : {"\nKeys:\n  Ctrl+Q  quit\n  F11  full screen", "snap0.bmp", "alarm-YYYYMMDD-HHMMSS.mkv",
             "watch-YYYYMMDD-HHMMSS.mkv", "run-N.csv", "runs.csv", "events.csv"})
        EXPECT_TRUE(help.text().contains(part)) << part;
    EXPECT_FALSE(HelpDialog("/home/watch/plindocam.ini", "/home/watch/work", {}).text().contains("Keys:"));
}

TEST(HelpDialogTest, AFolderNothingCanOpenIsToldInTheBoxWithItsPath)
{
    // No file manager and no launcher to be found, as on a bare desktop.
    QTemporaryDir emptyBin;
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    QTemporaryDir work;
    HelpDialog help("/home/watch/plindocam.ini", work.path(), {});
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    auto* notice = help.findChild<QLabel*>("notice");
    auto* open = help.findChild<QPushButton*>("openFolder");
    ASSERT_TRUE(notice && open);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(help.openFolderNotice(), QString());

    const QPoint centre = open->mapToGlobal(open->rect().center());
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
    EXPECT_TRUE(help.openFolderNotice().startsWith("No file manager could open the working folder"))
        << help.openFolderNotice().toStdString();
    EXPECT_TRUE(help.openFolderNotice().endsWith("\n" + work.path())) << help.openFolderNotice().toStdString();
    EXPECT_TRUE(notice->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The path can be taken as it is: selecting the notice's last line gives exactly the folder.
    notice->setSelection(int(notice->text().size() - work.path().size()), int(work.path().size()));
    EXPECT_EQ(notice->selectedText(), work.path());
}

}  // namespace
