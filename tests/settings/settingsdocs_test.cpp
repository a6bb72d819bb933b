// The README's settings table against the declared settings: every key of the file is in it once,
// under its section, with its default and, for a bounded number, its range; and it names no key the
// program does not have. A setting added, renamed or given another default or bound fails here until
// the table says so too.
#include "settings/settingsmodel.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>

namespace {

struct DocumentedKey {
    QString section;
    QString fallback;
    QString range;  // "min..max" when the row states one
};

// The table's rows by key; the table's own faults go to problems. A cell may name several keys
// ("before, after", "recent1 .. recent10"), with one default and range each or one for all.
QMap<QString, DocumentedKey> documentedKeys(const QString& markdown, QStringList& problems)
{
    QMap<QString, DocumentedKey> keys;
    const QStringList lines = markdown.split('\n');
    qsizetype at = lines.indexOf("| section | key | default | holds |");
    if (at < 0) {
        problems << "no settings table";
        return keys;
    }
    const QRegularExpression span(R"(^([a-z]+)(\d+) \.\. \1(\d+)$)");
    const QRegularExpression range(R"((-?\d+(?:\.\d+)?)\.\.(-?\d+(?:\.\d+)?))");
    for (at += 2; at < lines.size() && lines[at].startsWith('|'); ++at) {
        QStringList cells = lines[at].split('|');
        cells = cells.mid(1, cells.size() - 2);
        if (cells.size() != 4) {
            problems << "not four cells: " + lines[at];
            continue;
        }
        for (QString& cell : cells)
            cell = cell.trimmed();
        QStringList names;
        for (const QString& name : cells[1].split(", ")) {
            const QRegularExpressionMatch numbered = span.match(name);
            if (!numbered.hasMatch()) {
                names << name;
                continue;
            }
            for (int i = numbered.captured(2).toInt(); i <= numbered.captured(3).toInt(); ++i)
                names << numbered.captured(1) + QString::number(i);
        }
        const QStringList fallbacks = cells[2].split(", ");
        QStringList ranges;
        for (auto match = range.globalMatch(cells[3]); match.hasNext();)
            ranges << match.next().captured(0);
        if ((fallbacks.size() != 1 && fallbacks.size() != names.size())
            || (ranges.size() > 1 && ranges.size() != names.size())) {
            problems << "defaults or ranges that do not pair with the keys: " + lines[at];
            continue;
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString fallback = fallbacks.size() == 1 ? fallbacks[0] : fallbacks[i];
            const DocumentedKey key{cells[0], fallback == "(empty)" ? QString() : fallback,
                ranges.isEmpty()         ? QString()
                    : ranges.size() == 1 ? ranges[0]
                                         : ranges[i]};
            // The same key can be in two sections.
            const QString place = cells[0] + '/' + names[i];
            if (keys.contains(place))
                problems << "key twice: " + place;
            keys.insert(place, key);
        }
    }
    return keys;
}

QStringList tableProblems(const QString& markdown)
{
    QStringList problems;
    QMap<QString, DocumentedKey> documented = documentedKeys(markdown, problems);
    for (const SettingRow& row : SettingsModel::rows()) {
        const QString where = QString("%1/%2").arg(row.section, row.key);
        const auto found = documented.constFind(where);
        if (found == documented.cend()) {
            problems << "missing: " + where;
            continue;
        }
        if (found->fallback != row.fallback)
            problems << QString("%1: default %2 in the table, %3 declared").arg(where, found->fallback, row.fallback);
        const bool bounded = row.range && row.range->maximum != std::numeric_limits<int>::max();
        const QString declared = bounded ? QString("%1..%2").arg(row.range->minimum).arg(row.range->maximum)
            : row.realRange ? QString("%1..%2").arg(row.realRange->minimum).arg(row.realRange->maximum)
                            : QString();
        if (found->range != declared)
            problems << QString("%1: range \"%2\" in the table, \"%3\" declared").arg(where, found->range, declared);
        documented.remove(where);
    }
    for (auto stale = documented.cbegin(); stale != documented.cend(); ++stale)
        problems << "not declared: " + stale.key();
    return problems;
}

}  // namespace

TEST(SettingsDocs, ReadmeTableMatchesTheDeclarations)
{
    QFile readme(PLINDO_README);
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << PLINDO_README;
    const QStringList problems = tableProblems(QString::fromUtf8(readme.readAll()));
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

// The check itself: a table that has drifted from the declarations is caught, each way it can drift.
TEST(SettingsDocs, DriftedTablesAreCaught)
{
    QFile readme(PLINDO_README);
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << PLINDO_README;
    const QString good = QString::fromUtf8(readme.readAll());
    const struct {
        const char* what;
        QString from, to;
        QString problem;
    } cases[] = {
        {"a default", "| alarm | gap | 2 |", "| alarm | gap | 3 |", "alarm/gap: default 3 in the table, 2 declared"},
        {"a bound", "(clamped to 0..900)", "(clamped to 0..999)",
            "settings/drempel3: range \"0..999\" in the table, \"0..900\" declared"},
        {"a bound with a fraction", "(clamped to 0.1..600)", "(clamped to 0.1..60)",
            "run/lostafter: range \"0.1..60\" in the table, \"0.1..600\" declared"},
        {"a key of another section's name", "| run | start | manual |", "| run | begin | manual |", "missing: run/start"},
        {"a key left out", "| view | trail | 0 |", "| view | trial | 0 |", "missing: view/trail"},
        {"a key under another section", "| tuning | open |", "| view | open |", "missing: tuning/open"},
        {"one of a row's keys", "before, after", "before", "missing: record/after"},
        {"a place of a list", "recent1 .. recent10", "recent1 .. recent9", "missing: capture/recent10"},
        {"a key the program lacks", "| tuning | open |", "| tuning | open, size |", "not declared: tuning/size"},
        {"no table", "| section | key | default | holds |", "| section | key | holds |", "no settings table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString drifted = good;
        ASSERT_TRUE(drifted.contains(c.from));
        drifted.replace(c.from, c.to);
        const QStringList problems = tableProblems(drifted);
        EXPECT_TRUE(problems.contains(c.problem)) << problems.join('\n').toStdString();
    }
}
