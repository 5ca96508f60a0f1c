#pragma once

#include "home/AssistantPrompt.h"

class CApplicationDefaults;
class CTavmoraOrganizerDoc;

// The values the assistant's data block quotes, read from the stores: the
// calendar's rows, every task, the mail contacts of all accounts and the
// backup status; with a document, the folder text of its Mail view when
// that view has been opened (it is not created for this). The appointments
// are asked for only while the main window and its document exist.
AssistantDataSnapshot GatherAssistantDataSnapshot(bool hasMainWindow, CTavmoraOrganizerDoc* document,
                                                  const CApplicationDefaults& defaults);
