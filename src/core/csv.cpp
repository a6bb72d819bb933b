/*
 * Writes and reads single CSV fields and lines. Writing goes through guardCsvText() and then
 * csvField(); reading goes through splitCsvLine() and then unguardCsvText().
 */
#include "core/csv.h"

QString csvField(QString text)
{
    // The pair goes first, so that a Windows line break becomes one space, not two.
    text.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
    if (text.contains(',') || text.contains('"')) {
        text.replace("\"", "\"\"");
        text = '"' + text + '"';
    }
    return text;
}

QString guardCsvText(QString text)
{
    static constexpr char16_t kStarts[] = u"=+-@\t\r'";
    if (!text.isEmpty() && std::u16string_view(kStarts).find(text.front().unicode()) != std::u16string_view::npos)
        text.prepend('\'');
    return text;
}

QString unguardCsvText(QString text)
{
    if (text.startsWith('\''))
        text.remove(0, 1);
    return text;
}

std::string_view unguardCsvText(std::string_view text)
{
    if (text.starts_with('\''))
        text.remove_prefix(1);
    return text;
}

std::vector<std::string> splitCsvLine(std::string_view line)
{
    // Starts with one field, so an empty line gives one empty field and "a," gives two.
    std::vector<std::string> fields(1);
    bool quoted = false;
    bool fieldStart = true;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"')
                fields.back() += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else
                quoted = false;
        } else if (c == ',') {
            fields.emplace_back();
            fieldStart = true;
            // Skips the reset below, so that a quote right after the comma still opens a quoted
            // field.
            continue;
        } else if (c == '"' && fieldStart) {
            quoted = true;
        } else {
            // A quote inside an unquoted field lands here and is kept as text: 5"x stays 5"x.
            fields.back() += c;
        }
        fieldStart = false;
    }
    return fields;
}

QStringList splitCsvLine(const QString& line)
{
    // Commas and quotes are single bytes in UTF-8, so the byte-wise splitting holds for any text.
    QStringList fields;
    for (const std::string& field : splitCsvLine(std::string_view(line.toUtf8().toStdString())))
        fields << QString::fromStdString(field);
    return fields;
}
