/*
 * Turns events into runs of the user's command. take() filters by the settings and hands the event
 * to SettledEvents, which calls enqueue() once the snapshot is settled; that splits the command
 * line, fixes words, environment and folder in a Start and queues it. startWaiting() moves Starts
 * into launch() while m_running allows, and the end of a process lowers that count and calls
 * startWaiting() again from the event loop. m_waiting and m_running have no lock, so all of it
 * must stay on this object's thread.
 */
#include "notify/commandsink.h"

#include "events/eventchannel.h"
#include "events/eventline.h"
#include "notify/execsplit.h"
#include "notify/notifyevents.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace {

// A column called "clip file" would give PLINDO_CLIP_FILE.
QString variableName(const QString& column)
{
    QString name = column.toUpper();
    name.replace(' ', '_');
    return QStringLiteral("PLINDO_") + name;
}

// A process's standard error up to the bound; the rest is read and let go, so that a talkative
// command never blocks on a full pipe.
struct ErrorText {
    QByteArray text;
};

}  // namespace

CommandSink::CommandSink(SettingsModel& settings, EventChannel& channel, std::function<QString()> folder,
    QObject* parent)
    : QObject(parent), m_settings(settings), m_channel(channel), m_folder(std::move(folder))
{
    m_settled = new SettledEvents([this](Event event) { enqueue(event); }, this);
}

CommandSink::~CommandSink()
{
    // The commands still running are the user's: they are left to finish on their own.
    for (QProcess* process : findChildren<QProcess*>()) {
        // The handlers of finished and errorOccurred capture this, so they are cut first. Without
        // a parent the process is not deleted, and so killed, along with the sink. Its error
        // reader and timeout hang on the process itself and stay connected. Commands still in
        // m_waiting are not started.
        process->disconnect(this);
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

QProcessEnvironment CommandSink::environmentFor(const Event& event, const QString& folder, const QString& instance)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList columns = QString::fromLatin1(kEventLogHeader).split(',');
    const QStringList fields = eventFields(event);
    // Columns and fields are paired by position. A column without a field is still set, to an
    // empty value, so that a variable of the same name in the program's own environment does not
    // pass for the event's.
    for (qsizetype i = 0; i < columns.size(); ++i)
        environment.insert(variableName(columns[i]), i < fields.size() ? fields[i] : QString());
    environment.insert(QStringLiteral("PLINDO_FOLDER"), QDir(folder).absolutePath());
    environment.insert(QStringLiteral("PLINDO_INSTANCE"), instance);
    return environment;
}

void CommandSink::take(const Event& event)
{
    if (m_settings.notifyCommand().trimmed().isEmpty() || !notifyTakes(m_settings.notifyEvents(), event.kind))
        return;
    m_settled->push(event);
}

void CommandSink::enqueue(const Event& event)
{
    // Read here and not in take(): an event that waited for its snapshot gets the command line as
    // it stands now.
    const QString line = m_settings.notifyCommand();
    const ExecSplit split = splitExec(line);
    if (!split.problem.isEmpty() || split.words.isEmpty()) {
        // The same unreadable line is told once, not for each event; a different one is told anew.
        if (m_splitToldFor != line) {
            m_splitToldFor = line;
            failed(QStringLiteral("the command cannot be read: ") + split.problem);
        }
        return;
    }
    if (qsizetype(m_waiting.size()) >= kWaiting) {
        if (!m_droppedTold) {
            m_droppedTold = true;
            failed(QStringLiteral("%1 commands are running and %2 wait; later ones are dropped until the queue empties")
                       .arg(kRunning)
                       .arg(kWaiting));
        }
        return;
    }
    const QString folder = m_folder ? m_folder() : QString();
    // Environment and folder are fixed now, so a change of settings while the Start waits does not
    // touch it; the timeout is read only at launch.
    m_waiting.push_back({split.words, environmentFor(event, folder, notifyInstance(m_settings)), folder});
    startWaiting();
}

void CommandSink::startWaiting()
{
    while (m_running < kRunning && !m_waiting.empty()) {
        const Start start = std::move(m_waiting.front());
        m_waiting.pop_front();
        launch(start);
    }
    if (m_waiting.empty())
        m_droppedTold = false;
}

void CommandSink::launch(const Start& start)
{
    auto* process = new QProcess(this);
    auto error = std::make_shared<ErrorText>();
    auto* timeout = new QTimer(process);
    auto timedOut = std::make_shared<bool>(false);
    const int timeoutS = m_settings.notifyTimeout();
    const QString program = start.words.front();

    process->setProgram(program);
    process->setArguments(start.words.mid(1));
    process->setProcessEnvironment(start.environment);
    // If the folder is gone, the command keeps the program's own working directory.
    if (QDir(start.folder).exists())
        process->setWorkingDirectory(QDir(start.folder).absolutePath());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    connect(process, &QProcess::readyReadStandardError, process, [process, error] {
        const QByteArray more = process->readAllStandardError();
        // With 4000 bytes held and 200 arriving, 96 are taken and the total stops at 4096.
        if (error->text.size() < kErrorBytes)
            error->text += more.left(kErrorBytes - error->text.size());
    });
    timeout->setSingleShot(true);
    timeout->setInterval(timeoutS * 1000);
    connect(timeout, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        process->kill();
    });

    // One end each: either it ran and finished, or it never started.
    auto ended = std::make_shared<bool>(false);
    const auto end = [this, process, ended] {
        if (*ended)
            return;
        *ended = true;
        process->deleteLater();
        --m_running;
        // Started from the loop, so that a failure told here never starts the next inside its own event.
        QTimer::singleShot(0, this, &CommandSink::startWaiting);
    };
    connect(process, &QProcess::finished, this,
        [this, process, error, timedOut, timeoutS, program, end](int status, QProcess::ExitStatus how) {
            const QByteArray rest = process->readAllStandardError();
            if (error->text.size() < kErrorBytes)
                error->text += rest.left(kErrorBytes - error->text.size());
            QString why;
            // Asked first, because kill() also shows as CrashExit and would be told as a signal.
            if (*timedOut)
                why = QStringLiteral("%1 was ended after %2 s").arg(program).arg(timeoutS);
            else if (how == QProcess::CrashExit)
                why = QStringLiteral("%1 ended by a signal").arg(program);
            else if (status != 0)
                why = QStringLiteral("%1 exit status %2").arg(program).arg(status);
            if (!why.isEmpty()) {
                const QString text = QString::fromUtf8(error->text).trimmed();
                failed(text.isEmpty() ? why : why + QStringLiteral(": ") + text);
            }
            end();
        });
    connect(process, &QProcess::errorOccurred, this, [this, process, program, end](QProcess::ProcessError what) {
        // A crash or a kill also raises finished, which tells it; after a failed start no finished
        // follows.
        if (what != QProcess::FailedToStart)
            return;
        failed(QStringLiteral("%1 could not be started: %2").arg(program, process->errorString()));
        end();
    });

    // Counted before start(), since a failed start may be reported from inside it, and end() would
    // then lower a count not yet raised.
    ++m_running;
    process->start();
    timeout->start();
}

void CommandSink::failed(const QString& detail)
{
    Event event;
    event.kind = EventKind::CommandFailed;
    event.detail = detail;
    m_channel.publish(std::move(event));
}
