#pragma once

#include "records/PasswordGenerator.h"

#include <QtWidgets/QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The settings of the password generator with a preview of a password made
// with them. OK hands back the password the user saw in the preview (and
// may have copied), so what is stored is what was shown; when the settings
// changed since the preview was made, a new one is made for them.
class CPasswordGeneratorDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit CPasswordGeneratorDialog(QWidget* parent = nullptr, RandomBytesSource random = SystemRandomBytes());

    // The settings read at the last check (OK or the preview), valid after OK.
    const PasswordGeneratorSettings& GetSettings() const { return m_settings; }
    // After OK: the password to use.
    const CString& GetPassword() const { return m_password; }
    CString GetPreview() const;

    void accept() override;

private:
    PasswordGeneratorSettings ReadSettings() const;
    // Makes a new preview for valid settings; false when the settings are
    // not valid (the preview stays) or no password could be made.
    bool RefreshPreview(bool reportFailure);
    void CopyPreview();

    RandomBytesSource m_random;
    PasswordGeneratorSettings m_settings;
    // The settings the preview was made with.
    PasswordGeneratorSettings m_previewSettings;
    CString m_password;
    QLineEdit* m_length = nullptr;
    QCheckBox* m_upper = nullptr;
    QCheckBox* m_lower = nullptr;
    QCheckBox* m_digits = nullptr;
    QLineEdit* m_minimumDigits = nullptr;
    QCheckBox* m_special = nullptr;
    QCheckBox* m_excludeSimilar = nullptr;
    QLineEdit* m_preview = nullptr;
};
