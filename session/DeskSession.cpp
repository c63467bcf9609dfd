#include "session/DeskSession.h"

#include "settings/IniFile.h"

namespace {
const QString kSettingsFile = QStringLiteral("sysst.ini");
} // namespace

DeskSession::DeskSession(Platform &platform) : platform_(platform) {}
DeskSession::~DeskSession() = default;

void DeskSession::loadSettings() { settings_ = ::loadSettings(settingsFile()); }

IniFile &DeskSession::settingsFile()
{
    if (!settingsFile_)
        settingsFile_ = std::make_unique<IniFile>(kSettingsFile);
    return *settingsFile_;
}

void DeskSession::closeSettingsFile() { settingsFile_.reset(); }
