/*
 * Shows the kept runs in one window: a list to choose from, a graph, figures of the visible range,
 * a table of values, and forms for notes and settings. readRun fills the list model; the selection
 * decides which readable runs are copied into m_shown, and showCurves feeds graph, table and
 * figures from there. A curve's number in the graph is its run's index in m_shown, and m_values is
 * handed the address of one of those runs, so a change to m_shown has to be passed on to both.
 * File changes arrive through the watcher, wait for a short timer and are then appended or
 * redrawn; saving writes the settings file and reads the run again. The lists are built before the
 * layouts and connections that use them.
 */
#include "window.h"

#include "viewer/csvexport.h"
#include "viewer/printseam.h"
#include "measure/sensors.h"
#include "toolkit/lineaccessible.h"
#include "toolkit/modal.h"
#include "toolkit/savedialog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace viewer {

namespace {

// Changes of a file are read together after this pause: a download adds a
// row at a time, and the viewer need not read it once a row; four looks a
// second show a run growing smoothly enough.
constexpr int kReadPauseMs = 250;
// A run being written may be caught with half a line; it is read again
// this many times before it counts as damaged.
constexpr int kRereadsOfAHalfLine = 5;

// The buddy is what makes the letter after "&" in the text move the focus, since a label takes
// none itself. The buddy must therefore exist before its label.
QLabel* titleFor(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

// The model is set here, before the caller connects to selectionModel(): setModel gives the view a
// new selection model, and connections to an earlier one would stay silent. The view does not own
// the model, which has to outlive it.
QTableView* tableView(const QString& name, QAbstractItemModel* model)
{
    auto* view = new QTableView;
    view->setObjectName(name);
    view->setAccessibleName(name);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table instead of walking its cells; otherwise the order from setTabOrders
    // would be stuck in a long table of values.
    view->setTabKeyNavigation(false);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    return view;
}

// A path as a person reads it: the home folder as "~".
QString forReading(const QString& path)
{
    // The slash after the home folder keeps a neighbour out: with home "/home/a", "/home/a/x"
    // becomes "~/x" but "/home/ab/x" stays whole. The comparison is made with forward slashes, and
    // only the result gets the platform's separators.
    const QString home = QDir::homePath();
    const QString native = QDir::cleanPath(path);
    if (native == home || native.startsWith(home + QLatin1Char('/')))
        return QDir::toNativeSeparators(QStringLiteral("~") + native.mid(home.size()));
    return QDir::toNativeSeparators(native);
}

// True when path lies in folder or below it.
bool inside(const QString& path, const QString& folder)
{
    // The file's folder is resolved, not the file: a file about to be saved need not exist, and
    // canonicalFilePath gives an empty string for what is missing. Resolving both sides lets a
    // symbolic link to the kept folder count as that folder. While the kept folder does not exist,
    // nothing lies inside it.
    const QString dir = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    const QString kept = QFileInfo(folder).canonicalFilePath();
    return !kept.isEmpty() && (dir == kept || dir.startsWith(kept + QLatin1Char('/')));
}

// A list of codes with "unbekannt" first; an item's data is its code. Its
// accessible description is the chosen item: Orca speaks a list's label
// and role on focus, and its description, but not the item the toolkit
// reports as its value.
QComboBox* codeList(const QString& name, const QStringList& names, int firstCode)
{
    auto* box = new QComboBox;
    box->setObjectName(name);
    QObject::connect(box, &QComboBox::currentTextChanged, box,
                     [box](const QString& text) { box->setAccessibleDescription(text); });
    // The invalid QVariant is what chosenCode reads back as unknown. The other items count up from
    // firstCode: with 1, as for the inputs, the first name carries code 1; with 0, as for sensor
    // types and modes, it carries code 0.
    box->addItem(QStringLiteral("unbekannt"), QVariant());
    for (int i = 0; i < names.size(); ++i)
        box->addItem(names[i], firstCode + i);
    box->setAccessibleName(name);
    box->setAccessibleDescription(box->currentText());
    return box;
}

// Chooses the item of code; a code outside the list gets an item of its
// own, so that saving keeps it.
void chooseCode(QComboBox* box, std::optional<int> code)
{
    // Items added for an earlier run's unlisted code go first, so that they don't pile up from run
    // to run. They are known by the mark in UserRole + 1. Counting down keeps the remaining
    // indexes right after a removal, and stopping above 0 spares "unbekannt".
    for (int i = box->count() - 1; i > 0; --i)
        if (box->itemData(i, Qt::UserRole + 1).toBool())
            box->removeItem(i);
    if (!code) {
        box->setCurrentIndex(0);
        return;
    }
    // findData gives -1 for a code without an item. With codes 0 to 5 in the list, code 9 gets a
    // marked item "Code 9" at the end, and chosenCode returns 9 again on saving.
    int at = box->findData(*code);
    if (at < 0) {
        box->addItem(QStringLiteral("Code %1").arg(*code), *code);
        at = box->count() - 1;
        box->setItemData(at, true, Qt::UserRole + 1);
    }
    box->setCurrentIndex(at);
}

// Asks whether the data is valid rather than whether it is 0, because 0 is a real code for sensor
// types and modes.
std::optional<int> chosenCode(const QComboBox* box)
{
    const QVariant data = box->currentData();
    return data.isValid() ? std::optional<int>(data.toInt()) : std::nullopt;
}

}  // namespace

Window::Window(const QString& folder, const QStringList& files, QWidget* parent)
    : QMainWindow(parent), m_folder(folder), m_values(this), m_stats(this)
{
    // The title and interval fields answer a reader through the program's
    // own line interface: Qt's loops for good at a text's end.
    ui::installLineAccessible();
    setWindowTitle(QStringLiteral("Quorvel-Messungen"));
    setObjectName(QStringLiteral("QuorvelMessungen"));
    // Only files outside the kept folder are remembered here. Those inside are left to keptFiles
    // in rescan, and listing them here too would give them twice.
    for (const QString& file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        if (!inside(path, m_folder))
            m_extraFiles << path;
    }
    auto* split = new QSplitter(Qt::Horizontal);
    // The graph and the lists come first because the calls after them put these widgets into
    // layouts and connect to them. Widgets made without a parent get one when their layout takes
    // them in.
    m_graph = new Graph;
    buildLists();
    split->addWidget(buildLeftSide());

    auto* middle = new QWidget;
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    buildGraphSide();
    middleLayout->addWidget(m_graph, 3);
    middleLayout->addWidget(m_readout);
    middleLayout->addWidget(m_markers);
    middleLayout->addWidget(titleFor(QStringLiteral("&Kennzahlen des sichtbaren Bereichs"), m_statsView));
    middleLayout->addWidget(m_statsView, 1);
    split->addWidget(middle);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_valuesTitle);
    rightLayout->addWidget(m_valuesView, 1);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 5);
    split->setStretchFactor(2, 1);
    split->setSizes({440, 620, 240});
    setCentralWidget(split);
    buildMenus();
    setTabOrders();

    // One shot per batch: fileChanged starts the timer, and readChangedFiles works through what
    // has gathered by then.
    m_readTimer.setSingleShot(true);
    m_readTimer.setInterval(kReadPauseMs);
    connect(&m_readTimer, &QTimer::timeout, this, &Window::readChangedFiles);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &Window::fileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });

    // This first rescan fills the list but chooses nothing, as m_started is still false. The
    // choice is made below, from the files given or the newest readable run; a later rescan that
    // finds the first files chooses them itself.
    rescan();
    QStringList start;
    for (const QString& file : files)
        start << QFileInfo(file).absoluteFilePath();
    // Without files given, the newest run is what a teacher looks for.
    if (start.isEmpty()) {
        for (const Run& run : m_runs.runs()) {
            if (run.ok()) {
                start << run.path;
                break;
            }
        }
    }
    choose(start);
    m_started = true;
    m_runView->resizeColumnsToContents();
    resize(1300, 760);
}

