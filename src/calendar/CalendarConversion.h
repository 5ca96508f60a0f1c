#pragma once

#include "calendar/CalendarDatabase.h"

#include <memory>

class CAppointment;

// Between appointments and rows of calendar_entries.

// The image ids joined by "," ("2,6"); the reverse adds each number of such
// a text (pieces trimmed, empty pieces skipped).
CString FormatImageList(const CAppointment& appointment);
void ParseImageList(CAppointment& appointment, const CString& images);

// The archive of a series in a row: a list holding the one appointment
// (count, then the object). False when the archive cannot be made.
bool ArchiveAppointmentToBytes(const CAppointment& appointment, QByteArray& bytes);
// The first appointment of such an archive; null when the bytes are empty,
// damaged or hold none.
std::unique_ptr<CAppointment> ReadAppointmentFromBytes(const QByteArray& bytes);

// The row of an appointment; a series master carries its archive. False when
// that archive cannot be made.
bool BuildEntryFromAppointment(const CAppointment& appointment, CalendarEntry& row);
// The appointment of a row: the archived series when the row holds a
// readable one, else one built from the columns. Its colours are its own:
// a background that is no category colour and a duration colour that is no
// free/busy colour read as automatic (older rows hold source colours there).
std::unique_ptr<CAppointment> BuildAppointmentFromEntry(const CalendarEntry& row);
