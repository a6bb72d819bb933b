#pragma once
// The settings file: a plain INI file read once at start and written once at exit. Integers may be
// stored in decimal or hexadecimal (0x or $ prefix); a missing file, section or key, or a value that
// is no integer, gives the default. Booleans are written as 1 and 0 and read as any non-zero integer.

#include <QSettings>
#include <QString>

#include <cstdint>
#include <optional>

class TIniFile {
public:
    explicit TIniFile(const QString& path);

    const QString& FileName() const { return path_; }
    // Why an existing file could not be read, when it could not; its values then take their defaults.
    const std::optional<QString>& ReadProblem() const { return readProblem_; }

    int32_t ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteString(const QString& section, const QString& key, const QString& value);

    // Writes what changed to disk; the file is replaced whole, so a failed write keeps the old one.
    // Returns the reason when it could not be written.
    std::optional<QString> Flush();

private:
    QString path_;
    QSettings settings_;
    std::optional<QString> readProblem_;
};

// The integer forms a settings value may take: decimal, 0x... or $... hexadecimal, with a sign.
std::optional<int32_t> ParseIniInteger(const QString& text);
