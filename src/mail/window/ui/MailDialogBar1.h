#pragma once

#include "core/ui/EditDialogBar.h"
#include "platform/CString.h"

class QLabel;

// The header bar of a read window: From, To, Date and Subject of the
// received message, each value stretching with the bar.
class CMailDialogBar1 : public CEditDialogBar
{
    Q_OBJECT

public:
    explicit CMailDialogBar1(QWidget* parent = nullptr);

    void SetHeader(const CString& from, const CString& to, const CString& date, const CString& subject);
    // Writes the member texts into the value labels.
    void UpdateFields();

    CString m_from;
    CString m_to;
    CString m_date;
    CString m_subject;

protected:
    bool CreateControls(QWidget* form) override;

private:
    QLabel* m_fromValue = nullptr;
    QLabel* m_toValue = nullptr;
    QLabel* m_dateValue = nullptr;
    QLabel* m_subjectValue = nullptr;
};
