/*
 * Gives the test frame dialog the current workspace registry base.
 */
#include "EditorTestFrames.h"

#include "core/ui/FrameDialogState.h"

QString CTestFrameDialog::GetRegistryBaseNow()
{
    return GetWorkspaceRegistryBase();
}