// The left column: the runs, the teacher's notes on the chosen one, and the
// settings of the program that took it.
QWidget* Window::buildLeftSide()
{
    // Places widgets that buildLists has already made and connected; it creates only the frames,
    // labels and layouts around them.
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(titleFor(QStringLiteral("&Messungen in %1").arg(forReading(m_folder)), m_runView));
    leftLayout->addWidget(m_runView, 1);
    auto* notes = new QGroupBox(QStringLiteral("Versuch"));
    notes->setAccessibleName(QStringLiteral("Versuch"));
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->addWidget(m_runInfo);
    notesLayout->addWidget(titleFor(QStringLiteral("&Titel"), m_title));
    notesLayout->addWidget(m_title);
    notesLayout->addWidget(titleFor(QStringLiteral("&Notiz"), m_note));
    notesLayout->addWidget(m_note);
    notesLayout->addWidget(m_saveNotes);
    leftLayout->addWidget(notes);
    auto* program = new QGroupBox(QStringLiteral("Einstellungen der Messung"));
    program->setAccessibleName(QStringLiteral("Einstellungen der Messung"));
    auto* programLayout = new QFormLayout(program);
    programLayout->addRow(titleFor(QStringLiteral("E&ingang"), m_input), m_input);
    programLayout->addRow(titleFor(QStringLiteral("Sensort&yp"), m_sensorType), m_sensorType);
    programLayout->addRow(titleFor(QStringLiteral("Mod&us"), m_mode), m_mode);
    programLayout->addRow(titleFor(QStringLiteral("&Zeitintervall in ms"), m_interval), m_interval);
    programLayout->addRow(m_saveSettings);
    leftLayout->addWidget(program);
    return left;
}

