#include "analyse/settingssnapshot.h"

#include "settings/settingsmodel.h"

#include <QDir>
#include <QFile>

std::optional<QString> SettingsSnapshot::read(const QString& path)
{
    document = IniDocument();
    // Read here rather than through TIniFile, which keeps a copy of a file it cannot read whole: the
    // analysis writes nothing beside the settings.
    std::optional<QString> problem;
    QFile file(path);
    if (path.isEmpty()) {
        // No file: the defaults.
    } else if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("The settings file \"%1\" cannot be read (%2); the defaults are used")
                      .arg(QDir::toNativeSeparators(path), file.errorString());
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            problem = QStringLiteral("The settings file \"%1\" cannot be read (%2); the defaults are used")
                          .arg(QDir::toNativeSeparators(path), file.errorString());
        else
            document = IniDocument(bytes);
    }
    return problem;
}

void SettingsSnapshot::applyTo(SettingsModel& model) const
{
    model.readFrom(document);
}
