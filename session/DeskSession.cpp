/*
 * Holds the state one run's windows share. The GateEvents source lambdas capture this and read
 * settings_.Sync, user_ and the platform clock only when called, so a later signIn or loadSettings
 * takes effect without rebuilding events_.
 */
#include "session/DeskSession.h"

#include "model/GateEvents.h"
#include "platform/Platform.h"
#include "settings/IniFile.h"

namespace {
const QString kSettingsFile = QStringLiteral("sysst.ini");
} // namespace

DeskSession::DeskSession(Platform &platform)
    : platform_(platform),
      events_(std::make_unique<GateEvents>(GateEvents::Source{[this] { return settings_.Sync.enabled(); },
                                                              [this] { return user_.Username; },
                                                              [this] { return platform_.now(); }}))
{
}
DeskSession::~DeskSession() = default;

void DeskSession::loadSettings() { settings_ = ::loadSettings(settingsFile()); }

IniFile &DeskSession::settingsFile()
{
    // Opened again on the first call after closeSettingsFile().
    if (!settingsFile_)
        settingsFile_ = std::make_unique<IniFile>(kSettingsFile);
    return *settingsFile_;
}

void DeskSession::closeSettingsFile() { settingsFile_.reset(); }
