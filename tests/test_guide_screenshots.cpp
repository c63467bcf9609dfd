// Pictures of the administrator's windows and of the about box for the guide, saved into the build
// directory's screenshots/ as guide-<window>.png (grabbed from the widgets); `make guide` takes
// them into docs/pictures/.
#include "Desk.h"

#include "data/Blocklist.h"
#include "desk/Unit3.h"
#include "settings/IniFile.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The pictures go into the build directory, not into the sources.
const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");

// The directory is created on every call, so any window may be saved first. A failed save fails
// the test and names the picture.
void save(QWidget *window, const char *name)
{
    QDir().mkpath(kShots);
    EXPECT_TRUE(window->grab().save(kShots + QStringLiteral("/guide-%1.png").arg(QLatin1String(name)))) << name;
}

TEST(GuideScreenshots, TheAdministratorsWindows)
{
    Desk d;
    // These settings, the user and the blocklist entries below exist only so the windows have
    // content in their pictures.
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("https://10.1.0.5:8443"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), QStringLiteral("k3Vb9xQ2-east-gate-token"));
    d.addUser(QStringLiteral("wanggang"), QStringLiteral("1234"), QStringLiteral("门警值班员"));
    BlocklistStore list;
    // The three entries differ on purpose: one has a number, a name and a plate; one has only a
    // name and an end date; one has only a plate.
    list.add({0, QStringLiteral("110101199003070038"), QStringLiteral("张三"), QStringLiteral("京A12345"), QStringLiteral("冒用他人证件"),
              QStringLiteral("qocmswgp"), QStringLiteral("2026-12-01"), QString()});
    list.add({0, QString(), QStringLiteral("李某"), QString(), QStringLiteral("曾强行闯入厂区"), QStringLiteral("qocmswgp"),
              QStringLiteral("2026-11-20"), QStringLiteral("2027-06-30")});
    list.add({0, QString(), QString(), QStringLiteral("沪B77Z09"), QStringLiteral("未经许可运出物资"), QStringLiteral("qocmswgp"),
              QStringLiteral("2026-10-08"), QString()});
    d.signIn();

    // One handler for every window shown: its picture, and from the settings dialog the windows it opens.
    d.platform.onModal = [&](QWidget *w) {
        const QString name = w->objectName();
        if (name == QLatin1String("Form2")) {
            save(w, "settings");
            // Each window these calls show comes back through this same handler, which saves it
            // under its own name.
            d.form2->BlocklistButtonClick();
            d.form2->AuditButtonClick();
            d.form2->SpeedButton5Click();
        } else if (name == QLatin1String("BlocklistWindow")) {
            save(w, "blocklist");
        } else if (name == QLatin1String("AuditWindow")) {
            save(w, "audit");
        } else if (name == QLatin1String("Form5")) {
            save(w, "user-add");
        } else if (name == QLatin1String("Form3")) {
            save(w, "about");
        }
    };
    // These two clicks are what start the chain of windows; the check below confirms that each of
    // the five was shown.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton5"));
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton6"));
    // modalShown records the object names of the modal windows shown. A window that never opened
    // fails here, since save was never called for it.
    for (const char *window : {"Form2", "BlocklistWindow", "AuditWindow", "Form5", "Form3"})
        EXPECT_NE(std::find(d.platform.modalShown.begin(), d.platform.modalShown.end(), QLatin1String(window)), d.platform.modalShown.end())
            << window;
    // Any message box shown during the run, an error for instance, fails the test and has its text
    // printed.
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.texts().join('|').toStdString();
}

} // namespace
