#include "settings/inifile.h"

#include "core/errortext.h"
#include "core/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The bounds of text without the white space around it.
std::pair<qsizetype, qsizetype> trimmedSpan(const QByteArray& text, qsizetype begin, qsizetype end)
{
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return {begin, end};
}

QByteArray trimmed(const QByteArray& text, qsizetype begin, qsizetype end)
{
    const auto [from, to] = trimmedSpan(text, begin, end);
    return text.mid(from, to - from);
}

// ASCII case folding only: folding other bytes could make two different UTF-8 names equal.
bool sameName(const QByteArray& a, const QByteArray& b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// What one line is. Anything that is neither a section header nor key=value (comments, blank lines,
// stray text) is kept as it stands and means nothing.
struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArray name;                         // the section or key, trimmed
    qsizetype valueBegin = 0, valueEnd = 0;  // the value, trimmed, within the line
};

ParsedLine parseLine(const QByteArray& text)
{
    ParsedLine line;
    const auto [begin, end] = trimmedSpan(text, 0, text.size());
    if (begin == end || text[begin] == ';' || text[begin] == '#')
        return line;
    if (text[begin] == '[') {
        // "[name]", and after it at most a comment.
        const qsizetype close = text.indexOf(']', begin);
        if (close < 0)
            return line;
        const auto [restBegin, restEnd] = trimmedSpan(text, close + 1, end);
        if (restBegin != restEnd && text[restBegin] != ';' && text[restBegin] != '#')
            return line;
        line.kind = ParsedLine::Section;
        line.name = trimmed(text, begin + 1, close);
        return line;
    }
    const qsizetype equals = text.indexOf('=', begin);
    if (equals < 0)
        return line;
    line.name = trimmed(text, begin, equals);
    if (line.name.isEmpty())
        return line;
    line.kind = ParsedLine::Key;
    std::tie(line.valueBegin, line.valueEnd) = trimmedSpan(text, equals + 1, text.size());
    return line;
}

struct FileContents {
    bool read = false;  // the whole file was read
    QByteArray bytes;   // what could be read of it
};

FileContents readFile(const QString& path)
{
    FileContents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    contents.bytes = file.readAll();
    contents.read = file.error() == QFileDevice::NoError;
    return contents;
}

// Replaces the file at path whole with bytes: written beside it and renamed into place, so that a
// failure at any step leaves the old file as it was. Returns the cause, as the system names it.
std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QString("there is a folder of that name");
    const QByteArray target = QFile::encodeName(path);
    struct stat existing { };
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists && ::access(target.constData(), W_OK) != 0)
        return QString("the file is read-only");
    return replaceFileWhole(path, bytes);
}

}  // namespace

IniDocument::IniDocument(const QByteArray& bytes)
{
    qsizetype at = 0;
    if (bytes.startsWith(kByteOrderMark)) {
        byteOrderMark_ = true;
        at = 3;
    }
    bool newlineKnown = false;
    while (at < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', at);
        if (newline < 0) {
            lines_.append(Line{bytes.mid(at), {}});
            break;
        }
        const bool crlf = newline > at && bytes[newline - 1] == '\r';
        const qsizetype textEnd = crlf ? newline - 1 : newline;
        lines_.append(Line{bytes.mid(at, textEnd - at), crlf ? "\r\n" : "\n"});
        if (!newlineKnown) {
            newline_ = lines_.back().ending;
            newlineKnown = true;
        }
        at = newline + 1;
    }
}

QByteArray IniDocument::bytes() const
{
    QByteArray all;
    if (byteOrderMark_)
        all += kByteOrderMark;
    for (const Line& line : lines_)
        all += line.text + line.ending;
    return all;
}

IniDocument::Place IniDocument::find(const QByteArray& section, const QByteArray& key) const
{
    // Keys before the first header belong to no section. A section that appears again goes on
    // where it left off; new keys join its first occurrence.
    Place place;
    bool inSection = false, inFirstOccurrence = false;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const ParsedLine line = parseLine(lines_[i].text);
        if (line.kind == ParsedLine::Section) {
            inSection = sameName(line.name, section);
            inFirstOccurrence = inSection && place.sectionLine < 0;
            if (inFirstOccurrence)
                place.sectionLine = i;
        } else if (line.kind == ParsedLine::Key && inSection) {
            if (sameName(line.name, key)) {
                place.keyLine = i;
                return place;
            }
            if (inFirstOccurrence)
                place.sectionLine = i;
        }
    }
    return place;
}

std::optional<QByteArray> IniDocument::value(const QByteArray& section, const QByteArray& key) const
{
    const Place place = find(section.trimmed(), key.trimmed());
    if (place.keyLine < 0)
        return std::nullopt;
    const QByteArray& text = lines_[place.keyLine].text;
    const ParsedLine line = parseLine(text);
    return text.mid(line.valueBegin, line.valueEnd - line.valueBegin);
}

void IniDocument::setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const QByteArray sectionName = section.trimmed(), keyName = key.trimmed(), newValue = value.trimmed();
    const Place place = find(sectionName, keyName);
    if (place.keyLine >= 0) {
        // Only the value changes: the key as the user spelled it, the spacing and the line ending stay.
        QByteArray& text = lines_[place.keyLine].text;
        const ParsedLine line = parseLine(text);
        if (text.mid(line.valueBegin, line.valueEnd - line.valueBegin) != newValue)
            text = text.left(line.valueBegin) + newValue + text.mid(line.valueEnd);
        return;
    }
    if (place.sectionLine >= 0) {
        insert(place.sectionLine + 1, keyName + "=" + newValue);
        return;
    }
    if (!lines_.isEmpty() && !trimmed(lines_.back().text, 0, lines_.back().text.size()).isEmpty())
        insert(lines_.size(), {});
    insert(lines_.size(), "[" + sectionName + "]");
    insert(lines_.size(), keyName + "=" + newValue);
}

