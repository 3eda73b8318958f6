#pragma once
// A recording stand-in for "Excel.Application": a small object graph
// (application, workbooks, workbook, sheets, cells, window) whose every call
// is written into one shared journal, with failures that a test scripts.

#include "ole/dispatch.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace fakeexcel {

struct Call {
    QString object;  // "Application", "Workbooks", "Workbook", "Sheet:<name>", "Cell", "Window", "SelectedSheets"
    QString member;  // as the caller named it
    ole::InvokeKind kind;
    ole::Args args;
    ole::Lcid lcid;
    bool lookedUp;  // the member name was looked up right before this call
    int instance;   // which created application the call belongs to
};

enum class FailureKind { Ole, Std, Other };

struct Failure {
    QString member;      // case-insensitive
    int nth = 1;         // the n-th call of that member fails (counted from 1)
    FailureKind kind = FailureKind::Ole;
};

// What the application knows and does; shared by all objects of the graph.
struct State {
    std::vector<Call> calls;
    int lookups = 0;
    std::vector<Failure> failures;
    QHash<QString, int> memberCounts;  // lower-case member -> calls so far

    bool failCreation = false;
    int created = 0;

    // Workbooks: files that Open refuses; sheets a new or opened workbook has.
    QStringList unopenable;
    QStringList newWorkbookSheets{QStringLiteral("Tabelle1")};
    QStringList openedWorkbookSheets{QStringLiteral("Tabelle1")};
    bool printerPresent = true;

    // Application state the calls leave behind.
    bool workbookOpen = false;
    QString openedFrom;  // the FileName of Open, empty for a new workbook
    QStringList sheets;
    QString activeSheet;
    int activeRow = 0, activeColumn = 0;
    QMap<QString, QMap<std::pair<int, int>, ole::Variant>> values;  // sheet -> (row, column) -> value
    QStringList savedAs;
    QStringList printed;
    std::vector<ole::Args> runs;
    bool quit = false;
    std::optional<bool> displayAlerts, visible;
    std::optional<ole::Variant> windowState;

    // Calls of one member, in order.
    std::vector<Call> callsOf(const QString& member) const;
    QStringList memberNames() const;
};

// Registers the fake under "Excel.Application" (and a class id of its own)
// for its lifetime. Each created application shares the one State.
class Registration {
public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    std::shared_ptr<State> state = std::make_shared<State>();
    // The most recently created application object, to watch its release.
    std::weak_ptr<ole::Dispatch> lastApplication;

    static const QUuid kClassId;
};

}  // namespace fakeexcel
