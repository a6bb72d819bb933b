/*
 * Splits a command line in one pass over its characters, with quoted and inWord as its state.
 */
#include "execsplit.h"

ExecSplit splitExec(const QString& line)
{
    ExecSplit split;
    QString word;
    // Kept apart from word so that "" counts as an empty argument: a "" b gives three words.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == '"') {
                // The word goes on: a"b c"d is the one word ab cd.
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size()
                && QStringView(u"\"`$\\").contains(line[i + 1])) {
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c.isSpace()) {
            if (inWord)
                split.words << word;
            word.clear();
            inWord = false;
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        // No half-read command is left to start.
        split.words.clear();
        split.problem = QStringLiteral("a double quote is not closed");
        return split;
    }
    if (inWord)
        split.words << word;
    return split;
}
