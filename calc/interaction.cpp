/*
 * Settles a question from the office without a person, by selecting at most one of the answers the
 * request offers. The type of the request decides which kind of answer is tried first.
 */
#include "interaction.h"

#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/document/OwnLockOnDocumentRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>

#include <type_traits>

using namespace css;

namespace calc {

void SAL_CALL Interaction::handle(const uno::Reference<task::XInteractionRequest>& request)
{
    const uno::Sequence<uno::Reference<task::XInteractionContinuation>> options = request->getContinuations();
    const uno::Type type = request->getRequest().getValueType();
    const bool locked = type == cppu::UnoType<document::LockedDocumentRequest>::get()
        || type == cppu::UnoType<document::OwnLockOnDocumentRequest>::get();
    // The tag is a null pointer that only carries the wanted type; the first option supporting
    // that interface is selected.
    const auto pick = [&](auto* tag) -> bool {
        using Kind = std::remove_pointer_t<decltype(tag)>;
        for (const auto& option : options) {
            uno::Reference<Kind> chosen(option, uno::UNO_QUERY);
            if (chosen.is()) {
                option->select();
                return true;
            }
        }
        return false;
    };
    if (locked && pick(static_cast<task::XInteractionDisapprove*>(nullptr)))
        return;
    if (pick(static_cast<task::XInteractionAbort*>(nullptr)) || pick(static_cast<task::XInteractionDisapprove*>(nullptr)))
        return;
    // None of the preferred kinds was offered: the first option is taken, so the request does not
    // stay unanswered.
    if (options.hasElements())
        options[0]->select();
}

}  // namespace calc
