#include "platform/SettingsFile.h"

#include <QtCore/QDir>

#include <cstdlib>

QString GetSettingsFilePath()
{
    QString config = QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Tavmora/Organizer/TavmoraOrganizer.ini");
}

std::unique_ptr<QSettings> OpenSettings()
{
    return std::make_unique<QSettings>(GetSettingsFilePath(), QSettings::IniFormat);
}
