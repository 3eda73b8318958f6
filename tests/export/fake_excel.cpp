/*
 * Imitates the Excel automation object graph for tests without an Excel behind it. A client first
 * turns a member name into an id with idOfName, then passes that id to invoke, which journals the
 * call, applies scripted failures and lets answer change the state or hand out a child object. The
 * application object and its descendants share one State, so a sheet selected through one object
 * is the active sheet for the others. Registration makes the class creatable and holds that State,
 * where a test sets up conditions beforehand and reads the results afterwards.
 */
#include "fake_excel.h"

#include "ole/error.h"
#include "ole/registry.h"

#include <stdexcept>

namespace fakeexcel {

namespace {

using ole::Variant;

// Members each kind of object answers, lower-case.
const QHash<QString, QStringList>& membersByRole()
{
    // A member's position in its role's list is its dispatch id, so "Visible" on the application
    // gets id 2. Names must stay lower-case here, because idOfName lowers the caller's name before
    // searching and answer compares against these spellings.
    static const QHash<QString, QStringList> members{
        {QStringLiteral("Application"),
         {"application", "displayalerts", "visible", "windowstate", "workbooks", "activeworkbook", "activecell",
          "activewindow", "quit", "run"}},
        {QStringLiteral("Workbooks"), {"open", "add"}},
        {QStringLiteral("Workbook"), {"sheets", "activesheet", "saveas"}},
        {QStringLiteral("Sheet"), {"select", "cells"}},
        {QStringLiteral("Cell"), {"select", "value"}},
        {QStringLiteral("Window"), {"close", "selectedsheets"}},
        {QStringLiteral("SelectedSheets"), {"printout"}},
    };
    return members;
}

[[noreturn]] void refuse(const QString& why) { throw ole::OleError(ole::hr::Exception, why); }

// Accepts exactly one argument, and it must be named FileName in any case; a positional path fails
// with ParamNotFound.
QString fileNameArg(const ole::Args& args)
{
    if (args.size() != 1 || args[0].name.compare(QStringLiteral("FileName"), Qt::CaseInsensitive) != 0)
        throw ole::OleError(ole::hr::ParamNotFound);
    return args[0].value.toText();
}

// One class plays each role; m_role selects both the member list and the branch in answer.
// Instances must be owned by a shared_ptr, since the application hands itself out through
// shared_from_this.
class FakeObject : public ole::Dispatch, public std::enable_shared_from_this<FakeObject> {
public:
    FakeObject(std::shared_ptr<State> state, QString role, int instance, QString sheet = {}, int row = 0, int column = 0)
        : m_state(std::move(state)), m_role(std::move(role)), m_instance(instance), m_sheet(std::move(sheet)),
          m_row(row), m_column(column)
    {
    }

    ole::DispId idOfName(const QString& name, ole::Lcid) override
    {
        // Counted before the search, so lookups of unknown names are included.
        ++m_state->lookups;
        const qsizetype id = membersByRole().value(m_role).indexOf(name.toLower());
        if (id < 0)
            throw ole::OleError(ole::hr::UnknownName);
        m_lookedUpId = int(id);
        m_lookedUpName = name;
        return int(id);
    }

    Variant invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid lcid) override
    {
        const QStringList& names = membersByRole().value(m_role);
        if (id < 0 || id >= names.size())
            throw ole::OleError(ole::hr::MemberNotFound);
        const bool lookedUp = (id == m_lookedUpId);
        const QString shown = lookedUp ? m_lookedUpName : names.at(id);
        // A lookup vouches for one call only: repeating the call with a remembered id is
        // journalled with lookedUp false and the lower-case list name instead of the caller's
        // spelling.
        m_lookedUpId = -1;
        const QString object = m_role == QStringLiteral("Sheet") ? QStringLiteral("Sheet:") + m_sheet : m_role;
        // Journalled before any failure can be thrown, so refused and scripted-to-fail calls
        // appear in the journal too.
        m_state->calls.push_back(Call{object, shown, kind, args, lcid, lookedUp, m_instance});
        failIfScripted(names.at(id));
        return answer(names.at(id), kind, args);
    }

private:
    void failIfScripted(const QString& member)
    {
        // Counts run per member name across roles and application instances. With a failure set
        // for "select" and nth 2, selecting a sheet passes and selecting a cell right after it
        // fails.
        const int count = ++m_state->memberCounts[member];
        for (const Failure& f : m_state->failures) {
            if (f.member.compare(member, Qt::CaseInsensitive) != 0 || f.nth != count)
                continue;
            switch (f.kind) {
            case FailureKind::Ole: refuse(QStringLiteral("scripted failure of ") + member);
            case FailureKind::Std: throw std::runtime_error("scripted failure");
            case FailureKind::Other: throw 42;
            }
        }
    }

    // Makes a new object on each request, tied to the same State and instance number. It holds no
    // reference to its parent, so a child kept by the client does not keep the application object
    // alive.
    Variant child(const QString& role, QString sheet = {}, int row = 0, int column = 0)
    {
        return Variant(std::make_shared<FakeObject>(m_state, role, m_instance, std::move(sheet), row, column));
    }

