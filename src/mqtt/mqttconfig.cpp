/*
 * Turns the user's settings into the values a broker connection runs on, and reads that
 * connection's password from its file. The config holds copies, so another thread can use it
 * without touching the settings model. The password comes from a separate call, which checks the
 * file before opening it and returns either the password or the text of what went wrong.
 */
#include "mqtt/mqttconfig.h"

#include "core/errortext.h"
#include "settings/settingsmodel.h"

#include <QFile>

#include <sys/stat.h>

QString mqttTopicLevel(const QString& name)
{
    QString level = name;
    for (QChar& c : level) {
        if (c == '+' || c == '#' || c == '/' || c.isSpace())
            c = '_';
    }
    return level;
}

QString mqttInstanceName(const QString& instanceName, const QString& hostName)
{
    // Trimmed before blanks are replaced, or " Maze 1 " would become "_Maze_1_" instead of
    // "Maze_1".
    const QString name = !instanceName.trimmed().isEmpty() ? instanceName.trimmed() : hostName.trimmed();
    return mqttTopicLevel(name.isEmpty() ? QStringLiteral("plindocam") : name);
}

MqttConfig mqttConfig(const SettingsModel& settings, const QString& hostName)
{
    MqttConfig config;
    config.host = settings.mqttHost().trimmed();
    config.port = settings.mqttPort();
    config.instance = mqttInstanceName(settings.instanceName(), hostName);
    config.root = settings.mqttTopic().trimmed();
    if (config.root.isEmpty())
        config.root = QStringLiteral("plindocam/") + config.instance;
    // A root ending in '/' would make an empty level before "event".
    while (config.root.endsWith('/'))
        config.root.chop(1);
    config.username = settings.mqttUsername();
    config.passwordFile = settings.mqttPasswordFile();
    config.tls = settings.mqttTls();
    config.caFile = settings.mqttCaFile();
    config.qos = settings.mqttQos();
    config.commands = settings.mqttCommands();
    return config;
}

PasswordRead readPasswordFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return {{}, QStringLiteral("the password file %1 cannot be read: %2").arg(path, errorText(errno))};
    // Tested before the open, which on a named pipe could block until something writes to it.
    if (!S_ISREG(info.st_mode))
        return {{}, QStringLiteral("the password file %1 is not a file").arg(path)};
    // Every group or other bit counts, not just read: 0640 and 0610 are refused, 0600 and 0400
    // pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {{}, QStringLiteral("the password file %1 is refused: its group or others may read it (chmod 600 it)")
                        .arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("the password file %1 cannot be read: %2").arg(path, file.errorString())};
    QByteArray line = file.readLine(4096);
    // Blanks at the end stay, as part of the password. An empty file gives an empty password and
    // no problem.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return {QString::fromUtf8(line), {}};
}
