#pragma once
// The settings file: a plain INI file whose values are read once, at start, and written when the
// program asks (at exit, after a snapshot). It is the user's file as much as ours, so every line the
// program does not own stays as written: comments, blank lines, unknown keys and sections, their
// order, the line endings, a byte-order mark, and bytes that are no UTF-8. A write changes only the
// value part of its line, or adds the line. Section and key names match whatever their case; a value
// is the text after the first '=', trimmed, taken as it stands (no quotes, escapes or lists), so a
// video source described by hand reaches the program whole. Integers may be stored in decimal or
// hexadecimal (0x or $ prefix); a missing file, section or key, or a value that is no integer, gives
// the default. Booleans are written as 1 and 0 and read as any non-zero integer.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The lines of an INI file, kept byte for byte; only the lines that are set change.
class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(const QByteArray& bytes);

    QByteArray bytes() const;
    // The value of the first line of key in section (names in any case); none when there is no such line.
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;
    // Changes the value part of that line, or adds the line: after the last key of the section's first
    // occurrence, or in a new section at the end.
    void setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    // The names of the sections, trimmed, in the order they first appear; a name that appears again
    // (in any case) is listed once.
    QList<QByteArray> sections() const;
    // Takes every occurrence of section out: its header and the lines up to the next header.
    void removeSection(const QByteArray& section);

private:
    struct Line {
        QByteArray text;
        QByteArray ending;  // "\r\n", "\n", or none for a last line without one
    };
    struct Place {
        qsizetype keyLine = -1;      // the line that holds the key
        qsizetype sectionLine = -1;  // where a missing key goes after: the section's header or last key
    };
    Place find(const QByteArray& section, const QByteArray& key) const;
    void insert(qsizetype at, const QByteArray& text);

    bool byteOrderMark_ = false;
    QByteArray newline_ = "\n";  // the file's own, for the lines we add
    QList<Line> lines_;
};

class TIniFile {
public:
    explicit TIniFile(const QString& path);

    const QString& FileName() const { return path_; }
    // Why an existing file could not be read, when it could not; its values then take their defaults.
    const std::optional<QString>& ReadProblem() const { return readProblem_; }
    // The file as read, with the writes made since.
    const IniDocument& Document() const { return document_; }

    int32_t ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Takes the section out of the file, with every line in it.
    void RemoveSection(const QString& section);

    // Writes what changed to disk; the file is replaced whole, so a failed write keeps the old one, and
    // a later Flush tries again. The writes are applied to the file as it is then, so that lines
    // changed meanwhile, by hand or by another part of the program, stay. Nothing is written when no
    // value changed. Returns the reason when it could not be written.
    std::optional<QString> Flush();

    // The same in three steps, so that the disk may be left to another thread: what a flush would
    // write, taken on the file's own thread (nothing when no value changed); the file written from
    // it, on any thread, returning the document now on disk or why not; and the writes it held
    // marked as done, back on the file's thread. Writes made in between wait for the next flush.
    struct Write {
        QByteArray section, key, value;
        uint64_t number = 0;  // in the order they were made
        bool removesSection = false;  // takes section out instead of setting key
        void applyTo(IniDocument& document) const;
    };
    struct FlushPlan {
        QString path;
        IniDocument fallback;  // the document as we know it, for a file that cannot be read now
        std::vector<Write> writes;
    };
    struct Flushed {
        std::optional<QString> failure;
        IniDocument written;
    };
    std::optional<FlushPlan> PrepareFlush() const;
    static Flushed WritePlan(const FlushPlan& plan);
    void FlushDone(const FlushPlan& plan, Flushed flushed);

private:
    QString path_;
    IniDocument document_;        // as read at start, with our writes
    std::vector<Write> pending_;  // the writes not yet on disk, in order
    uint64_t writes_ = 0;         // writes made so far
    std::optional<QString> readProblem_;
};

// The integer forms a settings value may take: decimal, 0x... or $... hexadecimal, with a sign.
std::optional<int32_t> ParseIniInteger(const QString& text);
