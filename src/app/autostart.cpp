#include "app/autostart.h"

#include "core/wholefile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstring>

#include <sys/stat.h>

namespace {

// The characters for which a word of Exec must be quoted.
constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";

bool needsQuotes(const QString& word)
{
    if (word.isEmpty())
        return true;
    for (const QChar c : word) {
        if (c.unicode() < 0x80 && std::strchr(kReserved, char(c.unicode())))
            return true;
    }
    return false;
}

// A desktop entry's string value: backslashes and line breaks escaped.
QString escapedString(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace

QString autostartFile(const QString& instanceName)
{
    QString safe;
    for (const QChar c : instanceName.trimmed())
        safe += c.isLetterOrNumber() || c == '-' || c == '_' || c == '.' ? c : QChar('_');
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath("autostart");
    return QDir(folder).filePath(safe.isEmpty() ? QString("plindocam.desktop") : QString("plindocam-%1.desktop").arg(safe));
}

QString desktopExecValue(const QStringList& command)
{
    // Three layers, undone in the opposite order by whoever starts it: "%" is doubled against field
    // codes, a word with a reserved character is quoted with '"', '`', '$' and '\' escaped inside, and
    // the whole is a string value, whose backslashes are escaped once more.
    QStringList words;
    for (QString word : command) {
        word.replace('%', "%%");
        if (needsQuotes(word)) {
            QString quoted;
            for (const QChar c : word) {
                if (c == '"' || c == '`' || c == '$' || c == '\\')
                    quoted += '\\';
                quoted += c;
            }
            word = '"' + quoted + '"';
        }
        words << word;
    }
    return escapedString(words.join(' '));
}

QByteArray autostartEntry(const QStringList& command, const QString& instanceName)
{
    const QString name = instanceName.trimmed();
    QString entry = "[Desktop Entry]\n"
                    "Type=Application\n";
    entry += "Name=" + escapedString(name.isEmpty() ? QString("plindocam") : QString("plindocam (%1)").arg(name)) + '\n';
    entry += "Comment=Watches the maze camera from login\n";
    entry += "Exec=" + desktopExecValue(command) + '\n';
    entry += "Icon=org.plindocam.plindocam\n"
             "Terminal=false\n";
    return entry.toUtf8();
}

std::optional<QString> writeAutostartEntry(const QString& file, const QByteArray& entry)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return QString("Cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    // A login that reads the entry while it is written finds the old one or the new one, never half.
    if (const std::optional<QString> why = replaceFileWhole(file, entry))
        return QString("Cannot write %1: %2; the entry there before is kept").arg(QDir::toNativeSeparators(file), *why);
    return std::nullopt;
}
