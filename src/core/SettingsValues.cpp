#include "core/SettingsValues.h"

const char* const kWorkspaceBase = "Settings3";

int ReadSettingsInt(const QSettings& settings, const QString& key, int defaultValue)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    if (!ok || number < INT32_MIN || number > UINT32_MAX)
        return defaultValue;
    // A DWORD written as an unsigned number reads back with its bits intact.
    return static_cast<int>(static_cast<std::uint32_t>(number));
}

std::uint32_t ReadSettingsColor(const QSettings& settings, const QString& key, std::uint32_t defaultValue)
{
    return static_cast<std::uint32_t>(ReadSettingsInt(settings, key, static_cast<int>(defaultValue)));
}

CString ReadSettingsString(const QSettings& settings, const QString& key, const CString& defaultValue)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    // An unquoted text with commas in a hand-edited file reads as a list.
    if (value.typeId() == QMetaType::QStringList)
        return CString(value.toStringList().join(QLatin1Char(',')));
    return CString(value.toString());
}
