// The Alarm and recording page over a settings file: each control and its setting move together both
// ways, from the values the file holds on; the numbers reach exactly as far as the settings do; typed
// text and numbers count once they are finished; Close closes; and the page never writes the file.
#include "app/recordingdialog.h"

#include "settings/settingsmodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVariant>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/settingsfiletest.h"

#include <climits>
#include <memory>
#include <ostream>

// Failures show the text, not its code units.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << value.toString().toStdString();
}

namespace {

// Every setting of the page away from its default, so that a control left at its own default is seen.
constexpr char kStored[] = "[alarm]\nframes=4\ngap=9\nsound=1\nsoundfile=/sounds/bell.wav\nsoundsink=alsasink\n"
                           "[record]\nclips=1\nbefore=7\nafter=20\nwatch=1\nsegment=30\nkeepdays=14\nkeepfree=2000\n"
                           "[mqtt]\nhost=broker.lab\nport=8883\ntopic=lab/rig\nusername=rig\npasswordfile=/etc/rig.pw\n"
                           "tls=1\ncafile=/etc/lab-ca.pem\nqos=2\ncommands=1\n"
                           "[notify]\nevents=all\ncommand=/usr/local/bin/mail-me --alarm\ntimeout=45\n"
                           "webhook=https://lab.example/hook\ndesktop=1\n";

// Replaces what the box or field holds by text, as typed; Return finishes it when asked.
void type(QWidget* target, const QString& text, bool finish)
{
    if (auto* box = qobject_cast<QAbstractSpinBox*>(target))
        box->selectAll();
    else if (auto* field = qobject_cast<QLineEdit*>(target))
        field->selectAll();
    QTest::keyClick(target, Qt::Key_Delete);
    QTest::keyClicks(target, text);
    if (finish)
        QTest::keyClick(target, Qt::Key_Return);
}

class RecordingDialogTest : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        write(kStored);
        const QStringList problems = model.open(path);
        ASSERT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        dialog = std::make_unique<RecordingDialog>(model, nullptr);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    template <typename Control>
    Control* control(const char* name) const
    {
        auto* found = dialog->findChild<Control*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    SettingsModel model;
    std::unique_ptr<RecordingDialog> dialog;
};

// What a control shows, in the setting's own type.
QVariant shown(QWidget* control)
{
    if (auto* box = qobject_cast<QSpinBox*>(control))
        return box->value();
    if (auto* check = qobject_cast<QCheckBox*>(control))
        return check->isChecked();
    if (auto* field = qobject_cast<QLineEdit*>(control))
        return field->text();
    if (auto* choice = qobject_cast<QComboBox*>(control))
        return choice->currentData();
    return {};
}

// The user's change of a control: a box's step, a click, a finished line of text.
void change(QWidget* control, const QVariant& value)
{
    if (auto* box = qobject_cast<QSpinBox*>(control)) {
        box->setValue(value.toInt());
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
        if (check->isChecked() != value.toBool())
            check->click();
    } else if (qobject_cast<QLineEdit*>(control)) {
        type(control, value.toString(), true);
    } else if (auto* choice = qobject_cast<QComboBox*>(control)) {
        // The arrow keys, as a user steps through the choices.
        const int wanted = choice->findData(value);
        choice->setFocus();
        while (choice->currentIndex() != wanted)
            QTest::keyClick(choice, choice->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    }
}

struct Binding {
    const char* control;
    const char* property;
    QVariant stored;     // as kStored has it
    QVariant byControl;  // set on the control, read on the model
    QVariant byModel;    // set on the model, read on the control
};

const Binding kBindings[] = {
    {"frames", "alarmFrames", 4, 37, 1},
    {"gap", "alarmGap", 9, 45, 0},
    {"before", "recordBefore", 7, 12, 60},
    {"after", "recordAfter", 20, 300, 1},
    {"segment", "recordSegment", 30, 90, 1440},
    {"keepdays", "recordKeepDays", 14, 30, 0},
    {"keepfree", "recordKeepFree", 2000, 250000, 0},
    {"soundfile", "alarmSoundFile", QString("/sounds/bell.wav"), QString("/home/watch/gong.ogg"), QString()},
    {"soundsink", "alarmSoundSink", QString("alsasink"), QString("pulsesink"), QString("autoaudiosink")},
    {"clips", "recordClips", true, false, true},
    {"watch", "recordWatch", true, false, true},
    {"sound", "alarmSound", true, false, true},
    {"mqtthost", "mqttHost", QString("broker.lab"), QString("10.0.0.5"), QString()},
    {"mqttport", "mqttPort", 8883, 1884, 1883},
    {"mqtttopic", "mqttTopic", QString("lab/rig"), QString("site/rig 2"), QString()},
    {"mqttusername", "mqttUsername", QString("rig"), QString("lab"), QString()},
    {"mqttpasswordfile", "mqttPasswordFile", QString("/etc/rig.pw"), QString("/home/lab/.pw"), QString()},
    {"mqtttls", "mqttTls", true, false, true},
    {"mqttcafile", "mqttCaFile", QString("/etc/lab-ca.pem"), QString("/etc/ca.pem"), QString()},
    {"mqttqos", "mqttQos", 2, 0, 1},
    {"mqttcommands", "mqttCommands", true, false, true},
    {"notifyevents", "notifyEvents", QString("all"), QString("alarms"), QString("all")},
    {"notifycommand", "notifyCommand", QString("/usr/local/bin/mail-me --alarm"),
        QString(R"("/opt/lab tools/tag" --clip)"), QString()},
    {"notifytimeout", "notifyTimeout", 45, 5, 30},
    {"notifywebhook", "notifyWebhook", QString("https://lab.example/hook"), QString("http://127.0.0.1:8080/"),
        QString()},
    {"notifydesktop", "notifyDesktop", true, false, true},
};

// The spin boxes and the settings they hold.
struct Number {
    const char* control;
    const char* property;
};

const Number kNumbers[] = {
    {"frames", "alarmFrames"},
    {"gap", "alarmGap"},
    {"before", "recordBefore"},
    {"after", "recordAfter"},
    {"segment", "recordSegment"},
    {"keepdays", "recordKeepDays"},
    {"keepfree", "recordKeepFree"},
    {"mqttport", "mqttPort"},
    {"mqttqos", "mqttQos"},
    {"notifytimeout", "notifyTimeout"},
};

}  // namespace

TEST_F(RecordingDialogTest, EachControlAndItsSettingMoveTogetherBothWays)
{
    EXPECT_EQ(dialog->windowTitle(), "Alarm and recording");
    const QByteArray before = contents();
    for (const Binding& row : kBindings) {
        SCOPED_TRACE(row.control);
        auto* widget = control<QWidget>(row.control);
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(widget->toolTip().isEmpty());
        EXPECT_EQ(shown(widget), row.stored);

        change(widget, row.byControl);
        EXPECT_EQ(model.property(row.property), row.byControl);

        model.setProperty(row.property, row.byModel);
        EXPECT_EQ(model.property(row.property), row.byModel);
        EXPECT_EQ(shown(widget), row.byModel);
    }
    // The window saves the settings; the page only changes them.
    EXPECT_EQ(contents(), before);
}

// A box that reached less far than its setting would show another value than the model holds; one
// that reached further would keep a typed value the model clamped away without a word.
TEST_F(RecordingDialogTest, EveryNumberReachesExactlyAsFarAsItsSetting)
{
    for (const Number& row : kNumbers) {
        SCOPED_TRACE(row.control);
        auto* box = control<QSpinBox>(row.control);
        ASSERT_NE(box, nullptr);

        model.setProperty(row.property, INT_MAX);
        const int largest = model.property(row.property).toInt();
        EXPECT_EQ(box->maximum(), largest);
        EXPECT_EQ(box->value(), largest);

        model.setProperty(row.property, INT_MIN);
        const int least = model.property(row.property).toInt();
        EXPECT_EQ(box->minimum(), least);
        EXPECT_EQ(box->value(), least);

        // Typed past the largest value, the box stops at it, and so does the setting.
        type(box, QString::number(largest) + "9", true);
        EXPECT_EQ(box->value(), largest);
        EXPECT_EQ(model.property(row.property).toInt(), largest);
    }
}

// On the way to 30 the box reads 3; a setting of 3 days would have a month of watch files removed.
TEST_F(RecordingDialogTest, ATypedNumberCountsOnlyOnceItIsFinished)
{
    auto* keepDays = control<QSpinBox>("keepdays");
    ASSERT_NE(keepDays, nullptr);
    model.setRecordKeepDays(0);
    EXPECT_EQ(keepDays->text(), "always");

    QSignalSpy changes(&model, &SettingsModel::recordKeepDaysChanged);
    type(keepDays, "30", false);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model.recordKeepDays(), 0);

