#pragma once
// An office started while the user still chooses the file to export to:
// in the background, from the press of "Data-Export" on, so that when the
// name is chosen the office is up and the template open. Nothing of it can
// be seen: the office shows no window and opens the workbook hidden. The
// next "Excel.Application" for the same kind of display takes it; one that
// was not taken (the dialog cancelled) is ended when its handle goes, its
// folder removed. startAhead (register.h) starts it. A start that fails here is forgotten: the application
// then starts its office as it always does, and fails the same way there.

#include "office.h"

#include <com/sun/star/lang/XComponent.hpp>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace calc {

// No display to show an office's windows on.
bool noDisplay();

// A workbook opened ahead, hidden, as a template, and its file as it was
// then: used only for an Open of that path while the file is unchanged.
struct AheadWorkbook {
    QString path;
    QByteArray stamp;
    css::uno::Reference<css::lang::XComponent> component;

    // Folder, file, size and times: what tells a file replaced or written.
    static QByteArray stampOf(const QString& path);
    bool serves(const QString& openedPath) const;
};

struct AheadOffice {
    std::unique_ptr<Office> office;
    AheadWorkbook workbook;  // no component when none was asked for or it failed
};

// The office started ahead for this kind of display, waited for; nothing
// when none was started, its start failed or it has died since.
std::optional<AheadOffice> takeAhead(bool headless);

}  // namespace calc
