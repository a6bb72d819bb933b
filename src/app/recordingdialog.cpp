#include "app/recordingdialog.h"

#include "app/settingsbinding.h"
#include "settings/settingsmodel.h"
#include "sound/alarmsound.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

using IntGetter = int (SettingsModel::*)() const;
using IntSetter = void (SettingsModel::*)(int);
using IntSignal = void (SettingsModel::*)(int);
using TextGetter = QString (SettingsModel::*)() const;
using TextSetter = void (SettingsModel::*)(const QString&);
using TextSignal = void (SettingsModel::*)(const QString&);

// A number of the page, over the model's whole range. Arrows and the wheel apply at once; a typed
// number only once it is finished (Return, or leaving the box): on the way to 30 days the box
// reads 3, and a watch file opened then would have every file older than 3 days removed.
QSpinBox* numberBox(QWidget* parent, const char* name, int minimum, int maximum, const QString& suffix,
    const QString& tip, SettingsModel& model, IntGetter get, IntSetter set, IntSignal changed)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // The range comes before the value, because a spin box starts with 0 to 99 and would cut a
    // larger stored value down to 99.
    box->setRange(minimum, maximum);
    box->setSuffix(suffix);
    box->setToolTip(tip);
    box->setKeyboardTracking(false);
    // Filled before the connections are made, so that opening the page writes nothing back to the
    // model, not even when the box had to clamp the value.
    box->setValue((model.*get)());
    // The two connections do not chase each other: a spin box emits valueChanged only when its
    // value really changes, so a setValue with the number it already shows ends the round.
    QObject::connect(box, &QSpinBox::valueChanged, &model, set);
    // The box is the receiver, so this connection goes away with the page while the model lives
    // on.
    QObject::connect(&model, changed, box, &QSpinBox::setValue);
    return box;
}

// A line of text of the page, taken when the user is done with it rather than with every key. The
// model tidies what it takes (trimmed; an empty sound output is the default one), and a tidied value
// equal to the one it had is no change it tells, so the field is put right here.
QLineEdit* textField(QWidget* parent, const char* name, const QString& tip, SettingsModel& model, TextGetter get,
    TextSetter set, TextSignal changed)
{
    auto* field = new QLineEdit((model.*get)(), parent);
    field->setObjectName(name);
    field->setToolTip(tip);
    // The captured field is also the sender, so the lambda cannot run after the field is gone. The
    // setText below does not emit editingFinished, so putting the text right does not start the
    // handler again.
    QObject::connect(field, &QLineEdit::editingFinished, &model, [field, &model, get, set] {
        // Spaces around a typed name or description are never meant.
        (model.*set)(field->text().trimmed());
        // Read back rather than assumed. If the model holds a.wav and the user types it with a
        // space in front, the value stays the same, no change is signalled, and only this
        // comparison removes the space from the field.
        const QString taken = (model.*get)();
        if (field->text() != taken)
            field->setText(taken);
    });
    // Equal text is left alone because setText moves the cursor to the end and clears the undo
    // history.
    QObject::connect(&model, changed, field, [field](const QString& value) {
        if (field->text() != value)
            field->setText(value);
    });
    return field;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption, const QString& tip,
    SettingsModel& model, bool (SettingsModel::*get)() const, void (SettingsModel::*set)(bool),
    void (SettingsModel::*changed)(bool))
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setToolTip(tip);
    bindChecked(box, &model, get, set, changed);
    return box;
}

}  // namespace

