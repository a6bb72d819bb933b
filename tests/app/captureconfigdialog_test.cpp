// Configure's video file and recent list: a file's name never changes what its description does, a
// chosen file plays in the dialog, and an entry of the recent list can be taken off it and out of
// the settings.
#include "app/captureconfigdialog.h"

#include "settings/settingsmodel.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include "support/settingsfiletest.h"

namespace {

// Real input on the test's own X server, as the user gives it.
void xdotool(const QStringList& arguments)
{
    // The program runs as a separate process, so its events reach this one through the X server
    // and wait there until the test's event loop runs.
    QProcess tool;
    tool.start("xdotool", arguments);
    ASSERT_TRUE(tool.waitForFinished(10000)) << arguments.join(" ").toStdString();
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// What a description builds: its elements' factory names, and the filesrc's location.
struct Built {
    // One name for each element, duplicates kept, sorted so that a comparison does not depend on
    // the order of iteration.
    QStringList factories;
    QString location;
};

// Parses the description without starting it, then lists the pipeline's direct children; whatever
// an element such as decodebin holds inside is not counted.
Built build(const QString& description)
{
    Built built;
    g_autoptr(GError) error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // The parser can return a pipeline and an error together, so the two are checked separately.
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (!pipeline)
        return built;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        // The factory's name is the element's kind, "filesrc", where the element's own name would
        // carry a number, as in "filesrc0".
        const QString factory = QString::fromUtf8(GST_OBJECT_NAME(gst_element_get_factory(element)));
        built.factories << factory;
        if (factory == "filesrc") {
            g_autofree gchar* location = nullptr;
            g_object_get(element, "location", &location, nullptr);
            built.location = QFile::decodeName(location);
        }
        // The value holds a reference to the element; resetting drops it and leaves the value
        // ready for the next step.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(pipeline);
    built.factories.sort();
    return built;
}

TEST(VideoFileSourceTest, NoNameChangesWhatTheDescriptionDoes)
{
    // Each name holds something that quoting can trip over: the second closes a double quote and
    // would add a fakesink, and the fourth ends in a backslash that could escape the closing
    // quote.
    const QString names[] = {
        "/videos/maze run 1.mkv",
        "/videos/a\" ! fakesink name=\"x.mkv",
        "/videos/back\\slash\\\".mkv",
        "/videos/ends in a backslash\\",
        "/videos/it's ! tee, $HOME %1 {}.mp4",
        "/videos/new\nline.mkv",
        "/videos/doolhof-ë-迷路.mkv",
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Built built = build(videoFileSource(name));
        // An element smuggled in by a name would make this list longer; a character lost or
        // altered in quoting shows in the location below.
        EXPECT_EQ(built.factories, QStringList({"decodebin", "filesrc"}));
        EXPECT_EQ(built.location, name);
    }
}

class ConfigureTest : public SettingsFileTest {};

// A file chosen in the file dialog becomes the free-text choice, and the dialog's Test plays it
// through the capture.
TEST_F(ConfigureTest, AChosenVideoFilePlaysInTheDialog)
{
    // The apostrophe, spaces and exclamation mark take the quoting through a real playback as well
    // as a parse.
    const QString file = folder.filePath("maze's run ! 2.mkv");
    {
        g_autoptr(GError) error = nullptr;
        // Five buffers make the stream end by itself, which is what brings the end-of-stream
        // message awaited below.
        GstElement* make = gst_parse_launch("videotestsrc num-buffers=5 ! video/x-raw,width=640,height=480 ! "
                                            "jpegenc ! matroskamux ! filesink name=out",
            &error);
        ASSERT_NE(make, nullptr) << (error ? error->message : "");
        GstElement* out = gst_bin_get_by_name(GST_BIN(make), "out");
        // Set as a property, the name never passes through the parser and needs no quoting here.
        g_object_set(out, "location", QFile::encodeName(file).constData(), nullptr);
        gst_object_unref(out);
        gst_element_set_state(make, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(make);
        // Waiting for the end of the stream lets the muxer finish the file before the dialog reads
        // it; an error ends the wait early, and ten seconds without either gives null.
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
        gst_message_unref(end);
        gst_object_unref(bus);
        // An element must be back in the NULL state before its last reference goes.
        gst_element_set_state(make, GST_STATE_NULL);
        gst_object_unref(make);
    }

    CaptureConfigDialog dialog({}, "demo");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The file dialog is answered as the user does: its name typed, then Return.
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Typed keys go to the window with the focus, so the timer keeps polling until the file
        // dialog is the active one.
        if (!chooser || !chooser->isActiveWindow())
            return;
        // Stopped first, so that the name is typed only once.
        answer.stop();
        xdotool({"type", "--delay", "5", file});
        xdotool({"key", "Return"});
    });
    answer.start();
    auto* open = dialog.findChild<QPushButton*>("openfile");
    ASSERT_NE(open, nullptr);
    const QPoint centre = open->mapToGlobal(open->rect().center());
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    // The click is still waiting at the X server; this wait runs the event loop that handles it,
    // opens the file dialog and lets the timer answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.selectedSource() == videoFileSource(file); }, 10000))
        << dialog.selectedSource().toStdString();
    EXPECT_EQ(dialog.findChild<QLineEdit*>("description")->text(), videoFileSource(file));
    // The spy has to be connected before the test starts, or it could miss the signal.
    QSignalSpy worked(&dialog, &CaptureConfigDialog::sourceWorked);
    dialog.testSelected();
    EXPECT_TRUE(worked.wait(10000)) << dialog.findChild<QLabel*>("verdict")->text().toStdString();
    EXPECT_FALSE(dialog.findChild<QLabel*>("preview")->pixmap().isNull());
}

// Delete, or the list's menu, takes a recent entry off the list and out of the settings; the other
// rows are not recent entries and stay.
TEST_F(ConfigureTest, ARecentEntryCanBeRemoved)
{
    write("");
    SettingsModel settings;
    ASSERT_TRUE(settings.open(path).isEmpty());
    settings.setRecentSources({"videotestsrc pattern=ball", "videotestsrc pattern=snow"});
    ASSERT_EQ(settings.recentSources(), QStringList({"videotestsrc pattern=ball", "videotestsrc pattern=snow"}));

    QStringList rowsLeft;
    // chooseCaptureSource below blocks until its dialog closes, so these steps are queued
    // beforehand and run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CaptureConfigDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* list = dialog->findChild<QListWidget*>("sources");
        // Rows are looked up by text each time, because a removal shifts those after it; -1 means
        // no such row.
        const auto rowOf = [list](const QString& start) {
            for (int row = 0; row < list->count(); ++row)
                if (list->item(row)->text().startsWith(start))
                    return row;
            return -1;
        };
        // Not a recent entry: Delete does nothing.
        list->setCurrentRow(rowOf("Demo scene"));
        list->setFocus();
        // keyClick delivers the key before it returns, so the row can be checked at once, unlike
        // the key sent through xdotool below.
        QTest::keyClick(list, Qt::Key_Delete);
        EXPECT_NE(rowOf("Demo scene"), -1);

        list->setCurrentRow(rowOf("Recent: videotestsrc pattern=ball"));
        xdotool({"key", "Delete"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf("Recent: videotestsrc pattern=ball") == -1; }, 5000));

        list->setCurrentRow(rowOf("Recent: videotestsrc pattern=snow"));
        auto* remove = list->findChild<QAction*>("removerecent");
        ASSERT_NE(remove, nullptr);
        EXPECT_TRUE(list->actions().contains(remove)) << "in the list's menu";
        remove->trigger();
        // The rows are copied while the dialog is still open, for the checks after it has closed.
        for (int row = 0; row < list->count(); ++row)
            rowsLeft << list->item(row)->text();
        dialog->reject();
    });
    EXPECT_EQ(chooseCaptureSource(nullptr, "demo", &settings), std::nullopt);
    // The dialog was rejected, yet both entries are gone: a removal does not depend on accepting
    // the dialog.
    EXPECT_TRUE(settings.recentSources().isEmpty()) << settings.recentSources().join("; ").toStdString();
    EXPECT_FALSE(rowsLeft.filter("Recent:").size()) << rowsLeft.join("; ").toStdString();
    EXPECT_EQ(rowsLeft.filter("Other:").size(), 1);
}

}  // namespace
