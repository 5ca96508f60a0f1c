#pragma once

#include <QtCore/QString>

class QMainWindow;
class QSettings;
class CRibbonBar;

// Where the ribbon frames keep their layout: a settings group that starts
// as the workspace base ("Settings3") and is extended by a frame's own
// section ("Settings3/MailFrm") while that frame loads or saves its state.
QString GetWorkspaceRegistryBase();
void SetWorkspaceRegistryBase(const QString& base);

// Extends the workspace base by a section for its lifetime and puts the old
// base back afterwards, however the scope is left.
class CRegistryBaseScope
{
public:
    explicit CRegistryBaseScope(const QString& section);
    ~CRegistryBaseScope();
    CRegistryBaseScope(const CRegistryBaseScope&) = delete;
    CRegistryBaseScope& operator=(const CRegistryBaseScope&) = delete;

private:
    QString m_oldBase;
};

// A ribbon's quick access commands, kept as a list of command ids under the
// key. Loading replaces the ribbon's own list; false when none is stored.
bool LoadQuickAccessCommands(const QSettings& settings, const QString& key, CRibbonBar& ribbon);
void SaveQuickAccessCommands(QSettings& settings, const QString& key, const CRibbonBar& ribbon);

// A frame's placement, read before it is shown (false when none is stored).
bool LoadFramePlacement(QMainWindow& frame);
// The frame's docking layout, input mode and ribbon state (minimised, quick
// access commands) under the current base; false when none is stored.
bool LoadFrameDialogState(QMainWindow& frame, CRibbonBar* ribbon);
// Saves placement, docking layout ("ControlBars"), "InputMode" and the
// ribbon's state under the current base.
bool SaveFrameDialogState(const QMainWindow& frame, const CRibbonBar* ribbon);
