#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

class QRadioButton;

// Asks whether opening or deleting a recurring appointment means this
// occurrence or the whole series. After OK, GetAnswer is 1 for the
// occurrence (the default) and 0 for the series; Cancel means do nothing.
class CRecurrenceConfirmDlg : public QDialog
{
    Q_OBJECT

public:
    // open: the question before opening, else the one before deleting.
    CRecurrenceConfirmDlg(const CString& description, bool open, QWidget* parent = nullptr);

    int GetAnswer() const { return m_answer; }
    QRadioButton* OccurrenceRadio() const { return m_occurrenceRadio; }
    QRadioButton* SeriesRadio() const { return m_seriesRadio; }

    void accept() override;

private:
    CString m_description;
    int m_answer = 1;
    QRadioButton* m_occurrenceRadio = nullptr;
    QRadioButton* m_seriesRadio = nullptr;
};
