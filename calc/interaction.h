#pragma once

#include <com/sun/star/task/XInteractionHandler.hpp>
#include <cppuhelper/implbase1.hxx>

namespace calc {

// Answers every question the office would put to a person: a locked file is
// opened for editing all the same (a read-only one would refuse the cells
// written into it; the result is saved under another name anyway). That
// covers another user's lock and the lock of our own that an office killed
// while it had the file open leaves behind. Everything else (password,
// repair, filter options) is declined, so loading fails instead of waiting.
class Interaction : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest>& request) override;
};

}  // namespace calc
