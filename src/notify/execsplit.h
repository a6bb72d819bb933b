#pragma once
// A command line split into its program and arguments as a desktop entry's Exec is: words apart at
// white space, a word in double quotes kept whole, and inside the quotes a backslash before '"', '`',
// '$' or '\' taking that character as it is. Outside quotes a backslash takes the next character as
// it is too, so that a space or a quote can be written without them. No shell sees it.

#include <QString>
#include <QStringList>

struct ExecSplit {
    QStringList words;  // the program first; empty when the line is
    QString problem;    // why the line cannot be split (an open quote); empty when it can
};

ExecSplit splitExec(const QString& line);
