#pragma once
// The item models of the viewer's lists: the kept runs (one row a file,
// newest first; a file that is not ours shows its reason), the values of one
// run (time and value with its unit) and the figures of the visible range.
// Views show them; a screen reader reads their cells.

#include "viewer/runs.h"
#include "viewer/stats.h"

#include <QAbstractTableModel>
#include <QList>

namespace viewer {

class RunListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Taken, Count, Sensor, Interval, Title, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void setRuns(QList<Run> runs);
    // Replaces the run of the same path, or puts a new one in its place by time.
    int put(Run run);
    void removePath(const QString& path);
    int rowOf(const QString& path) const;
    const Run& run(int row) const { return m_runs[row]; }
    const QList<Run>& runs() const { return m_runs; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_runs.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<Run> m_runs;
};

// The values of one run: "Zeit" and "Wert", each with its unit.
class ValuesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setRun(const Run* run);
    // Rows that came since (a run that grows).
    void grew(const Run* run);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const Run* m_run = nullptr;
    int m_rows = 0;
};

// One row a shown run: count, minimum, maximum, mean, slope and intercept of
// its visible points.
class StatsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Count, Min, Max, Mean, Slope, Intercept, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;
    void setStats(const QList<const Run*>& runs, const QList<Stats>& stats);
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_stats.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<const Run*> m_runs;
    QList<Stats> m_stats;
};

}  // namespace viewer
