#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>

class QTimer;
class QWidget;

// Passwords on the clipboard: marked for clipboard managers as secret (so
// they keep no history of it), and taken off again after a while and when
// the program ends, as long as the clipboard still holds the text put
// there. Text the user copied since stays.
class CPasswordClipboard final : public QObject
{
    Q_OBJECT

public:
    static CPasswordClipboard& Instance();

    // Puts the text on the clipboard; false for an empty text.
    bool Copy(const CString& text);
    // Takes the text off the clipboard when it is still there.
    void ClearIfStillOurs();
    bool HoldsOurText() const;
    // True while a text put there waits to be taken off.
    bool ClearPending() const;

    // 30 s unless a test asks for less.
    void SetClearDelayForTesting(int milliseconds);
    int ClearDelay() const;

private:
    explicit CPasswordClipboard(QObject* parent);

    QTimer* m_clearTimer = nullptr;
    // A digest of the text put on the clipboard, not the text itself.
    QByteArray m_digest;
};

// The clipboard helper of the password dialogs and the password keeper.
bool CopyTextToClipboard(QWidget* window, const CString& text);
