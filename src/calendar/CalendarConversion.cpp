/*
 * Converts appointments to database rows and back. A plain appointment lives in the row's columns
 * alone, while a series master is also archived whole into recurrenceData. Reading tries that
 * archive first and falls back to the columns, then sets the ids from the row and normalises the
 * colours on either path. The image list travels as text, and importance and the private flag are
 * taken from the images when a row is written.
 */
#include "calendar/CalendarConversion.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"

#include <limits>

namespace {

// Equals 365 days of 1440 minutes; BuildEntryFromAppointment stores a longer reminder as -1.
constexpr int kMaxReminderMinutes = 525600;

int StoredImportance(const CAppointment& appointment)
{
    // The high image is tested first, so an appointment carrying both importance images is stored
    // as 1.
    if (appointment.HasImage(CAppointment::kImageHighImportance))
        return 1;
    return appointment.HasImage(CAppointment::kImageLowImportance) ? -1 : 0;
}

} // namespace

CString FormatImageList(const CAppointment& appointment)
{
    QStringList parts;
    for (const int image : appointment.GetImages())
        parts.append(QString::number(image));
    return CString(parts.join(QLatin1Char(',')));
}

void ParseImageList(CAppointment& appointment, const CString& images)
{
    for (const QString& piece : images.q().split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        // Leading digits as a number; a piece without them counts as 0.
        qsizetype end = 0;
        if (end < trimmed.size() && (trimmed[0] == QLatin1Char('-') || trimmed[0] == QLatin1Char('+')))
            ++end;
        // Only ASCII digits count, since isDigit also accepts digits of other scripts. "12abc"
        // adds 12 and "-3" adds -3, while "abc", a lone "-" and a number too large for int each
        // add 0.
        while (end < trimmed.size() && trimmed[end].isDigit() && trimmed[end].unicode() < 128)
            ++end;
        bool ok = false;
        const int value = trimmed.left(end).toInt(&ok);
        appointment.AddImage(ok ? value : 0);
    }
}

bool ArchiveAppointmentToBytes(const CAppointment& appointment, QByteArray& bytes)
{
    CArchiveEncoder out;
    out.WriteCount(1);
    out.WriteObject(&appointment);
    bytes = out.TakeBytes();
    return !bytes.isEmpty() && bytes.size() <= std::numeric_limits<std::int32_t>::max();
}

std::unique_ptr<CAppointment> ReadAppointmentFromBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    CArchiveDecoder in(bytes, CAppointment::ArchiveClasses());
    const std::uint64_t count = in.ReadCount(2);
    std::unique_ptr<CAppointment> first;
    for (std::uint64_t i = 0; i < count && !in.Failed(); ++i) {
        std::unique_ptr<CArchiveObject> object = in.ReadObject();
        // Ownership moves from the generic pointer to first only once the cast has succeeded; the
        // release must precede the reset, or both would own the object. Reading goes on after the
        // first appointment, so damage in a later counted object still makes the whole result
        // null.
        if (auto* appointment = dynamic_cast<CAppointment*>(object.get()); appointment && !first) {
            object.release();
            first.reset(appointment);
        }
    }
    if (in.Failed())
        return nullptr;
    return first;
}

bool BuildEntryFromAppointment(const CAppointment& appointment, CalendarEntry& row)
{
    // Starting from an empty row keeps an earlier series archive from staying behind when the same
    // row object is reused for a plain appointment.
    row = CalendarEntry();
    row.entryId = appointment.GetEntryId();
    row.start = appointment.GetStart().m_dt;
    row.finish = appointment.GetFinish().m_dt;
    row.description = appointment.GetDescription();
    row.allDay = appointment.IsAllDay() ? 1 : 0;
    row.backgroundColor = static_cast<int>(appointment.GetBackgroundColor());
    row.foregroundColor = static_cast<int>(appointment.GetForegroundColor());
    row.durationColor = static_cast<int>(appointment.GetDurationColor());
    row.images = FormatImageList(appointment);
    row.resourceId = appointment.GetResourceId();
    row.location = appointment.GetLocation();
    row.memo = appointment.GetMemo();
    row.importance = StoredImportance(appointment);
    row.isPrivate = appointment.HasImage(CAppointment::kImagePrivate) ? 1 : 0;
    row.googleEventId = appointment.GetExternalEventId();
    row.googleEventId.Trim();
    const int minutes = appointment.GetReminderMinutes();
    row.reminderMinutes = minutes >= -1 && minutes <= kMaxReminderMinutes ? minutes : -1;
    row.reminderMethod = appointment.GetReminderMethod();
    // The columns are filled for a series too, and remain filled when archiving fails, so a caller
    // must go by the return value and not by the row's contents.
    if (appointment.IsRecurrenceMaster())
        return ArchiveAppointmentToBytes(appointment, row.recurrenceData);
    return true;
}

std::unique_ptr<CAppointment> BuildAppointmentFromEntry(const CalendarEntry& row)
{
    std::unique_ptr<CAppointment> appointment = ReadAppointmentFromBytes(row.recurrenceData);
    // An archive that holds a single occurrence is not accepted as a series and is replaced by an
    // appointment built from the columns. When the archive is accepted, the columns for times,
    // texts, images and reminder are not read at all.
    if (!appointment || appointment->IsOccurrence()) {
        appointment = std::make_unique<CAppointment>(COleDateTime(row.start), COleDateTime(row.finish), row.description,
                                                     static_cast<std::uint32_t>(row.backgroundColor),
                                                     static_cast<std::uint32_t>(row.foregroundColor),
                                                     static_cast<std::uint32_t>(row.durationColor));
        appointment->SetAllDay(row.allDay != 0);
        appointment->SetResourceId(row.resourceId);
        ParseImageList(*appointment, row.images);
        appointment->SetLocation(row.location);
        appointment->SetMemo(row.memo);
        appointment->SetImportance(row.importance);
        appointment->SetPrivate(row.isPrivate);
        appointment->SetReminderMinutes(row.reminderMinutes);
        appointment->SetReminderMethod(row.reminderMethod);
    }
    // The row is const and Trim changes the text in place, hence the copy. Both ids come from the
    // row even for an archived series, so they override whatever the archive holds.
    CString googleEventId = row.googleEventId;
    appointment->SetExternalEventId(googleEventId.Trim());
    appointment->SetEntryId(row.entryId);
    if (!IsCalendarCategoryColor(appointment->GetBackgroundColor()))
        appointment->SetBackgroundColor(CPlannerAppointment::kAutomaticColor);
    if (!IsCalendarShowAsColor(appointment->GetDurationColor()))
        appointment->SetDurationColor(CPlannerAppointment::kAutomaticColor);
    return appointment;
}
