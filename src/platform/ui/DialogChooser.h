#pragma once

#include "platform/Chooser.h"

// The chooser of the running program: the desktop's file dialogs and a
// pop-up menu at the cursor.
class CDialogChooser final : public IChooser
{
public:
    std::vector<CString> ChooseFiles(const FileChoiceRequest& request) override;
    int ChooseMenuItem(const MenuChoiceRequest& request) override;
};
