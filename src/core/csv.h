#pragma once
// The CSV the program writes ("events.csv", "runs.csv", the analysis's summaries) and reads back.

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

// One field as the logs write it: line breaks become spaces, so that a record stays one line; a field
// holding a comma or a quote is quoted, with each quote doubled inside.
QString csvField(QString text);

// A text field (a subject, a detail, a recording, a source, file names) guarded against a spreadsheet
// that would run it as a formula: one that begins with '=', '+', '-', '@', a tab, a carriage return or
// an apostrophe gets an apostrophe in front (the last so that the guard can always be undone). Numbers
// are never guarded; the value is raw wherever else it goes. Quote it with csvField afterwards.
QString guardCsvText(QString text);
// The text as it was before guardCsvText: exactly one leading apostrophe taken off, if there is one.
QString unguardCsvText(QString text);
std::string_view unguardCsvText(std::string_view text);

// One line of CSV as the logs write it: fields quoted where they hold a comma or a quote, a quote
// doubled inside. A quote left open takes the rest of the line, so that one broken line cannot hide
// the lines after it.
std::vector<std::string> splitCsvLine(std::string_view line);
QStringList splitCsvLine(const QString& line);
