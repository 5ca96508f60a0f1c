/*
 * Classifies calendar rows and appointments by where they come from and finds the colour each is
 * drawn with. Both public classifiers pass their Google event id and entry id to one helper, so a
 * stored row and a planner appointment are judged by the same rule. The result is a single bit,
 * which serves the mask test and also picks the settings key of the colour. Colours are read from
 * and written to the settings on every call, and nothing is cached here.
 */
#include "calendar/CalendarSources.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarDatabase.h"
#include "core/SettingsValues.h"
#include "platform/SettingsFile.h"

#include <QtCore/QUuid>

#include <algorithm>

const wchar_t* const kMicrosoftEntryIdPrefix = L"microsoft-calendar:";

namespace {

struct SourceColorKey
{
    int source;
    const char* key;
    std::uint32_t defaultColor;
};

const SourceColorKey kSourceColorKeys[] = {
    {kCalendarSourceLocal, "TavmoraColor", 0xBEEDFC},
    {kCalendarSourceGoogle, "GoogleColor", 0xD6EED2},
    {kCalendarSourceMicrosoft, "MicrosoftColor", 0xFAE2D2},
};
// Used for a value that is no single known source bit. For example, 3 (local and Google together)
// matches no row of the table, so its colour is kept under "Calendar Sources/Color".
const SourceColorKey kOtherSourceColorKey{0, "Color", 0xBEEDFC};

const SourceColorKey& ColorKeyOf(int source)
{
    for (const SourceColorKey& key : kSourceColorKeys) {
        if (key.source == source)
            return key;
    }
    return kOtherSourceColorKey;
}

QString SettingsKey(const SourceColorKey& key)
{
    return QStringLiteral("Calendar Sources/") + QLatin1String(key.key);
}

int SourceOf(const CString& googleEventId, const CString& entryId)
{
    // Works on copies because Trim changes the string in place. An id of blanks only counts as
    // none, and a Google id wins even when the entry id has the Microsoft prefix.
    CString google = googleEventId;
    if (!google.Trim().IsEmpty())
        return kCalendarSourceGoogle;
    CString id = entryId;
    const CString prefix(kMicrosoftEntryIdPrefix);
    if (id.Trim().Left(prefix.GetLength()).CompareNoCase(prefix) == 0)
        return kCalendarSourceMicrosoft;
    return kCalendarSourceLocal;
}

} // namespace

CString NewCalendarEntryId()
{
    return CString(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

int GetCalendarSourceOfEntry(const CalendarEntry& entry)
{
    return SourceOf(entry.googleEventId, entry.entryId);
}

int GetCalendarSourceOfAppointment(const CAppointment& appointment)
{
    return SourceOf(appointment.GetExternalEventId(), appointment.GetEntryId());
}

bool IsEntryInSourceMask(const CalendarEntry& entry, int mask)
{
    // The source is one bit, so a Microsoft row (4) passes mask 5 (5 & 4 = 4) but not mask 3 (3 &
    // 4 = 0).
    return (mask & GetCalendarSourceOfEntry(entry)) != 0;
}

std::uint32_t GetCalendarSourceColor(int source)
{
    const SourceColorKey& key = ColorKeyOf(source);
    return ReadSettingsColor(*OpenSettings(), SettingsKey(key), key.defaultColor);
}

void SetCalendarSourceColor(int source, std::uint32_t color)
{
    OpenSettings()->setValue(SettingsKey(ColorKeyOf(source)), static_cast<qulonglong>(color));
}

bool IsCalendarCategoryColor(std::uint32_t color)
{
    return std::find(std::begin(kCalendarCategoryColors), std::end(kCalendarCategoryColors), color)
           != std::end(kCalendarCategoryColors);
}

bool IsCalendarShowAsColor(std::uint32_t color)
{
    return std::find(std::begin(kCalendarShowAsColors), std::end(kCalendarShowAsColors), color)
           != std::end(kCalendarShowAsColors);
}

std::uint32_t GetAppointmentDisplayColor(const CAppointment& appointment)
{
    const std::uint32_t own = appointment.GetBackgroundColor();
    // Any colour other than the automatic one is returned as it is, even one outside the category
    // table.
    if (own != CPlannerAppointment::kAutomaticColor)
        return own;
    return GetCalendarSourceColor(GetCalendarSourceOfAppointment(appointment));
}
