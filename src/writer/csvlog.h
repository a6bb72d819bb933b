#pragma once
// The program's CSV logs ("events.csv", "runs.csv"): a line is appended whole, in one write, under a
// lock against another program on the same folder; a file gets its header line when it begins; and a
// file whose first line is another layout's is put aside under a name of its own, never rewritten.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <string_view>

struct CsvLog {
    QString folder;
    QString fileName;        // "events.csv"
    std::string_view header;  // without its newline
    QString asidePrefix;     // a file of another layout becomes asidePrefix + "YYYYMMDD-HHMMSS[-N].csv"
};

// Appends line (with its newline) to the log. A line that another program left unfinished is ended
// first, and ours is taken back when the disk fills up in the middle of it, so the file holds whole
// lines only. asideName gets the name a file of another layout was put aside as (clock names it;
// "-2", "-3", ... when that name is taken), or stays empty. Returns 0 or why the line could not be
// written.
int appendCsvLine(const CsvLog& log, const QByteArray& line, QDateTime (*clock)(), QString& asideName);

// The file open as fd begins with header as its whole first line (one its writer did not live to end
// counts too).
bool csvHasHeader(int fd, std::string_view header);
