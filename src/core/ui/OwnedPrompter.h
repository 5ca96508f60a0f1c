#pragma once

#include "platform/Prompter.h"

#include <functional>
#include <memory>

class QWidget;

// The application's prompter around the one that shows the boxes: before
// any box it runs the start-up's "make room" step (the always-on-top splash
// goes, or the box would open beneath it and the start would wait for a
// blind Enter), and it gives an ownerless box the main window as owner once
// that window shows, so the box stays above it.
class COwnedPrompter final : public IPrompter
{
public:
    COwnedPrompter(std::shared_ptr<IPrompter> inner, std::function<void()> beforeShow, std::function<QWidget*()> owner);
    PromptResult Show(const PromptRequest& request) override;

private:
    std::shared_ptr<IPrompter> m_inner;
    std::function<void()> m_beforeShow;
    std::function<QWidget*()> m_owner;
};
