#include "analyse/settingssnapshot.h"

#include "settings/inifile.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>

std::optional<QString> SettingsSnapshot::read(const QString& path)
{
    values.clear();
    // Read here rather than through TIniFile, which keeps a copy of a file it cannot read whole: the
    // analysis writes nothing beside the settings.
    std::optional<QString> problem;
    IniDocument document;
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

    // Only the types are wanted from this model: it is never opened, so it takes no lock.
    const SettingsModel types;
    const QMetaObject* meta = types.metaObject();
    for (const SettingRow& row : SettingsModel::rows()) {
        // The recent sources are lists of the window's; nothing in an analysis reads them.
        if (row.item >= 0)
            continue;
        const QMetaProperty property = meta->property(meta->indexOfProperty(row.property));
        const std::optional<QByteArray> stored = document.value(row.section, row.key);
        const QString text = stored ? QString::fromUtf8(*stored) : QString(row.fallback);
        QVariant value;
        if (property.metaType().id() == QMetaType::QString) {
            const QString trimmed = text.trimmed();
            value = trimmed.isEmpty() ? QString(row.fallback) : trimmed;
        } else {
            const int32_t number = ParseIniInteger(text).value_or(ParseIniInteger(row.fallback).value_or(0));
            value = property.metaType().id() == QMetaType::Bool ? QVariant(number != 0) : QVariant(int(number));
        }
        values.append({QByteArray(row.property), value});
    }
    return problem;
}

void SettingsSnapshot::applyTo(SettingsModel& model) const
{
    for (const auto& [name, value] : values)
        model.setProperty(name.constData(), value);
}
