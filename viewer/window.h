#pragma once
// The window "Quorvel-Messungen": the kept runs of the folder, newest first,
// several chosen at once; their graph with readout, markers and zoom; the
// figures of the visible range; the values of the cursor's run as a table;
// the title and note of a run; the graph saved or printed and the chosen runs
// exported as CSV. It follows the folder: a run that a download is writing
// appears and grows as its rows come. It never writes or moves a kept CSV;
// the only file it writes there is a run's settings file (title and note).

#include "viewer/graph.h"
#include "viewer/models.h"
#include "viewer/runs.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QTimer>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace viewer {

class Window : public QMainWindow {
    Q_OBJECT
public:
    // The runs of folder, and the files given (kept files elsewhere too),
    // which are chosen at the start.
    explicit Window(const QString& folder, const QStringList& files = {}, QWidget* parent = nullptr);

    Graph* graph() const { return m_graph; }
    QTableView* runView() const { return m_runView; }
    QTableView* valuesView() const { return m_valuesView; }
    QTableView* statsView() const { return m_statsView; }
    const RunListModel& runList() const { return m_runs; }
    // The runs the graph shows, in the list's order.
    const QList<Run>& shown() const { return m_shown; }
    QString readoutText() const;
    QString markerText() const;

    // Chooses the runs of these paths (the others are let go).
    void choose(const QStringList& paths);
    // Reads the folder again.
    void rescan();

    // The window's actions, as the menus hold them.
    void saveGraph(const QString& suffix);
    void printGraph();
    void exportChosen();
    void saveNotesOfCurrent();
    // The program's input, sensor type, mode and interval of the current
    // run, as the form holds them, into its settings file.
    void saveSettingsOfCurrent();

private:
    QWidget* buildLeftSide();
    void setTabOrders();
    void buildLists();
    void buildGraphSide();
    void buildMenus();
    void chosenChanged();
    void showCurves();
    void cursorMoved();
    void updateStats();
    void currentRunChanged();
    void fileChanged(const QString& path);
    void readChangedFiles();
    void watchFiles();
    void tell(const QString& text);
    // The values table shows this run of the graph (-1: none).
    void showValuesOf(int curve);
    // A run read again after its settings file changed: in the list, and in
    // the graph, table and figures when it is shown.
    void reread(const QString& path);
    // The run chosen in the list, when there is one and it could be read.
    std::optional<Run> currentReadableRun() const;

    QString m_folder;
    QStringList m_extraFiles;  // given files outside the folder
    RunListModel m_runs;
    QList<Run> m_shown;
    ValuesModel m_values;
    StatsModel m_stats;
    Graph* m_graph;
    QTableView* m_runView;
    QTableView* m_valuesView;
    QTableView* m_statsView;
    QLabel* m_valuesTitle;
    QLabel* m_readout;
    QLabel* m_markers;
    QLabel* m_runInfo;
    QLineEdit* m_title;
    QPlainTextEdit* m_note;
    QPushButton* m_saveNotes;
    QComboBox* m_input;
    QComboBox* m_sensorType;
    QComboBox* m_mode;
    QLineEdit* m_interval;
    QPushButton* m_saveSettings;
    QFileSystemWatcher m_watcher;
    // Files that changed since the last reading; read together a moment
    // later, so a download that adds a row at a time is not read per row.
    QSet<QString> m_changed;
    QTimer m_readTimer;
    QHash<QString, int> m_rereads;  // readings of a file that caught half a line
    QTimer m_statsTimer;
    QString m_lastFolderEntries;
    bool m_choosing = false;
    bool m_started = false;
    int m_valuesCurve = -1;  // the folder's first reading is done
    // The graph's x is the entry number for every run (one of them has no time).
    bool m_byEntry = false;
};

}  // namespace viewer
