/*
 * Finds automation members by name, runs their handlers and turns UNO exceptions into OLE errors.
 * The id from idOfName() is the member's table position plus one, and invoke() uses it to pick the
 * handler. Handlers can read their arguments with the helpers at the end, which throw when one is
 * absent.
 */
#include "object.h"

#include "ole/error.h"
#include "session.h"
#include "unoutil.h"

#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>

using namespace css;

namespace calc {

// Appending keeps ids already handed out valid; reordering would point them at other handlers.
void Object::member(const QString& name, Handler handler) { m_members.emplace_back(name, std::move(handler)); }

ole::DispId Object::idOfName(const QString& name, ole::Lcid)
{
    // Callers mostly spell a member as it is declared, and an export asks
    // for names some 360,000 times: the exact spelling is looked for first.
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].first == name)
            return static_cast<ole::DispId>(i + 1);
    }
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<ole::DispId>(i + 1);
    }
    throw ole::OleError(ole::hr::UnknownName, QStringLiteral("Unbekannter Name: %1").arg(name));
}

ole::Variant Object::invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid)
{
    // With three members, ids 1 to 3 pass; 0 and 4 are refused.
    if (id < 1 || static_cast<std::size_t>(id) > m_members.size())
        throw ole::OleError(ole::hr::MemberNotFound);
    m_session->checkUsable();
    try {
        return m_members[id - 1].second(kind, args);
    } catch (const ole::Exception&) {
        throw;
    } catch (const lang::DisposedException&) {
        // Caught before RuntimeException, its base class, which would otherwise take it.
        m_session->officeLost();
    } catch (const uno::RuntimeException& e) {
        // A dead office can also surface as a plain RuntimeException, so its state decides which
        // error the caller gets.
        if (!m_session->officeAlive())
            m_session->officeLost();
        failWith(QStringLiteral("LibreOffice meldet einen Fehler: %1").arg(fromOU(e.Message)));
    } catch (const uno::Exception& e) {
        failWith(QStringLiteral("LibreOffice meldet einen Fehler: %1").arg(fromOU(e.Message)));
    }
    return {};  // not reached: officeLost() throws
}

const ole::Variant& argument(const ole::Args& args, const QString& name, std::size_t position)
{
    for (const ole::Arg& a : args) {
        if (!a.name.isEmpty() && a.name.compare(name, Qt::CaseInsensitive) == 0)
            return a.value;
    }
    // Position counts unnamed arguments only, from 0: in (Name:=x, 5, 7), position 1 gives 7.
    std::size_t index = 0;
    for (const ole::Arg& a : args) {
        if (!a.name.isEmpty())
            continue;
        if (index++ == position)
            return a.value;
    }
    throw ole::OleError(ole::hr::ParamNotFound, QStringLiteral("Parameter %1 fehlt").arg(name));
}

QString textArgument(const ole::Args& args, const QString& name, std::size_t position)
{
    return argument(args, name, position).toText();
}

void failWith(const QString& description) { throw ole::OleError(ole::hr::Exception, description); }

}  // namespace calc
