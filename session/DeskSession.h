#pragma once
// What the windows of one run share: the guard signed in, the settings in force and the
// settings file. Made by whoever builds the windows and handed to each of them; no widgets.
#include "platform/FailureLatch.h"
#include "settings/SettingsInForce.h"
#include "session/SignedInUser.h"

#include <memory>

class GateEvents;
class IniFile;
class Platform;

class DeskSession {
public:
    explicit DeskSession(Platform &platform);
    ~DeskSession();
    DeskSession(const DeskSession &) = delete;
    DeskSession &operator=(const DeskSession &) = delete;

    const SignedInUser &user() const { return user_; }
    void signIn(const SignedInUser &user) { user_ = user; }

    // The values read by the last loadSettings(); what is saved meanwhile counts from the next.
    const SettingsInForce &settings() const { return settings_; }
    void loadSettings();
    const QString &unitName() const { return settings_.Unit; }

    // sysst.ini, opened on first use and kept until closeSettingsFile().
    IniFile &settingsFile();
    void closeSettingsFile();

    // Writes an event to the audit log (session/Audit.h): of the guard signed in, or of a named
    // user who is not (yet) on duty, such as one signing in. Never throws; a failure is told once.
    void audit(const QString &action, const QString &detail = {});
    void auditFor(const QString &user, const QString &action, const QString &detail = {});

    // The events of this desk's changes for the visit server: written while [SYNC] in the settings
    // in force names a server, stamped with the guard signed in. The sender listens to its signal.
    GateEvents &events() { return *events_; }

    // Work that never stops the guard, each of whose failures is told once.
    FailureLatch &purgeFailures() { return purgeFailures_; }

private:
    Platform &platform_;
    SignedInUser user_;
    SettingsInForce settings_;
    std::unique_ptr<IniFile> settingsFile_;
    std::unique_ptr<GateEvents> events_;
    FailureLatch auditFailures_;
    FailureLatch purgeFailures_;
};
