#include "core/ui/OrganizerHost.h"

#include <QtCore/QObject>

COrganizerHostRef::COrganizerHostRef(IOrganizerHost* host)
    : m_host(host), m_object(dynamic_cast<QObject*>(host)), m_isObject(m_object != nullptr)
{}

IOrganizerHost* COrganizerHostRef::Get() const
{
    // A host that is no QObject (a test's) outlives the windows it is given to.
    if (m_isObject && !m_object)
        return nullptr;
    return m_host;
}