RecordingDialog::RecordingDialog(SettingsModel& settings, QWidget* parent) : QDialog(parent), m_settings(settings)
{
    setObjectName("recordingDialog");
    setWindowTitle("Alarm and recording");

    auto* numbers = new QFormLayout;
    const auto addNumber = [this, numbers](const QString& caption, QSpinBox* box) { numbers->addRow(caption, box); };
    addNumber("Frames that start an alarm",
        numberBox(this, "frames", SettingsModel::kAlarmFramesMinimum, SettingsModel::kAlarmFramesMaximum, QString(),
            "An alarm event starts once this many frames in a row are above the limit", settings,
            &SettingsModel::alarmFrames, &SettingsModel::setAlarmFrames, &SettingsModel::alarmFramesChanged));
    addNumber("Quiet time that ends it",
        numberBox(this, "gap", 0, SettingsModel::kAlarmGapMaximum, " s",
            "An alarm event ends once this many seconds pass without a frame above the limit", settings,
            &SettingsModel::alarmGap, &SettingsModel::setAlarmGap, &SettingsModel::alarmGapChanged));
    addNumber("Clip: seconds before",
        numberBox(this, "before", 0, SettingsModel::kRecordBeforeMaximum, " s",
            "A clip starts this many seconds before its alarm event", settings, &SettingsModel::recordBefore,
            &SettingsModel::setRecordBefore, &SettingsModel::recordBeforeChanged));
    addNumber("Clip: seconds after",
        numberBox(this, "after", 0, SettingsModel::kRecordAfterMaximum, " s",
            "A clip goes on for this many seconds after its alarm event ends", settings,
            &SettingsModel::recordAfter, &SettingsModel::setRecordAfter, &SettingsModel::recordAfterChanged));
    addNumber("Watch file length",
        numberBox(this, "segment", SettingsModel::kRecordSegmentMinimum, SettingsModel::kRecordSegmentMaximum, " min",
            "The watch is recorded in files of this many minutes each", settings, &SettingsModel::recordSegment,
            &SettingsModel::setRecordSegment, &SettingsModel::recordSegmentChanged));
    QSpinBox* keepDays = numberBox(this, "keepdays", 0, SettingsModel::kRecordKeepDaysMaximum, " days",
        "Watch files older than this many days are removed; \"always\" keeps every one", settings,
        &SettingsModel::recordKeepDays, &SettingsModel::setRecordKeepDays, &SettingsModel::recordKeepDaysChanged);
    keepDays->setSpecialValueText("always");
    addNumber("Keep watch files", keepDays);
    addNumber("Keep free on disk",
        numberBox(this, "keepfree", 0, SettingsModel::kRecordKeepFreeMaximum, " MB",
            "Recording pauses while the disk has less than this many megabytes free", settings,
            &SettingsModel::recordKeepFree, &SettingsModel::setRecordKeepFree, &SettingsModel::recordKeepFreeChanged));

    m_soundFile = textField(this, "soundfile", "The sound played on an alarm; left empty, the built-in chime",
        settings, &SettingsModel::alarmSoundFile, &SettingsModel::setAlarmSoundFile,
        &SettingsModel::alarmSoundFileChanged);
    m_soundFile->setPlaceholderText("built-in chime");
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("browse");
    browse->setToolTip("Choose the alarm sound among the audio files on disk");
    auto* soundFileRow = new QHBoxLayout;
    soundFileRow->addWidget(m_soundFile, 1);
    soundFileRow->addWidget(browse);
    numbers->addRow("Alarm sound file", soundFileRow);
    m_soundSink = new QLineEdit(settings.alarmSoundSink(), this);
    m_soundSink->setObjectName("soundsink");
    m_soundSink->setToolTip(QString("Where the alarm sound is played, as a GStreamer sink; left empty, %1")
            .arg(SettingsModel::kDefaultSoundSink));
    connect(m_soundSink, &QLineEdit::editingFinished, this, &RecordingDialog::takeSoundSink);
    connect(&settings, &SettingsModel::alarmSoundSinkChanged, m_soundSink, [this](const QString& value) {
        if (m_soundSink->text() != value)
            m_soundSink->setText(value);
    });
    m_testSound = new QPushButton("Test", this);
    m_testSound->setObjectName("testsound");
    m_testSound->setToolTip("Plays the alarm sound through this output now");
    auto* soundSinkRow = new QHBoxLayout;
    soundSinkRow->addWidget(m_soundSink, 1);
    soundSinkRow->addWidget(m_testSound);
    numbers->addRow("Sound output", soundSinkRow);
    m_soundVerdict = new QLabel(this);
    m_soundVerdict->setObjectName("soundverdict");
    m_soundVerdict->setTextFormat(Qt::PlainText);
    m_soundVerdict->setWordWrap(true);
    m_soundVerdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    numbers->addRow(QString(), m_soundVerdict);
    // An output stored by hand in the file is judged as soon as the page shows it.
    if (const QString problem = AlarmSound::sinkProblem(settings.alarmSoundSink()); !problem.isEmpty())
        say(problem);

    auto* switches = new QVBoxLayout;
    switches->addWidget(checkBox(this, "clips", "Clip on alarm",
        "Record a clip of every alarm event, with the seconds before and after it", settings,
        &SettingsModel::recordClips, &SettingsModel::setRecordClips, &SettingsModel::recordClipsChanged));
    switches->addWidget(checkBox(this, "watch", "Record the watch",
        "Record every frame from Connect on, in watch files", settings, &SettingsModel::recordWatch,
        &SettingsModel::setRecordWatch, &SettingsModel::recordWatchChanged));
    switches->addWidget(checkBox(this, "sound", "Sound on alarm", "Play the alarm sound when an alarm event starts",
        settings, &SettingsModel::alarmSound, &SettingsModel::setAlarmSound, &SettingsModel::alarmSoundChanged));
    switches->addStretch(1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(numbers, 1);
    columns->addSpacing(16);
    columns->addLayout(switches);

    // The events to a broker: with a host, every event goes to it as it happens (see the README's
    // "Events to a broker"); a change connects anew.
    auto* broker = new QGroupBox("Events to an MQTT broker", this);
    broker->setObjectName("mqtt");
    auto* brokerForm = new QFormLayout(broker);
    QLineEdit* host = textField(broker, "mqtthost", "The broker every event goes to; left empty, none",
        settings, &SettingsModel::mqttHost, &SettingsModel::setMqttHost, &SettingsModel::mqttHostChanged);
    host->setPlaceholderText("none");
    brokerForm->addRow("Broker", host);
    brokerForm->addRow("Port",
        numberBox(broker, "mqttport", 1, SettingsModel::kPortMaximum, QString(), "The broker's port (1883 without TLS)",
            settings, &SettingsModel::mqttPort, &SettingsModel::setMqttPort, &SettingsModel::mqttPortChanged));
    QLineEdit* topic = textField(broker, "mqtttopic",
        "The topics event, status and command go below this; left empty, plindocam/ and the instance's name",
        settings, &SettingsModel::mqttTopic, &SettingsModel::setMqttTopic, &SettingsModel::mqttTopicChanged);
    topic->setPlaceholderText("plindocam/NAME");
    brokerForm->addRow("Topic", topic);
    brokerForm->addRow("User name",
        textField(broker, "mqttusername", "The name given to the broker; left empty, none", settings,
            &SettingsModel::mqttUsername, &SettingsModel::setMqttUsername, &SettingsModel::mqttUsernameChanged));
    brokerForm->addRow("Password file",
        textField(broker, "mqttpasswordfile",
            "A file holding the broker's password on its first line, readable by you alone (chmod 600)", settings,
            &SettingsModel::mqttPasswordFile, &SettingsModel::setMqttPasswordFile,
            &SettingsModel::mqttPasswordFileChanged));
    brokerForm->addRow(QString(), checkBox(broker, "mqtttls", "TLS", "Reach the broker over TLS", settings,
        &SettingsModel::mqttTls, &SettingsModel::setMqttTls, &SettingsModel::mqttTlsChanged));
    QLineEdit* caFile = textField(broker, "mqttcafile",
        "The certificates the broker's is checked against, with TLS; left empty, the system's", settings,
        &SettingsModel::mqttCaFile, &SettingsModel::setMqttCaFile, &SettingsModel::mqttCaFileChanged);
    caFile->setPlaceholderText("the system's");
    brokerForm->addRow("Certificates", caFile);
    brokerForm->addRow("Quality of service",
        numberBox(broker, "mqttqos", 0, SettingsModel::kMqttQosMaximum, QString(),
            "0: at most once; 1: at least once, a repeat told by its seq; 2: exactly once", settings,
            &SettingsModel::mqttQos, &SettingsModel::setMqttQos, &SettingsModel::mqttQosChanged));
    brokerForm->addRow(QString(), checkBox(broker, "mqttcommands", "Follow commands",
        "Follow grab, start, end and connect sent to the command topic", settings, &SettingsModel::mqttCommands,
        &SettingsModel::setMqttCommands, &SettingsModel::mqttCommandsChanged));

    // The events to others: the user's command, a web hook and the desktop's notice (see the README's
    // "A command, a web hook and a desktop notice"); each is used from its next event on.
    auto* notify = new QGroupBox("A command, a web hook and a desktop notice", this);
    notify->setObjectName("notify");
    auto* notifyForm = new QFormLayout(notify);
    auto* events = new QComboBox(notify);
    events->setObjectName("notifyevents");
    events->setToolTip("Which events the command and the web hook get");
    events->addItem("Alarms and their ends", QStringLiteral("alarms"));
    events->addItem("All events", QStringLiteral("all"));
    const auto showEvents = [events](const QString& choice) {
        events->setCurrentIndex(choice.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0 ? 1 : 0);
    };
    showEvents(settings.notifyEvents());
    connect(&settings, &SettingsModel::notifyEventsChanged, events, showEvents);
    connect(events, &QComboBox::activated, &settings,
        [&settings, events](int index) { settings.setNotifyEvents(events->itemData(index).toString()); });
    notifyForm->addRow("Events", events);
    QLineEdit* command = textField(notify, "notifycommand",
        "A program and its arguments, started for each event without a shell (quote an argument with spaces in "
        "double quotes); the event is in its environment, PLINDO_EVENT, PLINDO_TIME, ...; left empty, none",
        settings, &SettingsModel::notifyCommand, &SettingsModel::setNotifyCommand,
        &SettingsModel::notifyCommandChanged);
    command->setPlaceholderText("none");
    notifyForm->addRow("Command", command);
    notifyForm->addRow("Ended after",
        numberBox(notify, "notifytimeout", 1, SettingsModel::kNotifyTimeoutMaximum, " s",
            "A command still running after this long is ended and told as failed", settings,
            &SettingsModel::notifyTimeout, &SettingsModel::setNotifyTimeout, &SettingsModel::notifyTimeoutChanged));
    QLineEdit* webhook = textField(notify, "notifywebhook",
        "An http or https URL each event's JSON is posted to; left empty, none", settings,
        &SettingsModel::notifyWebhook, &SettingsModel::setNotifyWebhook, &SettingsModel::notifyWebhookChanged);
    webhook->setPlaceholderText("none");
    notifyForm->addRow("Web hook", webhook);
    notifyForm->addRow(QString(), checkBox(notify, "notifydesktop", "Desktop notice",
        "Show a desktop notice at each alarm, with its snapshot when there is one", settings,
        &SettingsModel::notifyDesktop, &SettingsModel::setNotifyDesktop, &SettingsModel::notifyDesktopChanged));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName("buttons");
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setToolTip("Close the page; every change has already been applied");
    // Return finishes a typed number or file name; it neither closes the page nor opens the file
    // chooser. Escape closes.
    for (QPushButton* button : {browse, m_testSound, close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &RecordingDialog::chooseSoundFile);
    connect(m_testSound, &QPushButton::clicked, this, &RecordingDialog::testSound);

    // The settings scroll, as the main window's right column does, on a screen too small for the
    // whole page; Close stays in view below them.
    auto* page = new QWidget(this);
    page->setObjectName("page");
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addLayout(columns);
    auto* outside = new QHBoxLayout;
    outside->addWidget(broker);
    outside->addWidget(notify);
    pageLayout->addLayout(outside);
    pageLayout->addStretch(1);
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName("scroller");
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setWidget(page);

    // The wheel turned over the page scrolls it: a number or a choice passing under the pointer takes
    // it only once it has been clicked or tabbed to, so that scrolling never sets "Keep watch files"
    // to a day.
    m_scroller = scroller;
    const auto wheelOnlyFocused = [this](QWidget* box) {
        box->setFocusPolicy(Qt::StrongFocus);
        box->installEventFilter(this);
    };
    for (QAbstractSpinBox* box : page->findChildren<QAbstractSpinBox*>())
        wheelOnlyFocused(box);
    for (QComboBox* box : page->findChildren<QComboBox*>())
        wheelOnlyFocused(box);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroller, 1);
    layout->addWidget(buttons);

    // The whole page where the screen has room for it, else as much of it as the screen holds.
    const QMargins margins = layout->contentsMargins();
    QSize whole = page->sizeHint() + QSize(margins.left() + margins.right(),
        margins.top() + margins.bottom() + layout->spacing() + buttons->sizeHint().height());
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        // Room for the window's frame and title, which the page's own size leaves out.
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        if (whole.width() > room.width() || whole.height() > room.height()) {
            // With a scroll bar taking its width beside the page.
            whole += QSize(scroller->verticalScrollBar()->sizeHint().width(), 0);
            whole = whole.boundedTo(room);
        }
    }
    resize(whole);
}

