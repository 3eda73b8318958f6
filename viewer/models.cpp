/*
 * Feeds the viewer's three tables and tells attached views of changes through Qt's begin/end calls
 * and dataChanged. RunListModel owns its runs and keeps them in the order of newer(), which both
 * the full sort and the single insert use. ValuesModel and StatsModel hold only pointers to runs,
 * so those runs must stay alive and in place while they are shown. Cell texts come from the
 * formatters each run brings along, so units and decimals are not decided here.
 */
#include "models.h"

#include <QBrush>
#include <QColor>
#include <QRegularExpression>
#include <algorithm>

namespace viewer {

namespace {

const QString kTakenFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");

// The n of a second download of the same second, "... (n).csv"; 1 without.
int numberOfSecond(const QString& path)
{
    // A path ending in " (2).csv" gives 2 and so ranks before the plain file of that second, which
    // counts as 1. A number too large for int makes toInt() return 0.
    static const QRegularExpression pattern(QStringLiteral(" \\((\\d+)\\)\\.csv$"));
    const QRegularExpressionMatch match = pattern.match(path);
    return match.hasMatch() ? match.captured(1).toInt() : 1;
}

// Newest first, the later of one second first, as the measurement layer
// lists the files; names not of ours last, by name.
bool newer(const Run& a, const Run& b)
{
    if (a.taken.isValid() != b.taken.isValid())
        return a.taken.isValid();
    if (a.taken != b.taken)
        return a.taken > b.taken;
    const int na = numberOfSecond(a.path), nb = numberOfSecond(b.path);
    if (na != nb)
        return na > nb;
    // The path decides last, so two different files never tie and their order does not depend on
    // how they arrived.
    return a.path < b.path;
}

}  // namespace

void RunListModel::setRuns(QList<Run> runs)
{
    beginResetModel();
    m_runs = std::move(runs);
    std::sort(m_runs.begin(), m_runs.end(), newer);
    endResetModel();
}

int RunListModel::rowOf(const QString& path) const
{
    for (int row = 0; row < m_runs.size(); ++row)
        if (m_runs[row].path == path)
            return row;
    return -1;
}

int RunListModel::put(Run run)
{
    const int row = rowOf(run.path);
    // With path and time unchanged the sort key is the same, so the row can be overwritten where
    // it stands. Otherwise the old row goes first and the run is inserted anew.
    if (row >= 0 && m_runs[row].taken == run.taken) {
        m_runs[row] = std::move(run);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return row;
    }
    if (row >= 0)
        removePath(run.path);
    // Searched after the removal, since that shifts rows. With rows at 12:00 and 10:00, a run of
    // 11:00 lands at 1, because only the 12:00 row is newer.
    const int at = int(std::lower_bound(m_runs.begin(), m_runs.end(), run, newer) - m_runs.begin());
    beginInsertRows({}, at, at);
    m_runs.insert(at, std::move(run));
    endInsertRows();
    return at;
}

void RunListModel::removePath(const QString& path)
{
    const int row = rowOf(path);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_runs.removeAt(row);
    endRemoveRows();
}

QVariant RunListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_runs.size())
        return {};
    const Run& r = m_runs[index.row()];
    // A run that is not ok() is red across its whole row; its reason stands in the Sensor column,
    // while count and interval stay blank.
    if (role == Qt::ForegroundRole && !r.ok())
        return QBrush(QColor(150, 30, 30));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Taken: return r.taken.isValid() ? r.taken.toString(kTakenFormat) : r.path.section(QLatin1Char('/'), -1);
    case Count: return r.ok() ? QVariant(r.count) : QVariant(QString());
    case Sensor: return r.ok() ? r.sensorText : r.reason;
    case Interval: return r.ok() ? r.intervalText : QString();
    case Title: return r.title;
    default: return {};
    }
}

QVariant RunListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Taken: return QStringLiteral("Datum und Zeit");
    case Count: return QStringLiteral("Werte");
    case Sensor: return QStringLiteral("Sensor und Modus");
    case Interval: return QStringLiteral("Intervall");
    case Title: return QStringLiteral("Titel");
    default: return {};
    }
}

void ValuesModel::setRun(const Run* run)
{
    beginResetModel();
    // Keeps the pointer, not a copy: the run must stay alive and in place until the next setRun().
    // Null or a failed run empties the table.
    m_run = run && run->ok() ? run : nullptr;
    m_rows = m_run ? int(m_run->values.size()) : 0;
    endResetModel();
}

void ValuesModel::grew(const Run* run)
{
    if (!m_run || run != m_run)
        return;
    // m_rows is what the views have been told, while the run itself has already grown. With m_rows
    // at 10 and 12 values, rows 10 to 11 are announced; fewer values than before reset the table.
    const int rows = int(run->values.size());
    if (rows < m_rows) {
        setRun(run);
        return;
    }
    if (rows == m_rows)
        return;
    beginInsertRows({}, m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
}

int ValuesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

QVariant ValuesModel::data(const QModelIndex& index, int role) const
{
    if (!m_run || !index.isValid() || index.row() >= m_rows || role != Qt::DisplayRole)
        return {};
    const int i = index.row();
    return index.column() == 0 ? m_run->formatX(m_run->x[i]) : m_run->formatValue(m_run->values[i]);
}

QVariant ValuesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section == 0)
        return m_run && !m_run->timeKnown ? QStringLiteral("Nr.") : QStringLiteral("Zeit");
    return m_run ? m_run->quantity : QStringLiteral("Wert");
}

void StatsModel::setStats(const QList<const Run*>& runs, const QList<Stats>& stats)
{
    // New figures of the same runs change cells only: a view keeps its
    // layout, which a reset would make it compute again at every zoom step.
    if (runs == m_runs && stats.size() == m_stats.size()) {
        m_stats = stats;
        // Name is left out, as the runs are the same. Without rows there is no last cell to name,
        // hence the check.
        if (!m_stats.isEmpty())
            emit dataChanged(index(0, Count), index(int(m_stats.size()) - 1, ColumnCount - 1), {Qt::DisplayRole});
        return;
    }
    beginResetModel();
    // Both lists run in parallel: row n pairs m_runs[n] with m_stats[n]. The stats must not
    // outnumber the runs, because data() checks the row against m_stats alone.
    m_runs = runs;
    m_stats = stats;
    endResetModel();
}

QVariant StatsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_stats.size() || role != Qt::DisplayRole)
        return {};
    const Run& r = *m_runs[index.row()];
    const Stats& s = m_stats[index.row()];
    const bool any = s.count > 0;
    switch (index.column()) {
    case Name: return r.name();
    case Count: return s.count;
    case Min: return any ? r.formatValue(s.min) : QString();
    case Max: return any ? r.formatValue(s.max) : QString();
    case Mean: return any ? r.formatValue(s.mean) : QString();
    case Slope: return s.fit ? r.formatSlope(s.fit->slope) : QStringLiteral("–");
    case Intercept: return s.fit ? r.formatValue(s.fit->intercept) : QStringLiteral("–");
    default: return {};
    }
}

QVariant StatsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Name: return QStringLiteral("Messung");
    case Count: return QStringLiteral("Anzahl");
    case Min: return QStringLiteral("Minimum");
    case Max: return QStringLiteral("Maximum");
    case Mean: return QStringLiteral("Mittelwert");
    case Slope: return QStringLiteral("Steigung");
    case Intercept: return QStringLiteral("Achsenabschnitt");
    default: return {};
    }
}

}  // namespace viewer
