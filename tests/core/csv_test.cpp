/*
 * Pins how a CSV field is written and read back, from tables of literal cases. Writing goes
 * through guardCsvText and then csvField; reading undoes them in reverse, through splitCsvLine and
 * then unguardCsvText. Splitting and unguarding are each called on QString and on bytes, and both
 * forms must give the same text.
 */
#include "core/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Csv, FieldsAreQuotedOnlyWhereTheyMustAndKeepToOneLine)
{
    // A line break turns into one space, and \r\n counts as a single break, so text with breaks
    // alone needs no quotes; a comma or a quote still forces them.
    const struct {
        QString text;
        QString written;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines\nand\rmore", "two lines and more"},
        {"line\nwith, comma", "\"line with, comma\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvField(c.text), c.written) << c.text.toStdString();
}

TEST(Csv, ALineOfWrittenFieldsSplitsBackIntoThem)
{
    // The empty first and last fields check that a separator at either end of the line still
    // yields a field.
    const QStringList fields = {"", "x", "a,b", "\"quoted\"", "mid\"dle", ",", "\"\"", "é, ü \"ß\"", ""};
    QStringList written;
    for (const QString& field : fields)
        written << csvField(field);
    const QString line = written.join(',');
    EXPECT_EQ(splitCsvLine(line), fields);

    // The same line as UTF-8, where é, ü and ß take more than one byte. The temporary array lasts
    // only for this statement, which is enough because the result holds its own strings.
    const std::vector<std::string> bytes = splitCsvLine(std::string_view(line.toUtf8().constData()));
    ASSERT_EQ(bytes.size(), size_t(fields.size()));
    for (qsizetype i = 0; i < fields.size(); ++i)
        EXPECT_EQ(QString::fromStdString(bytes[size_t(i)]), fields[i]);
}

TEST(Csv, LinesWrittenByHandSplitAsTheLogsRead)
{
    const struct {
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"", {""}},
        {",", {"", ""}},
        {"a,b,c", {"a", "b", "c"}},
        // A quote inside a field that did not begin with one is text.
        {"a\"b,c", {"a\"b", "c"}},
        // A quote left open takes the rest of the line, commas and all.
        {"1,\"open, never closed,2", {"1", "open, never closed,2"}},
        // Text after a closing quote stays in its field.
        {"\"a\"b,c", {"ab", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCsvLine(std::string_view(c.line)), c.fields) << c.line;
}

TEST(Csv, TextAFormulaWouldStartWithIsGuardedAndComesBackAsItWas)
{
    const struct {
        QString text;
        QString guarded;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1", "'+1"},
        {"-5 trial", "'-5 trial"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"'t Veld", "''t Veld"},
        {"''", "'''"},
        {"a=b", "a=b"},
        {" =x", " =x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(guardCsvText(c.text), c.guarded);
        // Text that already begins with an apostrophe gets another, so taking one off restores it:
        // 't Veld becomes ''t Veld and returns as 't Veld.
        EXPECT_EQ(unguardCsvText(guardCsvText(c.text)), c.text);
        const std::string bytes = c.guarded.toStdString();
        EXPECT_EQ(unguardCsvText(std::string_view(bytes)), c.text.toStdString());
    }
    // Guarded, quoted and split, one apostrophe comes off again.
    const QString written = csvField(guardCsvText("=a,b"));
    EXPECT_EQ(written, "\"'=a,b\"");
    EXPECT_EQ(unguardCsvText(splitCsvLine(written).value(0)), "=a,b");
}