    QTest::keyClick(keepDays, Qt::Key_Return);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 30);
    EXPECT_EQ(keepDays->text(), "30 days");
    // Return finished the number; it did not close the page.
    EXPECT_TRUE(dialog->isVisible());
}

// A file name or sound output is taken when the user is done with the field, not with every key, and
// the field then shows what the setting took, also when the tidied text is no change.
TEST_F(RecordingDialogTest, TextFieldsApplyWhenFinishedAndShowWhatWasTaken)
{
    struct Case {
        const char* control;
        const char* property;
        QString typed;
        QString taken;
    };
    const Case cases[] = {
        {"soundfile", "alarmSoundFile", "  /home/watch/gong.ogg ", "/home/watch/gong.ogg"},
        {"soundfile", "alarmSoundFile", "", ""},
        {"soundsink", "alarmSoundSink", " pulsesink", "pulsesink"},
        {"soundsink", "alarmSoundSink", "", "autoaudiosink"},  // the default once more
        {"soundsink", "alarmSoundSink", "  ", "autoaudiosink"},  // tidied to the value it has: no change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto* field = control<QLineEdit>(c.control);
        ASSERT_NE(field, nullptr);
        const QVariant was = model.property(c.property);

        type(field, c.typed, false);
        EXPECT_EQ(model.property(c.property), was);
        EXPECT_EQ(field->text(), c.typed);

        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(model.property(c.property).toString(), c.taken);
        EXPECT_EQ(field->text(), c.taken);
    }
    EXPECT_EQ(control<QLineEdit>("soundfile")->placeholderText(), "built-in chime");
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(RecordingDialogTest, CloseClosesThePage)
{
    auto* buttons = control<QDialogButtonBox>("buttons");
    ASSERT_NE(buttons, nullptr);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(dialog->isVisible());
}

// Every control can be reached, by the mouse and by Tab, at the page's own size and in a window that
// fits an 800 x 500 screen: there the settings scroll and Close stays in view; at its own size nothing
// scrolls.
TEST_F(RecordingDialogTest, EveryControlCanBeReachedOnASmallScreen)
{
    auto* scroller = control<QScrollArea>("scroller");
    ASSERT_NE(scroller, nullptr);
    QPushButton* close = control<QDialogButtonBox>("buttons")->button(QDialogButtonBox::Close);
    QList<QWidget*> controls;
    for (const Binding& row : kBindings)
        controls << control<QWidget>(row.control);
    controls << control<QPushButton>("browse") << control<QPushButton>("testsound");
    // In view enough to be clicked and seen: its middle lies in the part of the page shown.
    const auto shown = [scroller](QWidget* widget) {
        QWidget* viewport = scroller->viewport();
        const QRect inViewport(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        return viewport->rect().contains(inViewport.center());
    };
    const auto scrolls = [scroller] {
        return scroller->horizontalScrollBar()->isVisible() || scroller->verticalScrollBar()->isVisible();
    };
    const QSize whole = dialog->size();
    const struct {
        QSize size;
        bool scrolls;
    } cases[] = {
        {whole, false},
        {QSize(780, 440), true},  // an 800 x 500 screen less the window's frame and a panel
        {QSize(450, 360), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        dialog->resize(c.size);
        QTest::qWait(20);
        ASSERT_EQ(dialog->size(), c.size);
        EXPECT_EQ(scrolls(), c.scrolls);
        EXPECT_EQ(close->visibleRegion().boundingRect(), close->rect()) << "Close is not wholly in view";
        for (QWidget* widget : controls) {
            if (!c.scrolls) {
                EXPECT_EQ(widget->visibleRegion().boundingRect(), widget->rect()) << widget->objectName().toStdString();
            }
            scroller->ensureWidgetVisible(widget, 0, 0);
            EXPECT_TRUE(shown(widget)) << widget->objectName().toStdString();
        }
        // Tab walks every control into view.
        scroller->verticalScrollBar()->setValue(0);
        scroller->horizontalScrollBar()->setValue(0);
        dialog->activateWindow();
        controls.front()->setFocus();
        QSet<QWidget*> reached;
        for (int i = 0; i < 2 * int(controls.size()) + 10; ++i) {
            QWidget* focused = dialog->focusWidget();
            ASSERT_NE(focused, nullptr);
            if (controls.contains(focused)) {
                reached.insert(focused);
                EXPECT_TRUE(shown(focused)) << focused->objectName().toStdString();
            }
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        for (QWidget* widget : controls)
            EXPECT_TRUE(reached.contains(widget)) << "Tab does not reach " << widget->objectName().toStdString();
    }
}

// The wheel turned over the scrolling page scrolls it, also where a number or the choice of events
// passes under the pointer; a number takes the wheel once it has the focus.
TEST_F(RecordingDialogTest, TheWheelScrollsThePageAndSetsOnlyAFocusedNumber)
{
    dialog->resize(780, 440);
    QTest::qWait(20);
    QScrollBar* bar = control<QScrollArea>("scroller")->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const auto turn = [](QWidget* over, int steps) {
        const QPointF at = QRectF(over->rect()).center();
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
    };
    struct Case {
        const char* control;
        const char* property;
    };
    for (const Case& c : {Case{"keepdays", "recordKeepDays"}, Case{"mqttqos", "mqttQos"},
             Case{"notifyevents", "notifyEvents"}}) {
        SCOPED_TRACE(c.control);
        auto* box = control<QWidget>(c.control);
        control<QPushButton>("browse")->setFocus();
        bar->setValue(0);
        const QVariant before = model.property(c.property);
        turn(box, -1);
        EXPECT_EQ(model.property(c.property), before);
        EXPECT_GT(bar->value(), 0) << "the page did not scroll";
    }
    auto* keepDays = control<QSpinBox>("keepdays");
    keepDays->setFocus();
    turn(keepDays, 1);
    EXPECT_EQ(model.recordKeepDays(), 15);
}

// An output that cannot be built is refused with the reason, and the setting keeps the one it had;
// one that can is taken and the reason goes.
TEST_F(RecordingDialogTest, ASoundOutputThatCannotBeBuiltIsRefusedWithTheReason)
{
    struct Case {
        QString typed;
        QString taken;   // the setting afterwards
        QString reason;  // a part of what the page says; empty: it says nothing
    };
    const Case cases[] = {
        {"nosuchsink", "pulsesink", "no element \"nosuchsink\""},
        {"videotestsrc", "pulsesink", "it takes no sound."},
        {"fakesink !", "pulsesink", "Cannot play the alarm sound through \"fakesink !\""},
        {" fakesink sync=true ", "fakesink sync=true", ""},
    };
    auto* field = control<QLineEdit>("soundsink");
    auto* verdict = control<QLabel>("soundverdict");
    ASSERT_TRUE(field && verdict);
    model.setAlarmSoundSink("pulsesink");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(field, c.typed, true);
        EXPECT_EQ(model.alarmSoundSink(), c.taken);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(verdict->text(), QString());
            EXPECT_EQ(field->text(), c.taken);
        } else {
            EXPECT_TRUE(verdict->text().contains(c.reason)) << verdict->text().toStdString();
            EXPECT_EQ(field->text(), c.typed) << "the refused text stays to be put right";
        }
    }
}

// Test plays the sound through the output in the field, and says how it went each time, a failure
// after a failure included.
TEST_F(RecordingDialogTest, TestPlaysTheSoundThroughTheChosenOutput)
{
    model.setAlarmSoundFile(QString());
    auto* field = control<QLineEdit>("soundsink");
    auto* test = control<QPushButton>("testsound");
    auto* verdict = control<QLabel>("soundverdict");
    ASSERT_TRUE(field && test && verdict);

    type(field, "fakesink", false);
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return verdict->text().contains("played through \"fakesink\""); }, 10000))
        << verdict->text().toStdString();
    EXPECT_TRUE(test->isEnabled());

    model.setAlarmSoundFile(folder.filePath("no-such-sound.wav"));
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(test, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return verdict->text().contains("no such file."); }, 10000))
            << round << ": " << verdict->text().toStdString();
        verdict->clear();
    }

    type(field, "nosuchsink", false);
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_TRUE(verdict->text().contains("no element \"nosuchsink\"")) << verdict->text().toStdString();
}