// Runs, notes, settings, graph, figures, values: the order a teacher reads them.
void Window::setTabOrders()
{
    // Each call continues from the widget the last one ended on, so a widget put in between needs
    // two calls in place of one. Qt wants both widgets in the same window, which is why this runs
    // after setCentralWidget.
    setTabOrder(m_runView, m_title);
    setTabOrder(m_title, m_note);
    setTabOrder(m_note, m_saveNotes);
    setTabOrder(m_saveNotes, m_input);
    setTabOrder(m_input, m_sensorType);
    setTabOrder(m_sensorType, m_mode);
    setTabOrder(m_mode, m_interval);
    setTabOrder(m_interval, m_saveSettings);
    setTabOrder(m_saveSettings, m_graph);
    setTabOrder(m_graph, m_statsView);
    setTabOrder(m_statsView, m_valuesView);
}

void Window::buildLists()
{
    m_runView = tableView(QStringLiteral("Messungen"), &m_runs);
    m_runView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_runView->horizontalHeader()->setStretchLastSection(true);
    m_runView->verticalHeader()->hide();
    // Two different things are followed: the selection, which may hold several runs, decides what
    // is drawn, and the current row, which is one run, decides what the notes and settings forms
    // show and save.
    connect(m_runView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Window::chosenChanged);
    connect(m_runView->selectionModel(), &QItemSelectionModel::currentChanged, this, &Window::currentRunChanged);

    m_runInfo = new QLabel;
    m_runInfo->setObjectName(QStringLiteral("Datei"));
    m_runInfo->setWordWrap(true);
    m_runInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("Titel"));
    m_title->setAccessibleName(QStringLiteral("Titel"));
    m_note = new QPlainTextEdit;
    m_note->setObjectName(QStringLiteral("Notiz"));
    m_note->setAccessibleName(QStringLiteral("Notiz"));
    m_note->setTabChangesFocus(true);
    m_note->setMaximumHeight(110);
    m_saveNotes = new QPushButton(QStringLiteral("Titel und Notiz &speichern"));
    m_saveNotes->setObjectName(QStringLiteral("NotizSpeichern"));
    m_saveNotes->setAccessibleName(QStringLiteral("Titel und Notiz speichern"));
    // Nothing can be saved until a readable run is current; currentRunChanged then enables the
    // buttons and fields.
    m_saveNotes->setEnabled(false);
    connect(m_saveNotes, &QPushButton::clicked, this, &Window::saveNotesOfCurrent);

    m_input = codeList(QStringLiteral("Eingang"), measure::inputNames(), 1);
    m_sensorType = codeList(QStringLiteral("Sensortyp"), measure::sensorTypeNames(), 0);
    m_mode = codeList(QStringLiteral("Modus"), measure::sensorModeNames(), 0);
    m_interval = new QLineEdit;
    m_interval->setObjectName(QStringLiteral("Zeitintervall"));
    m_interval->setAccessibleName(QStringLiteral("Zeitintervall in ms"));
    m_saveSettings = new QPushButton(QStringLiteral("&Einstellungen speichern"));
    m_saveSettings->setObjectName(QStringLiteral("EinstellungenSpeichern"));
    m_saveSettings->setAccessibleName(QStringLiteral("Einstellungen speichern"));
    connect(m_saveSettings, &QPushButton::clicked, this, &Window::saveSettingsOfCurrent);
    connect(m_interval, &QLineEdit::returnPressed, this, &Window::saveSettingsOfCurrent);
    for (QWidget* w : std::initializer_list<QWidget*>{m_input, m_sensorType, m_mode, m_interval, m_saveSettings})
        w->setEnabled(false);

    m_valuesView = tableView(QStringLiteral("Werte"), &m_values);
    m_valuesView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_valuesView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_valuesTitle = titleFor(QStringLiteral("&Werte"), m_valuesView);
    // A row chosen in the table moves the graph's cursor. cursorMoved chooses rows itself, and
    // m_choosing is set meanwhile so that this does not send the cursor back to the graph in a
    // circle.
    connect(m_valuesView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_choosing && current.isValid() && m_valuesCurve >= 0)
                    m_graph->setCursorSpot({m_valuesCurve, current.row()});
            });
}

