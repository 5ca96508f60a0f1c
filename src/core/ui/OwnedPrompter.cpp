/*
 * Wraps another prompter: each request first runs the optional preparation step, then goes on as a
 * copy that may gain an owner.
 */
#include "core/ui/OwnedPrompter.h"

#include <QtWidgets/QWidget>

COwnedPrompter::COwnedPrompter(std::shared_ptr<IPrompter> inner, std::function<void()> beforeShow,
                               std::function<QWidget*()> owner)
    : m_inner(std::move(inner)), m_beforeShow(std::move(beforeShow)), m_owner(std::move(owner))
{}

PromptResult COwnedPrompter::Show(const PromptRequest& request)
{
    if (m_beforeShow)
        m_beforeShow();
    PromptRequest owned = request;
    // An owner set by the caller is kept.
    if (!owned.owner && m_owner)
        if (QWidget* owner = m_owner(); owner && owner->isVisible())
            owned.owner = owner;
    // Without an inner prompter no box opens and the request's default result is the answer.
    return m_inner ? m_inner->Show(owned) : request.defaultResult;
}
