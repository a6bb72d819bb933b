/*
 * Keeps settings in an INI file through QSettings, with typed access on top. ReadBool builds on
 * ReadInteger, and that on ReadString and ParseIniInteger, so a missing or malformed number ends
 * in the caller's default. The constructor reads the file at once and copies one it cannot read
 * before anything is written; Flush forces the changes out and words a failure.
 */
#include "app/inifile.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {
QString keyOf(const QString& section, const QString& key)
{
    return section + "/" + key;
}
}  // namespace

std::optional<int32_t> ParseIniInteger(const QString& text)
{
    QString digits = text.trimmed();
    bool negative = false;
    // The sign comes off before the prefix, so -$10 is read as 16 and then negated to -16.
    if (digits.startsWith('-') || digits.startsWith('+')) {
        negative = digits.startsWith('-');
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith("0x", Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    } else if (digits.startsWith('$')) {
        base = 16;
        digits.remove(0, 1);
    }
    // A bare sign or prefix leaves nothing to read. A second sign is refused here because
    // toLongLong would accept it, and --5 would pass as a number.
    if (digits.isEmpty() || digits.startsWith('-') || digits.startsWith('+'))
        return std::nullopt;
    bool ok = false;
    // Read in 64 bits, so that 2147483648 fits before it is negated to the lowest 32-bit value.
    const qlonglong magnitude = digits.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const qlonglong value = negative ? -magnitude : magnitude;
    // Hexadecimal values are 32-bit patterns: $FFFFFFFF reads as -1.
    if (base == 16 && !negative && value <= qlonglong{std::numeric_limits<uint32_t>::max()})
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    // Decimal and negative values must fit as they are: 4294967295 gives nothing, although
    // $FFFFFFFF is accepted above.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

TIniFile::TIniFile(const QString& path) : path_(path), settings_(path, QSettings::IniFormat)
{
    settings_.allKeys();  // the file is read on first use: read it now to learn whether it can be
    if (settings_.status() != QSettings::NoError && QFileInfo::exists(path)) {
        // Keep what the file held: the lines that could not be read are gone at the next write.
        const QString copy = path + ".unreadable";
        // QFile::copy does not overwrite, so an earlier copy has to go first.
        QFile::remove(copy);
        const bool kept = QFile::copy(path, copy);
        const QString what = settings_.status() == QSettings::FormatError
            ? QString("Some lines of the settings file \"%1\" could not be read and were ignored").arg(path)
            : QString("The settings file \"%1\" could not be read; the defaults are used").arg(path);
        readProblem_ = what + (kept ? QString("; the file as it was is kept in \"%1\"").arg(copy) : QString());
    }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const QVariant value = settings_.value(keyOf(section, key));
    // A value with a comma reads back as a list; take it as the text it was.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(", ");
    // A key that is present but empty gives an empty text; only a missing one gives the default.
    return value.isValid() ? value.toString() : defaultValue;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const
{
    // The empty text passed for a missing key is no integer, so it leads to defaultValue as well.
    return ParseIniInteger(ReadString(section, key, QString())).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    settings_.setValue(keyOf(section, key), QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteInteger(section, key, value ? 1 : 0);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    settings_.setValue(keyOf(section, key), value);
}

std::optional<QString> TIniFile::Flush()
{
    settings_.sync();
    switch (settings_.status()) {
    case QSettings::NoError:
        return std::nullopt;
    case QSettings::AccessError: {
        // The status does not tell the cause, so the file's own state picks the wording.
        const QFileInfo info(path_);
        return QString("Cannot write the settings file \"%1\": %2")
            .arg(path_,
                info.exists() && !info.isWritable() ? "the file is read-only"
                                                    : "the folder is not writable or the disk is full");
    }
    case QSettings::FormatError:
        // Left from reading, already reported then; the write itself went through.
        return std::nullopt;
    }
    return std::nullopt;
}
