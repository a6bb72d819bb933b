#pragma once
// What the broker's sink needs from the settings: where the broker is, who we are to it, the root of
// our topics, and the password read from a file of the user's own.

#include <QString>

class SettingsModel;

struct MqttConfig {
    QString host;  // empty: no broker
    int port = 1883;
    QString instance;  // NAME: the instance's name or the host name, fit for a topic
    QString root;      // the topics' root: the setting, or plindocam/NAME
    QString username;
    QString passwordFile;  // read on the client's own thread, never here
    bool tls = false;
    QString caFile;
    int qos = 1;
    bool commands = false;

    QString eventTopic() const { return root + QStringLiteral("/event"); }
    QString statusTopic() const { return root + QStringLiteral("/status"); }
    QString commandTopic() const { return root + QStringLiteral("/command"); }
};

// A name fit for one level of a topic: '+', '#', '/' and white space become '_', which no subscriber
// can mistake for a wildcard or a level.
QString mqttTopicLevel(const QString& name);
// The instance's name, else the host name (neither: "plindocam"), as a topic level.
QString mqttInstanceName(const QString& instanceName, const QString& hostName);

MqttConfig mqttConfig(const SettingsModel& settings, const QString& hostName);

// The broker's password from the first line of path. The file must be the user's alone: one that its
// group or others may read is refused, so that a secret left open is said and never used.
struct PasswordRead {
    QString password;
    QString problem;  // why none could be read; empty when it was
};
PasswordRead readPasswordFile(const QString& path);
