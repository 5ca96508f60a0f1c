#pragma once

#include "records/PasswordStore.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>

class CTaskFormatBar;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QUrl;

// The window that saves an entry dialog's record: the password keeper view.
// It stores the entry, shows any failure itself, and follows the entry into
// its folder.
class IPasswordEntryOwner
{
public:
    virtual ~IPasswordEntryOwner() = default;
    // True when stored; an insert writes the new id into the record.
    virtual bool SaveEntry(PasswordEntry& entry) = 0;
};

// One password entry in a window of its own. Save stores it through the
// window it was opened from and keeps the window open (a later Save updates
// the same entry); Close closes it unsaved.
class CPasswordEntryDialog final : public QDialog
{
    Q_OBJECT

public:
    CPasswordEntryDialog(const PasswordEntry& entry, QWidget* owner);

    const PasswordEntry& GetEntry() const { return m_entry; }
    QTextEdit* CommentsEditor() const { return m_comments; }

    // Save: checks the title, then saves through the owner.
    void accept() override;
    // Opens the location in the web browser or mail program.
    void OpenLocation();
    // Runs the password generator and takes its password.
    void GeneratePassword();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetWindowTitleFromEntry();
    CString ReadFolder() const;

    PasswordEntry m_entry;
    QPointer<QWidget> m_owner;
    QComboBox* m_folder = nullptr;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_location = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_accountId = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_showPassword = nullptr;
    QLabel* m_unreadable = nullptr;
    CTaskFormatBar* m_formatBar = nullptr;
    QTextEdit* m_comments = nullptr;
};

// Opens the entry in a new entry window (unowned, with its own task-bar
// entry) that saves through owner when owner is an IPasswordEntryOwner;
// false when the window cannot be made.
bool OpenPasswordEntryDialog(QWidget* owner, const PasswordEntry& entry);

// A location as the browse button opens it: trimmed, "https://" put before a
// bare host and path (no colon at all). Only web and mail addresses (http,
// https, mailto) are handed to the desktop; false for anything else or when
// the desktop could not open it. An empty location opens nothing and is true.
bool OpenPasswordLocation(const CString& location);

// Tests see what the browse button would open instead of a browser: the
// opener gets the address and says whether it opened it. An empty function
// restores the desktop.
void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener);