void Window::buildGraphSide()
{
    m_readout = new QLabel;
    m_readout->setObjectName(QStringLiteral("Cursor"));
    m_readout->setAccessibleName(QStringLiteral("Cursor"));
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_markers = new QLabel;
    m_markers->setObjectName(QStringLiteral("Marken"));
    m_markers->setAccessibleName(QStringLiteral("Marken"));
    m_markers->setWordWrap(true);
    m_markers->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_statsView = tableView(QStringLiteral("Kennzahlen"), &m_stats);
    m_statsView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_statsView->verticalHeader()->hide();
    m_statsView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    connect(&m_stats, &QAbstractItemModel::modelReset, m_statsView, &QTableView::resizeColumnsToContents);
    connect(m_graph, &Graph::cursorMoved, this, &Window::cursorMoved);
    connect(m_graph, &Graph::markersChanged, this, [this] { m_markers->setText(m_graph->markerText()); });
    // The figures follow the view once a turn of the event loop, however
    // many ranges a zoom step changed.
    m_statsTimer.setSingleShot(true);
    m_statsTimer.setInterval(0);
    connect(&m_statsTimer, &QTimer::timeout, this, &Window::updateStats);
    connect(m_graph, &Graph::viewChanged, &m_statsTimer, qOverload<>(&QTimer::start));
    // Fills the readout with its hint before any run is shown. m_shown is still empty here, so
    // cursorMoved returns before it touches the values table.
    cursorMoved();
    m_markers->setText(m_graph->markerText());
}