    Variant answer(const QString& m, ole::InvokeKind kind, const ole::Args& args)
    {
        State& s = *m_state;
        if (m_role == QStringLiteral("Application")) {
            if (m == "application")
                return Variant(std::shared_ptr<ole::Dispatch>(shared_from_this()));
            if (m == "displayalerts")
                s.displayAlerts = args.at(0).value.toBool();
            else if (m == "visible")
                s.visible = args.at(0).value.toBool();
            else if (m == "windowstate")
                s.windowState = args.at(0).value;
            else if (m == "workbooks")
                return child(QStringLiteral("Workbooks"));
            else if (m == "activeworkbook") {
                if (!s.workbookOpen)
                    refuse(QStringLiteral("no workbook"));
                return child(QStringLiteral("Workbook"));
            } else if (m == "activecell") {
                // Row 0 means that no cell has been selected since the workbook was opened or
                // added.
                if (!s.workbookOpen || s.activeRow == 0)
                    refuse(QStringLiteral("no active cell"));
                return child(QStringLiteral("Cell"), s.activeSheet, s.activeRow, s.activeColumn);
            } else if (m == "activewindow") {
                if (!s.workbookOpen)
                    refuse(QStringLiteral("no window"));
                return child(QStringLiteral("Window"));
            } else if (m == "quit")
                s.quit = true;
            else if (m == "run")
                s.runs.push_back(args);
            return {};
        }
        if (m_role == QStringLiteral("Workbooks")) {
            const bool open = (m == "open");
            if (open) {
                const QString path = fileNameArg(args);
                // Refused before anything is changed, so a failed open leaves the previous
                // workbook's state as it was.
                if (s.unopenable.contains(path))
                    refuse(QStringLiteral("cannot open ") + path);
                s.openedFrom = path;
            } else {
                s.openedFrom.clear();
            }
            s.workbookOpen = true;
            s.sheets = open ? s.openedWorkbookSheets : s.newWorkbookSheets;
            // An empty sheet list yields an empty name here rather than an error.
            s.activeSheet = s.sheets.value(0);
            s.activeRow = s.activeColumn = 0;
            return {};
        }
        if (m_role == QStringLiteral("Workbook")) {
            if (m == "sheets") {
                const QString name = args.at(0).value.toText();
                // The comparison is case-sensitive: "tabelle1" is refused when the sheet is called
                // "Tabelle1".
                if (!s.sheets.contains(name))
                    refuse(QStringLiteral("no sheet ") + name);
                return child(QStringLiteral("Sheet"), name);
            }
            if (m == "activesheet")
                return child(QStringLiteral("Sheet"), s.activeSheet);
            s.savedAs << fileNameArg(args);
            return {};
        }
        if (m_role == QStringLiteral("Sheet")) {
            if (m == "select") {
                s.activeSheet = m_sheet;
                return {};
            }
            return child(QStringLiteral("Cell"), m_sheet, args.at(0).value.toInt32(), args.at(1).value.toInt32());
        }
        if (m_role == QStringLiteral("Cell")) {
            if (m == "select") {
                // Selecting a cell activates its sheet as well. After Cells(3, 2) of "Tabelle1" is
                // selected, activecell returns row 3, column 2 of that sheet.
                s.activeSheet = m_sheet;
                s.activeRow = m_row;
                s.activeColumn = m_column;
                return {};
            }
            if (kind == ole::InvokeKind::PropertyPut) {
                s.values[m_sheet][{m_row, m_column}] = args.at(0).value;
                return {};
            }
            // Any kind other than PropertyPut reads. A cell never written gives a default Variant,
            // and value() adds no entry to the map.
            return s.values.value(m_sheet).value({m_row, m_column});
        }
        if (m_role == QStringLiteral("Window")) {
            if (m == "close") {
                // Only the flag drops: activeworkbook, activecell and activewindow refuse from
                // here on, while sheet names and cell values remain for the test to inspect.
                s.workbookOpen = false;
                return {};
            }
            return child(QStringLiteral("SelectedSheets"));
        }
        // SelectedSheets.PrintOut
        if (!s.printerPresent)
            refuse(QStringLiteral("no printer"));
        s.printed << s.activeSheet;
        return {};
    }

    std::shared_ptr<State> m_state;
    QString m_role;
    int m_instance;
    QString m_sheet;
    int m_row, m_column;
    int m_lookedUpId = -1;
    QString m_lookedUpName;
};

}  // namespace

std::vector<Call> State::callsOf(const QString& member) const
{
    // Returns copies, so the result stays valid when later calls grow the journal.
    std::vector<Call> out;
    for (const Call& c : calls) {
        if (c.member.compare(member, Qt::CaseInsensitive) == 0)
            out.push_back(c);
    }
    return out;
}

QStringList State::memberNames() const
{
    QStringList out;
    for (const Call& c : calls)
        out << c.member;
    return out;
}

const QUuid Registration::kClassId{QStringLiteral("{6f1c2a4e-93b7-4d0a-8e61-5a0c7d9e2b13}")};

Registration::Registration()
{
    // The factory captures this, so the Registration must stay at its address while registered;
    // the destructor withdraws the class before the members go.
    ole::registerClass(kClassId, QStringLiteral("Excel.Application"), [this]() -> std::shared_ptr<ole::Dispatch> {
        if (state->failCreation)
            throw ole::OleError(ole::hr::ServerExecFailure);
        // Numbering starts at 1, and a creation refused above uses up no number.
        const int instance = ++state->created;
        auto app = std::make_shared<FakeObject>(state, QStringLiteral("Application"), instance);
        // Held weakly, so it expires once the client drops its last reference to the application.
        lastApplication = app;
        return app;
    });
}

Registration::~Registration() { ole::unregisterClass(kClassId); }

}  // namespace fakeexcel