bool RecordingDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* box = qobject_cast<QWidget*>(watched);
        if (box && box->window()->focusWidget() != box) {
            QCoreApplication::sendEvent(m_scroller->verticalScrollBar(), event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Runs the chooser modally and takes over its answer; a cancelled choice changes nothing.
void RecordingDialog::chooseSoundFile()
{
    const QString current = m_settings.alarmSoundFile();
    // Opens the chooser in the current file's folder: /sounds/bell.wav starts it in /sounds. A
    // relative name is resolved against the working folder first.
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, "Alarm sound", start,
        "Audio files (*.wav *.ogg *.oga *.opus *.flac *.mp3 *.m4a *.aac);;All files (*)");
    // Cancelling gives an empty name, and passing that on would clear the chosen sound and bring
    // back the built-in chime.
    if (chosen.isEmpty())
        return;
    // Setting the text from code does not count as finished editing, so the model has to be told
    // separately on the next line. When its change signal comes back, the field already shows that
    // name and is left as it is.
    m_soundFile->setText(chosen);
    m_settings.setAlarmSoundFile(chosen);
}

void RecordingDialog::say(const QString& text)
{
    m_soundVerdict->setText(text);
}

void RecordingDialog::takeSoundSink()
{
    // Spaces around a typed name are never meant; the model makes an empty one the default.
    const QString typed = m_soundSink->text().trimmed();
    if (const QString problem = AlarmSound::sinkProblem(typed); !problem.isEmpty()) {
        // The text stays, to be put right; the first alarm would fail otherwise.
        say(problem);
        return;
    }
    say(QString());
    m_settings.setAlarmSoundSink(typed);
    const QString taken = m_settings.alarmSoundSink();
    if (m_soundSink->text() != taken)
        m_soundSink->setText(taken);
}

void RecordingDialog::testSound()
{
    const QString sink = m_soundSink->text().trimmed();
    if (const QString problem = AlarmSound::sinkProblem(sink); !problem.isEmpty()) {
        say(problem);
        return;
    }
    // A sound of its own for each Test: one that failed before would tell only its first failure.
    delete m_sound;
    m_sound = new AlarmSound(this);
    const QString output = sink.isEmpty() ? QString(SettingsModel::kDefaultSoundSink) : sink;
    connect(m_sound, &AlarmSound::played, this, [this, output] {
        m_testSound->setEnabled(true);
        say(QString("The alarm sound played through \"%1\".").arg(output));
    });
    connect(m_sound, &AlarmSound::failed, this, [this](const QString& reason) {
        m_testSound->setEnabled(true);
        say(reason);
    });
    if (!m_sound->play(m_settings.alarmSoundFile(), sink)) {
        say("The alarm sound cannot be played now: earlier sounds are still stuck.");
        return;
    }
    m_testSound->setEnabled(false);
    say(QString("Playing the alarm sound through \"%1\" ...").arg(output));
}
