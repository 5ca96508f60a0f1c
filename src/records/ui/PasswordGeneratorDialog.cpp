/*
 * Lets the user choose generator settings and see a password made from them before taking it.
 * RefreshPreview() reads the controls, checks the settings, generates, and records which settings
 * the preview belongs to. accept() checks again, compares the current settings with the recorded
 * ones, and makes a new preview only if they differ or the preview is empty. The preview field is
 * the single source for both copying and the result, so GetPassword() returns what that field held
 * on OK.
 */
#include "records/ui/PasswordGeneratorDialog.h"

#include "records/ui/PasswordClipboard.h"
#include "records/ui/RecordDialogSupport.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

QLineEdit* DigitsEdit(int value, const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(QString::number(value), parent);
    edit->setObjectName(QLatin1String(name));
    // At most nine digits, so the largest entry, 999999999, still fits an int and toInt() cannot
    // overflow. An empty field is allowed too, and EditNumber() reads it as 0.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit));
    // Wide enough for five digits plus 16 pixels for frame and margins; longer numbers scroll.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    return edit;
}

QCheckBox* SetCheck(const QString& text, bool on, const char* name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(on);
    return box;
}

// Text that is not a number counts as 0.
int EditNumber(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

// The byte source is a parameter so that a caller can supply its own; each preview draws from it.
CPasswordGeneratorDialog::CPasswordGeneratorDialog(QWidget* parent, RandomBytesSource random)
    : QDialog(parent), m_random(std::move(random))
{
    setObjectName(QStringLiteral("passwordGeneratorDialog"));
    setWindowTitle(tr("Password Generator"));
    // The controls start from the default values of the settings type, so a changed default shows
    // up here by itself.
    const PasswordGeneratorSettings defaults;

    auto* options = new QGroupBox(tr("&Options"), this);
    options->setObjectName(QStringLiteral("optionsGroup"));
    m_length = DigitsEdit(defaults.length, "lengthEdit", options);
    m_upper = SetCheck(tr("&A-Z"), defaults.upper, "upperCheck", options);
    m_lower = SetCheck(tr("a-&z"), defaults.lower, "lowerCheck", options);
    m_digits = SetCheck(tr("&0-9"), defaults.digits, "digitsCheck", options);
    m_minimumDigits = DigitsEdit(defaults.minimumDigits, "minimumDigitsEdit", options);
    m_special = SetCheck(tr("&Special characters"), defaults.special, "specialCheck", options);
    m_excludeSimilar =
        SetCheck(tr("&Exclude similar characters"), defaults.excludeSimilar, "excludeSimilarCheck", options);
    auto* lengthLabel = new QLabel(tr("Password &Length:"), options);
    lengthLabel->setBuddy(m_length);
    auto* minimumLabel = new QLabel(tr("Minimum number of &digits:"), options);
    minimumLabel->setBuddy(m_minimumDigits);
    auto* optionsGrid = new QGridLayout(options);
    optionsGrid->addWidget(lengthLabel, 0, 0);
    optionsGrid->addWidget(m_length, 0, 1);
    auto* letters = new QHBoxLayout;
    letters->addWidget(m_upper);
    letters->addWidget(m_lower);
    letters->addStretch(1);
    optionsGrid->addLayout(letters, 1, 0, 1, 2);
    optionsGrid->addWidget(m_digits, 2, 0, 1, 2);
    optionsGrid->addWidget(minimumLabel, 3, 0);
    optionsGrid->addWidget(m_minimumDigits, 3, 1);
    optionsGrid->addWidget(m_special, 4, 0, 1, 2);
    optionsGrid->addWidget(m_excludeSimilar, 5, 0, 1, 2);
    // Column 2 and row 6 hold no widgets; they take the spare space and keep the options together
    // at the top left.
    optionsGrid->setColumnStretch(2, 1);
    optionsGrid->setRowStretch(6, 1);

    auto* passwordGroup = new QGroupBox(tr("&Password"), this);
    passwordGroup->setObjectName(QStringLiteral("passwordGroup"));
    m_preview = new QLineEdit(passwordGroup);
    m_preview->setObjectName(QStringLiteral("previewEdit"));
    m_preview->setReadOnly(true);
    // Characters that look alike in proportional faces (l and I, 0 and O)
    // stay apart in a fixed-width face.
    m_preview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Shows about 20 characters at once; longer passwords scroll within the field.
    m_preview->setMinimumWidth(m_preview->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 20);
    passwordGroup->setFocusProxy(m_preview);
    auto* regenerate = new QPushButton(tr("&Re-generate"), passwordGroup);
    regenerate->setObjectName(QStringLiteral("regenerateButton"));
    // Neither this button nor Copy may become the dialog's default button, so Enter keeps meaning
    // OK.
    regenerate->setAutoDefault(false);
    auto* copy = new QPushButton(tr("&Copy"), passwordGroup);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setAutoDefault(false);
    connect(regenerate, &QPushButton::clicked, this, [this]() { RefreshPreview(true); });
    connect(copy, &QPushButton::clicked, this, &CPasswordGeneratorDialog::CopyPreview);
    auto* passwordColumn = new QVBoxLayout(passwordGroup);
    passwordColumn->addWidget(m_preview);
    passwordColumn->addWidget(regenerate);
    passwordColumn->addWidget(copy);
    passwordColumn->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordGeneratorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPasswordGeneratorDialog::reject);

    auto* groups = new QHBoxLayout;
    groups->addWidget(options, 3);
    groups->addWidget(passwordGroup, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addWidget(buttons);
    resize(QSize(520, 330).expandedTo(sizeHint()));

    // Failures stay silent here because the window is not on screen yet; an empty preview makes
    // accept() try again and report.
    RefreshPreview(false);
}

// Returns the raw values without judging them; the minimum number of digits is read even when the
// digits box is off. Callers pass the result to CheckPasswordGeneratorSettings() before
// generating.
PasswordGeneratorSettings CPasswordGeneratorDialog::ReadSettings() const
{
    PasswordGeneratorSettings settings;
    settings.length = EditNumber(m_length);
    settings.minimumDigits = EditNumber(m_minimumDigits);
    settings.upper = m_upper->isChecked();
    settings.lower = m_lower->isChecked();
    settings.digits = m_digits->isChecked();
    settings.special = m_special->isChecked();
    settings.excludeSimilar = m_excludeSimilar->isChecked();
    return settings;
}

CString CPasswordGeneratorDialog::GetPreview() const
{
    return CString(m_preview->text());
}

// Runs from the constructor, the Re-generate button and accept(); editing a setting does not call
// it. reportFailure concerns failed generation only: invalid settings return false without a
// message, and accept() is the place that explains them.
bool CPasswordGeneratorDialog::RefreshPreview(bool reportFailure)
{
    m_settings = ReadSettings();
    CString ignored;
    if (CheckPasswordGeneratorSettings(m_settings, ignored) != PasswordSettingsProblem::None)
        return false;
    CString password;
    CString error;
    if (!GenerateRandomPassword(m_settings, password, error, m_random)) {
        // An old password must not stay visible as if it were the new one; the empty field also
        // forces accept() to generate again.
        m_preview->clear();
        if (reportFailure)
            ShowRecordMessage(this, error, PromptIcon::Error);
        return false;
    }
    m_preview->setText(password.q());
    // Recorded only on success, so m_previewSettings always describes the password now in the
    // field.
    m_previewSettings = m_settings;
    return true;
}

void CPasswordGeneratorDialog::CopyPreview()
{
    const CString preview = GetPreview();
    if (!preview.IsEmpty())
        CopyTextToClipboard(this, preview);
}

void CPasswordGeneratorDialog::accept()
{
    m_settings = ReadSettings();
    CString message;
    // Each problem keeps the dialog open and moves the focus to the field at fault. The character
    // sets are spread over several boxes, so that case moves no focus.
    switch (CheckPasswordGeneratorSettings(m_settings, message)) {
    case PasswordSettingsProblem::None:
        break;
    case PasswordSettingsProblem::Length:
        ShowRecordMessage(this, message);
        m_length->setFocus();
        return;
    case PasswordSettingsProblem::MinimumDigits:
        ShowRecordMessage(this, message);
        m_minimumDigits->setFocus();
        return;
    case PasswordSettingsProblem::CharacterSets:
        ShowRecordMessage(this, message);
        return;
    }
    // If the preview was made for length 12 and the field now says 16, the settings differ and a
    // password for 16 is made before closing. With nothing changed the shown password is kept, so
    // one already copied stays the right one.
    if (GetPreview().IsEmpty() || !(m_previewSettings == m_settings)) {
        if (!RefreshPreview(true))
            return;
    }
    m_password = GetPreview();
    QDialog::accept();
}
