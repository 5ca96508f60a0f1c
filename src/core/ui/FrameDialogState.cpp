/*
 * Keeps a frame's layout in the application settings and reads it back under a base path that can
 * be extended for a while. Keys are built from the base at the moment of each call, so a
 * CRegistryBaseScope has to exist before the load or save it is meant for. The base is one
 * variable shared by the whole program, so nested scopes must end in the reverse order of their
 * start. Placement has its own load function, apart from the docking and ribbon state, while one
 * save writes them together.
 */
#include "core/ui/FrameDialogState.h"

#include "core/SettingsValues.h"
#include "platform/SettingsFile.h"
#include "platform/ui/RibbonBar.h"

#include <QtWidgets/QMainWindow>

namespace {

// Empty stands for the default, kWorkspaceBase.
QString g_registryBase;

QString BaseKey(const char* name)
{
    return GetWorkspaceRegistryBase() + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

QString GetWorkspaceRegistryBase()
{
    return g_registryBase.isEmpty() ? QString::fromLatin1(kWorkspaceBase) : g_registryBase;
}

void SetWorkspaceRegistryBase(const QString& base)
{
    g_registryBase = base;
}

// The remembered base is the effective one, default included, so nested sections add up: "A" and
// then "B" give base/A/B.
CRegistryBaseScope::CRegistryBaseScope(const QString& section) : m_oldBase(GetWorkspaceRegistryBase())
{
    SetWorkspaceRegistryBase(m_oldBase + QLatin1Char('/') + section);
}

CRegistryBaseScope::~CRegistryBaseScope()
{
    SetWorkspaceRegistryBase(m_oldBase);
}

bool LoadQuickAccessCommands(const QSettings& settings, const QString& key, CRibbonBar& ribbon)
{
    if (!settings.contains(key))
        return false;
    // The stored list replaces the window's own quick access commands; ids
    // the ribbon no longer holds are dropped.
    std::vector<int> current;
    // The ids are collected first, because removing commands changes the list this loop walks.
    for (const auto& element : ribbon.QuickAccessCommands())
        current.push_back(element->id);
    for (int id : current)
        ribbon.RemoveQuickAccessCommand(id);
    // An empty stored text yields no ids: the quick access list ends up empty and the result is
    // still true.
    const QStringList ids = settings.value(key).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& text : ids) {
        const int id = text.toInt();
        const std::vector<RibbonElement*> found = ribbon.FindElements(id);
        if (found.empty())
            continue;
        const RibbonElement* element = found.front();
        // label is a copy, so taking out the "&" leaves the ribbon's element as it was.
        QString label = element->label.isEmpty() ? element->tooltip : element->label;
        ribbon.AddQuickAccessCommand(id, label.remove(QLatin1Char('&')), element->smallImage);
    }
    return true;
}

void SaveQuickAccessCommands(QSettings& settings, const QString& key, const CRibbonBar& ribbon)
{
    QStringList ids;
    for (const auto& element : ribbon.QuickAccessCommands())
        ids << QString::number(element->id);
    settings.setValue(key, ids.join(QLatin1Char(' ')));
}

bool LoadFramePlacement(QMainWindow& frame)
{
    const QByteArray placement = OpenSettings()->value(BaseKey("FramePlacement")).toByteArray();
    return !placement.isEmpty() && frame.restoreGeometry(placement);
}

bool LoadFrameDialogState(QMainWindow& frame, CRibbonBar* ribbon)
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    // SaveFrameDialogState writes InputMode on each save, so its absence means there is no saved
    // state under this base.
    if (!settings->contains(BaseKey("InputMode")))
        return false;
    const QByteArray docking = settings->value(BaseKey("ControlBars/DockState")).toByteArray();
    if (!docking.isEmpty())
        frame.restoreState(docking);
    if (ribbon) {
        ribbon->SetMinimized(settings->value(BaseKey("RibbonBar/Minimized"), false).toBool());
        LoadQuickAccessCommands(*settings, BaseKey("RibbonBar/QuickAccess"), *ribbon);
    }
    return true;
}

bool SaveFrameDialogState(const QMainWindow& frame, const CRibbonBar* ribbon)
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    settings->setValue(BaseKey("FramePlacement"), frame.saveGeometry());
    settings->setValue(BaseKey("ControlBars/DockState"), frame.saveState());
    settings->setValue(BaseKey("InputMode"), 0);
    if (ribbon) {
        settings->setValue(BaseKey("RibbonBar/Minimized"), ribbon->IsMinimized());
        SaveQuickAccessCommands(*settings, BaseKey("RibbonBar/QuickAccess"), *ribbon);
    }
    // Written out now, so that status() can report a failed write.
    settings->sync();
    return settings->status() == QSettings::NoError;
}