void Window::buildMenus()
{
    // The slot may be a lambda or a member function, hence auto; connecting with this as context
    // ends the connection with the window. An empty key sequence leaves the action without a
    // shortcut.
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& keys, auto slot) {
        QAction* action = menu->addAction(text);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    menuBar()->setAccessibleName(QStringLiteral("Menüleiste"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Datei"));
    add(file, QStringLiteral("Ordner neu &einlesen"), QKeySequence(Qt::Key_F5), [this] { rescan(); });
    file->addSeparator();
    add(file, QStringLiteral("Graph als &PNG speichern …"), QKeySequence(Qt::CTRL | Qt::Key_S),
        [this] { saveGraph(QStringLiteral("png")); });
    add(file, QStringLiteral("Graph als S&VG speichern …"), {}, [this] { saveGraph(QStringLiteral("svg")); });
    add(file, QStringLiteral("Graph als P&DF speichern …"), {}, [this] { saveGraph(QStringLiteral("pdf")); });
    add(file, QStringLiteral("Graph &drucken …"), QKeySequence::Print, &Window::printGraph);
    add(file, QStringLiteral("Gewählte Messungen als &CSV exportieren …"), QKeySequence(Qt::CTRL | Qt::Key_E),
        &Window::exportChosen);
    file->addSeparator();
    add(file, QStringLiteral("&Beenden"), QKeySequence(Qt::CTRL | Qt::Key_Q), &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&Ansicht"));
    add(view, QStringLiteral("&Alles zeigen"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { m_graph->showAll(); });
    // The two factors are reciprocal, 0.8 × 1.25 = 1, so a step in and a step out multiply to no
    // change. Changing one means changing the other.
    add(view, QStringLiteral("&Vergrößern"), QKeySequence(QKeySequence::ZoomIn), [this] { m_graph->zoomBy(0.8); });
    add(view, QStringLiteral("Ver&kleinern"), QKeySequence(QKeySequence::ZoomOut), [this] { m_graph->zoomBy(1.25); });
    view->addSeparator();
    add(view, QStringLiteral("Marke &1 am Cursor setzen"), QKeySequence(Qt::CTRL | Qt::Key_1), [this] { m_graph->setMarker(1); });
    add(view, QStringLiteral("Marke &2 am Cursor setzen"), QKeySequence(Qt::CTRL | Qt::Key_2), [this] { m_graph->setMarker(2); });
    view->addSeparator();
    add(view, QStringLiteral("Zum &Graphen"), QKeySequence(Qt::Key_F6), [this] { m_graph->setFocus(Qt::ShortcutFocusReason); });
}

QString Window::readoutText() const { return m_readout->text(); }
QString Window::markerText() const { return m_markers->text(); }

// Selects the rows of the paths in one step and makes the first one found current. Paths without a
// row are passed over, so callers may hand in runs that have left the list; if none is found, the
// selection is emptied.
void Window::choose(const QStringList& paths)
{
    QItemSelection selection;
    int first = -1;
    for (const QString& path : paths) {
        const int row = m_runs.rowOf(path);
        if (row < 0)
            continue;
        selection.select(m_runs.index(row, 0), m_runs.index(row, RunListModel::ColumnCount - 1));
        if (first < 0)
            first = row;
    }
    QItemSelectionModel* model = m_runView->selectionModel();
    // One select call for all rows means one change of selection, not a redraw per run. NoUpdate
    // below moves the current row without touching that selection.
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first >= 0)
        model->setCurrentIndex(m_runs.index(first, 0), QItemSelectionModel::NoUpdate);
    // Called directly because select may change nothing and then sends no signal. If the signal
    // has already done the work, the comparison of paths in chosenChanged ends a second pass
    // early, except when no run is shown.
    chosenChanged();
}

// Brings the list in line with the files that exist now. Only the paths are compared, not the
// contents; changed contents come through fileChanged.
void Window::rescan()
{
    // The folder may come later, made by the first download.
    const QString parent = QFileInfo(m_folder).absolutePath();
    // A missing folder can't be watched, so its parent is watched in its place. When the folder
    // appears there, directoryChanged leads back here and the folder itself gets its watch.
    if (QFileInfo(m_folder).isDir()) {
        if (!m_watcher.directories().contains(m_folder))
            m_watcher.addPath(m_folder);
    } else if (QFileInfo(parent).isDir() && !m_watcher.directories().contains(parent)) {
        m_watcher.addPath(parent);
    }
    QStringList files = keptFiles(m_folder) + m_extraFiles;
    // Still first as long as the list is empty and no paths have been remembered, so a start with
    // an empty folder counts the next scan as first again. This case fills the model in one go
    // instead of row by row.
    const bool first = m_runs.rowCount() == 0 && m_lastFolderEntries.isEmpty();
    const QString entries = files.join(QLatin1Char('\n'));
    if (entries == m_lastFolderEntries && !first)
        return;
    m_lastFolderEntries = entries;
    if (first) {
        QList<Run> runs;
        runs.reserve(files.size());
        for (const QString& path : files)
            runs << readRun(path);
        m_runs.setRuns(std::move(runs));
        // The first files of a folder that was empty or missing at the
        // start: a download under way, shown as the later ones are.
        if (m_started) {
            for (const QString& path : files)
                m_watcher.addPath(path);
            choose(files);
        }
        return;
    }
    // Later, only what came or went: a new file is a download under way
    // (or just ended), which is read, followed and shown beside the others.
    const QSet<QString> now(files.begin(), files.end());
    // Goes over a copy, because removePath changes the model's own list during the loop.
    for (const Run& run : QList<Run>(m_runs.runs()))
        if (!now.contains(run.path))
            m_runs.removePath(run.path);
    QStringList added;
    for (const QString& path : files) {
        if (m_runs.rowOf(path) >= 0)
            continue;
        m_runs.put(readRun(path));
        m_watcher.addPath(path);
        added << path;
    }
    // New files join the runs already shown rather than replacing them, so a teacher's comparison
    // stays on the graph while a download comes in. If files only went, chosenChanged checks what
    // is left of the selection.
    if (!added.isEmpty()) {
        QStringList chosen;
        for (const Run& run : m_shown)
            chosen << run.path;
        choose(chosen + added);
    } else {
        chosenChanged();
    }
}

// Rebuilds m_shown from the selected rows, leaving out runs that could not be read. A selected
// damaged run therefore has its reason in the form but no curve.
void Window::chosenChanged()
{
    QList<Run> shown;
    const QModelIndexList rows = m_runView->selectionModel()->selectedRows();
    QList<int> order;
    for (const QModelIndex& index : rows)
        order << index.row();
    // selectedRows need not come in list order. Sorting makes the order of curves, and so the
    // numbers the graph knows them by, depend on the list and not on the order of clicks.
    std::sort(order.begin(), order.end());
    for (int row : order)
        if (m_runs.run(row).ok())
            shown << m_runs.run(row);
    QStringList before, after;
    for (const Run& run : m_shown)
        before << run.path;
    for (const Run& run : shown)
        after << run.path;
    // The same paths mean the same curves, and redrawing them would be wasted work. New contents
    // under the same path are not noticed here: reread and readChangedFiles put those into m_shown
    // themselves. An empty choice goes on, so that the graph is cleared.
    if (before == after && !shown.isEmpty())
        return;
    m_shown = std::move(shown);
    watchFiles();
    showCurves();
}

// Adds watches and takes none away, so a run no longer shown is still followed and its row in the
// list stays up to date.
void Window::watchFiles()
{
    QStringList paths;
    for (const Run& run : m_shown)
        paths << run.path;
    const QStringList watched = m_watcher.files();
    for (const QString& path : paths)
        if (!watched.contains(path))
            m_watcher.addPath(path);
}

void Window::showCurves()
{
    // All curves share one x axis: seconds if every shown run knows its interval, entry numbers as
    // soon as one does not.
    bool allTimed = true;
    QStringList valueTitles;
    for (const Run& run : m_shown) {
        allTimed = allTimed && run.timeKnown;
        if (!valueTitles.contains(run.valueTitle()))
            valueTitles << run.valueTitle();
    }
    QList<Curve> curves;
    for (const Run& run : m_shown) {
        Curve c;
        c.name = run.name();
        c.y = run.values;
        c.formatY = run.formatValue;
        if (allTimed || !run.timeKnown) {
            c.x = run.x;
            // The functions hold their own copy of the run, since the graph keeps them after this
            // loop and m_shown may be replaced in the meantime.
            c.formatX = [run](double x) { return run.formatX(x); };
            c.formatDX = [run](double dx) { return run.formatDX(dx); };
            c.formatSlope = [run](double s) { return run.formatSlope(s); };
        } else {
            // A timed run beside one without time: both by entry number.
            Run asEntries = run;
            // Clearing timeKnown in the copy makes its texts those of a run without an interval.
            // Three values taken at 0, 0.5 and 1 s get x = 1, 2, 3, counted from 1.
            asEntries.timeKnown = false;
            c.x.resize(run.values.size());
            for (qsizetype i = 0; i < c.x.size(); ++i)
                c.x[i] = double(i + 1);
            c.formatX = [asEntries](double x) { return asEntries.formatX(x); };
            c.formatDX = [asEntries](double dx) { return asEntries.formatDX(dx); };
            c.formatSlope = [asEntries](double s) { return asEntries.formatSlope(s); };
        }
        curves << c;
    }
    // Kept for readChangedFiles, which must number appended points in the same way as the curves
    // drawn here.
    m_byEntry = !allTimed;
    QString xTitle;
    // The first run gives a title in any case, and a later one replaces it if it fits the axis.
    // With a timed run followed by an untimed one, "Zeit in s" gives way to the untimed run's
    // title.
    for (const Run& run : m_shown)
        if (xTitle.isEmpty() || run.timeKnown == allTimed)
            xTitle = run.xTitle();
    m_graph->setCurves(curves, xTitle, valueTitles.join(QStringLiteral(" / ")));
    showValuesOf(m_shown.isEmpty() ? -1 : 0);
    updateStats();
}

// A curve of -1 empties the table. Otherwise the model is given the address of a run inside
// m_shown, so after m_shown is rebuilt this has to run again before the table is used; showCurves
// sees to that.
void Window::showValuesOf(int curve)
{
    m_valuesCurve = curve;
    m_values.setRun(curve < 0 ? nullptr : &m_shown[curve]);
    m_valuesTitle->setText(curve < 0 ? QStringLiteral("&Werte") : QStringLiteral("&Werte: %1").arg(m_shown[curve].name()));
}

void Window::cursorMoved()
{
    const QString text = m_graph->readout();
    m_readout->setText(text.isEmpty() ? QStringLiteral("Cursor: Maus über den Graphen führen oder dort die Pfeiltasten drücken")
                                      : QStringLiteral("Cursor: ") + text);
    const Spot cursor = m_graph->cursorSpot();
    // The graph may have no cursor, or name a curve that m_shown does not hold; the readout is
    // then all there is to update.
    if (cursor.curve < 0 || cursor.curve >= m_shown.size())
        return;
    m_choosing = true;
    if (cursor.curve != m_valuesCurve)
        showValuesOf(cursor.curve);
    const QModelIndex row = m_values.index(cursor.index, 0);
    m_valuesView->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_valuesView->scrollTo(row);
    m_choosing = false;
}

void Window::updateStats()
{
    // The runs go over in the order of m_shown, which is also the order in which showCurves gave
    // the graph its curves.
    QList<const Run*> runs;
    for (const Run& run : m_shown)
        runs << &run;
    m_stats.setStats(runs, m_graph->visibleStats());
}

void Window::currentRunChanged()
{
    const QModelIndex current = m_runView->selectionModel()->currentIndex();
    if (!current.isValid()) {
        m_runInfo->clear();
        m_saveNotes->setEnabled(false);
        for (QWidget* w : std::initializer_list<QWidget*>{m_input, m_sensorType, m_mode, m_interval, m_saveSettings})
            w->setEnabled(false);
        return;
    }
    const Run& run = m_runs.run(current.row());
    const QString file = forReading(run.path);
    // A damaged run shows its reason below the path, and its fields are switched off below, so no
    // settings file gets written for it.
    m_runInfo->setText(run.ok() ? file : QStringLiteral("%1\n%2").arg(file, run.reason));
    m_title->setText(run.title);
    m_note->setPlainText(run.note);
    m_title->setEnabled(run.ok());
    m_note->setEnabled(run.ok());
    m_saveNotes->setEnabled(run.ok());
    // A run without settings offers the input its values came from: the
    // CSV says it.
    const measure::RunSettings& settings = run.settings;
    chooseCode(m_input, settings.input ? settings.input : run.valuesInput);
    chooseCode(m_sensorType, settings.sensorType);
    chooseCode(m_mode, settings.mode);
    // An unknown interval leaves the field empty, which readInterval takes as unknown again:
    // saving without touching the field does not invent a value.
    m_interval->setText(settings.intervalMs ? QString::number(*settings.intervalMs) : QString());
    for (QWidget* w : std::initializer_list<QWidget*>{m_input, m_sensorType, m_mode, m_interval, m_saveSettings})
        w->setEnabled(run.ok());
}

void Window::saveSettingsOfCurrent()
{
    const std::optional<Run> current = currentReadableRun();
    if (!current)
        return;
    const Run& run = *current;
    Correction c;
    c.input = chosenCode(m_input);
    c.sensorType = chosenCode(m_sensorType);
    c.mode = chosenCode(m_mode);
    QString error;
    // The interval is read first, and only if that succeeds is saveCorrection called. Whichever
    // fails has put its reason into error, and the fields keep what was typed for another try.
    if (!readInterval(m_interval->text(), &c.intervalMs, &error) || !saveCorrection(run, c, &error)) {
        tell(error);
        return;
    }
    reread(run.path);
}

// Returns a copy, not a reference into the model: the save methods still use the run's path while
// reread replaces the row it came from.
std::optional<Run> Window::currentReadableRun() const
{
    const QModelIndex current = m_runView->selectionModel()->currentIndex();
    if (!current.isValid() || !m_runs.run(current.row()).ok())
        return std::nullopt;
    return m_runs.run(current.row());
}

// After saving, the run is read from disk again, so that the list and graph show what was really
// stored. A shown run is drawn anew with all others, because a changed interval or sensor can
// change the shared axis and its titles.
void Window::reread(const QString& path)
{
    const Run again = readRun(path);
    m_runs.put(again);
    for (Run& shown : m_shown) {
        if (shown.path == path) {
            shown = again;
            showCurves();
            break;
        }
    }
}

void Window::saveNotesOfCurrent()
{
    const std::optional<Run> current = currentReadableRun();
    if (!current)
        return;
    const Run& run = *current;
    QString error;
    if (!saveNotes(run, m_title->text(), m_note->toPlainText(), &error)) {
        tell(error);
        return;
    }
    reread(run.path);
}

void Window::fileChanged(const QString& path)
{
    // The watch goes until the file is read: a download writes a line a
    // row, and every line would wake the viewer.
    m_watcher.removePath(path);
    m_changed.insert(path);
    // A running timer is not started again, so changes in several files can't keep pushing the
    // reading back: the batch is read about 250 ms after its first change.
    if (!m_readTimer.isActive())
        m_readTimer.start();
}

void Window::readChangedFiles()
{
    // The set is emptied before the loop, because fileChanged puts a half-written file back into
    // it for the next round.
    const QSet<QString> changed = std::exchange(m_changed, {});
    bool rebuild = false;
    for (const QString& path : changed) {
        if (!QFileInfo::exists(path)) {
            m_runs.removePath(path);
            continue;
        }
        // Watched again before reading, so no line written meanwhile is missed.
        if (!m_watcher.files().contains(path))
            m_watcher.addPath(path);
        const Run run = readRun(path);
        const int row = m_runs.rowOf(path);
        const bool wasOk = row >= 0 && m_runs.run(row).ok();
        // Only a run that was readable before gets this patience. Bad readings 1 to 5 find a count
        // of 0 to 4 and are put off; the sixth finds 5 and is taken as damage. A good reading
        // clears the count, so the next half line starts from 0.
        if (!run.ok() && wasOk && m_rereads[path] < kRereadsOfAHalfLine) {
            ++m_rereads[path];
            fileChanged(path);
            continue;
        }
        m_rereads.remove(path);
        m_runs.put(run);
        for (int n = 0; n < m_shown.size(); ++n) {
            Run& shown = m_shown[n];
            if (shown.path != path)
                continue;
            const qsizetype had = shown.values.size();
            // Grown means that the old values are still there, unchanged and at the front, and
            // that the interval is known or unknown as before. Anything else would leave wrong
            // points or a wrong axis and needs a full redraw. Equal length passes too, with
            // nothing to append.
            const bool grew = run.ok() && run.values.size() >= had && run.timeKnown == shown.timeKnown &&
                              run.values.mid(0, had) == shown.values;
            if (!grew) {
                rebuild = true;
                shown = run;
                continue;
            }
            // Only the new points are passed on. If 3 values were shown and 5 are there now, x
            // holds the last two, and by entry number they become 3 + 0 + 1 = 4 and 3 + 1 + 1 = 5.
            QVector<double> x = run.x.mid(had);
            if (m_byEntry)
                for (qsizetype i = 0; i < x.size(); ++i)
                    x[i] = double(had + i + 1);
            // The run is replaced in its place in m_shown, so the address that the values table
            // may hold stays good, and the table is told of the growth afterwards.
            shown = run;
            m_graph->appendPoints(n, x, run.values.mid(had));
            m_values.grew(&shown);
        }
    }
    if (rebuild) {
        // A run that became damaged or changed other than by growing.
        QList<Run> keep;
        for (const Run& run : m_shown)
            if (run.ok())
                keep << run;
        // Runs that are no longer readable leave m_shown here, which shifts the numbers of those
        // behind them; showCurves then gives the graph and the table the new order.
        m_shown = keep;
        showCurves();
    } else {
        updateStats();
    }
}

void Window::saveGraph(const QString& suffix)
{
    TSaveDialog dialog(this);
    dialog.Title = QStringLiteral("Graph als %1 speichern").arg(suffix.toUpper());
    dialog.DefaultExt = suffix;
    if (!dialog.Execute())
        return;
    // Asked after the dialog, since only then is the target known. A refusal writes nothing and
    // ends the command.
    if (inside(dialog.FileName, m_folder)) {
        tell(QStringLiteral("Im Ordner %1 bleiben nur die Messungen selbst. Wählen Sie einen anderen Ordner.").arg(m_folder));
        return;
    }
    QString error;
    if (!m_graph->saveImage(dialog.FileName, &error))
        tell(error);
}

void Window::printGraph()
{
    QPrinter printer(QPrinter::HighResolution);
    // Orientation and name are set before the printer is chosen, so the choice starts from
    // landscape. If it is cancelled, nothing is printed.
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("Quorvel-Messungen"));
    if (!printSeam().choosePrinter(printer, this))
        return;
    m_graph->printOn(printer);
}

void Window::exportChosen()
{
    // Exports m_shown, the readable runs among those selected, in list order. A selection of
    // damaged runs alone therefore gets this message too, before any file name is asked for.
    if (m_shown.isEmpty()) {
        tell(QStringLiteral("Wählen Sie zuerst eine oder mehrere Messungen in der Liste."));
        return;
    }
    TSaveDialog dialog(this);
    dialog.Title = QStringLiteral("Gewählte Messungen als CSV exportieren");
    dialog.DefaultExt = QStringLiteral("csv");
    if (!dialog.Execute())
        return;
    // The kept files are the measurements themselves: the viewer writes none.
    if (inside(dialog.FileName, m_folder)) {
        tell(QStringLiteral("Im Ordner %1 bleiben nur die Messungen selbst. Wählen Sie einen anderen Ordner.").arg(m_folder));
        return;
    }
    QString error;
    if (!exportCsv(dialog.FileName, m_shown, &error))
        tell(error);
}

void Window::tell(const QString& text)
{
    ui::showMessage(ui::MessageKind::Message, QStringLiteral("Quorvel-Messungen"), text, ui::MessageIcon::Warning);
}

}  // namespace viewer
