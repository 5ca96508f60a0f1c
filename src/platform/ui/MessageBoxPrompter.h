#pragma once

#include "platform/Prompter.h"

// The prompter of the running program: real message boxes. Text is always
// shown as plain text, since much of it carries outside data.
class CMessageBoxPrompter final : public IPrompter
{
public:
    PromptResult Show(const PromptRequest& request) override;
};