QList<QByteArray> IniDocument::sections() const
{
    QList<QByteArray> names;
    for (const Line& line : lines_) {
        const ParsedLine parsed = parseLine(line.text);
        if (parsed.kind != ParsedLine::Section)
            continue;
        if (std::none_of(names.begin(), names.end(), [&](const QByteArray& name) { return sameName(name, parsed.name); }))
            names.append(parsed.name);
    }
    return names;
}

void IniDocument::removeSection(const QByteArray& section)
{
    const QByteArray name = section.trimmed();
    bool inSection = false;
    QList<Line> kept;
    for (const Line& line : lines_) {
        const ParsedLine parsed = parseLine(line.text);
        if (parsed.kind == ParsedLine::Section)
            inSection = sameName(parsed.name, name);
        if (!inSection)
            kept.append(line);
    }
    // A file that ended without a line ending still does.
    if (kept.size() < lines_.size() && !kept.isEmpty() && lines_.back().ending.isEmpty())
        kept.back().ending.clear();
    lines_ = std::move(kept);
}

void IniDocument::insert(qsizetype at, const QByteArray& text)
{
    Line line{text, newline_};
    // A file that ended without a line ending still does.
    if (at == lines_.size() && at > 0 && lines_.back().ending.isEmpty()) {
        lines_.back().ending = newline_;
        line.ending.clear();
    }
    lines_.insert(at, line);
}

std::optional<int32_t> ParseIniInteger(const QString& text)
{
    QString digits = text.trimmed();
    bool negative = false;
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
    if (digits.isEmpty() || digits.startsWith('-') || digits.startsWith('+'))
        return std::nullopt;
    bool ok = false;
    const qlonglong magnitude = digits.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const qlonglong value = negative ? -magnitude : magnitude;
    // Hexadecimal values are 32-bit patterns: $FFFFFFFF reads as -1.
    if (base == 16 && !negative && value <= qlonglong{std::numeric_limits<uint32_t>::max()})
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

TIniFile::TIniFile(const QString& path) : path_(path)
{
    if (!QFileInfo::exists(path))
        return;  // created at the first Flush
    const FileContents contents = readFile(path);
    if (contents.read) {
        document_ = IniDocument(contents.bytes);
        return;
    }
    // Keep what could be read: the file is written anew at exit.
    const QString copy = path + ".unreadable";
    bool kept = false;
    if (!contents.bytes.isEmpty())
        kept = !replaceFile(copy, contents.bytes);
    readProblem_ = QString("The settings file \"%1\" could not be read; the defaults are used").arg(path)
        + (kept ? QString("; what could be read of it is kept in \"%1\"").arg(copy) : QString());
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QByteArray> value = document_.value(section.toUtf8(), key.toUtf8());
    return value ? QString::fromUtf8(*value) : defaultValue;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const
{
    return ParseIniInteger(ReadString(section, key, QString())).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteInteger(section, key, value ? 1 : 0);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // A line break in a value would start a line of its own: a key or section nobody wrote.
    QString oneLine = value;
    oneLine.replace('\r', ' ').replace('\n', ' ');
    Write write{section.toUtf8(), key.toUtf8(), oneLine.toUtf8(), ++writes_};
    document_.setValue(write.section, write.key, write.value);
    pending_.push_back(std::move(write));
}

void TIniFile::RemoveSection(const QString& section)
{
    Write write{section.toUtf8(), {}, {}, ++writes_, true};
    write.applyTo(document_);
    pending_.push_back(std::move(write));
}

void TIniFile::Write::applyTo(IniDocument& document) const
{
    if (removesSection)
        document.removeSection(section);
    else
        document.setValue(section, key, value);
}

std::optional<QString> TIniFile::Flush()
{
    const std::optional<FlushPlan> plan = PrepareFlush();
    if (!plan)
        return std::nullopt;
    Flushed flushed = WritePlan(*plan);
    std::optional<QString> failure = flushed.failure;
    FlushDone(*plan, std::move(flushed));
    return failure;
}

std::optional<TIniFile::FlushPlan> TIniFile::PrepareFlush() const
{
    if (pending_.empty())
        return std::nullopt;
    return FlushPlan{path_, document_, pending_};
}

TIniFile::Flushed TIniFile::WritePlan(const FlushPlan& plan)
{
    // Apply our writes to the file as it is now, not as it was at start: the capture source may
    // have been chosen meanwhile, or the user may have edited the file.
    const FileContents now = readFile(plan.path);
    Flushed flushed;
    flushed.written = now.read ? IniDocument(now.bytes) : plan.fallback;
    for (const Write& write : plan.writes)
        write.applyTo(flushed.written);
    const QByteArray bytes = flushed.written.bytes();
    if (!now.read || bytes != now.bytes) {
        if (const std::optional<QString> cause = replaceFile(plan.path, bytes))
            flushed.failure = QString("Cannot write the settings file \"%1\": %2").arg(plan.path, *cause);
    }
    return flushed;
}

void TIniFile::FlushDone(const FlushPlan& plan, Flushed flushed)
{
    if (flushed.failure || plan.writes.empty())
        return;
    // The document on disk, with the writes made since it was planned on top, as they will be.
    const uint64_t last = plan.writes.back().number;
    std::erase_if(pending_, [last](const Write& write) { return write.number <= last; });
    document_ = std::move(flushed.written);
    for (const Write& write : pending_)
        write.applyTo(document_);
}
