#pragma once

#include "platform/CString.h"

#include <memory>
#include <vector>

// Every file dialog and pop-up menu of the program goes through one chooser,
// as every message box goes through the prompter: the engine never includes
// a widget header, and tests answer the dialogs. The UI installs a chooser
// that shows real dialogs and menus; until one is installed every dialog is
// cancelled and every menu dismissed.

enum class FileChoiceKind { OpenFile, OpenFiles, SaveFile, Folder };

struct FileChoiceRequest
{
    FileChoiceKind kind = FileChoiceKind::OpenFile;
    CString caption;
    CString directory; // the folder the dialog starts in
    CString fileName;  // the suggested name (save dialogs)
    // Filters in the form "Images (*.png *.jpg);;All files (*)".
    CString filter;
    // Save dialogs ask before an existing file is replaced.
    bool confirmOverwrite = true;
    void* owner = nullptr; // a QWidget* of the UI, or null
};

struct MenuChoiceItem
{
    int id = 0; // 0 marks a separator
    CString text;
    bool enabled = true;
    bool checked = false;
};

struct MenuChoiceRequest
{
    std::vector<MenuChoiceItem> items;
    // Where the menu opens, in global coordinates; at the mouse cursor when
    // not set.
    bool hasPosition = false;
    int x = 0;
    int y = 0;
    void* owner = nullptr;
};

class IChooser
{
public:
    virtual ~IChooser() = default;
    // Called on the user-interface thread. Empty when cancelled.
    virtual std::vector<CString> ChooseFiles(const FileChoiceRequest& request) = 0;
    // The id of the chosen item; 0 when the menu was dismissed.
    virtual int ChooseMenuItem(const MenuChoiceRequest& request) = 0;
};

// Installs the process's chooser; returns the previous one.
std::shared_ptr<IChooser> SetChooser(std::shared_ptr<IChooser> chooser);
std::shared_ptr<IChooser> GetChooser();

// Shows a dialog or menu through the installed chooser on the user-interface
// thread (from a worker thread the call waits for the answer).
std::vector<CString> ChooseFiles(const FileChoiceRequest& request);
// The one chosen file or folder; empty when cancelled.
CString ChooseFile(const FileChoiceRequest& request);
int ChooseMenuItem(const MenuChoiceRequest& request);
