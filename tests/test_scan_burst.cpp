// A keyboard-mode scanner at the registration window: its burst of digits and Enter is a scan and
// reaches no field; anything slower or shorter is typing and lands in the field as typed.
#include "Desk.h"

#include "desk/Main.h"
#include "desk/ScanBurst.h"
#include "desk/Toast.h"
#include "model/PassCode.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kCode = QStringLiteral("20261213091200000512345678");

class ScanBurstTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.signIn();
        d.mainform->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.mainform.get()));
    }
    QLineEdit *field() { return child<QLineEdit>(d.mainform.get(), "Edit6"); }
    // One key press as the keyboard sends it, at `ms` by the key events' clock, to the widget with the focus.
    void press(QChar c, quint64 ms)
    {
        const int key = c == QLatin1Char('\r') ? Qt::Key_Return : c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A + (c.toLatin1() - 'a');
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, c == QLatin1Char('\r') ? QString() : QString(c));
        event.setTimestamp(ms);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, event.text());
        release.setTimestamp(ms + 1);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    }
    // Types `keys` ('\r' is Enter) `gapMs` apart, from `start`.
    quint64 type(const QString &keys, int gapMs, quint64 start)
    {
        for (const QChar c : keys) {
            start += quint64(gapMs);
            press(c, start);
        }
        return start;
    }

    Desk d;
};

TEST_F(ScanBurstTest, OnlyAFastLongBurstEndedByEnterIsAScan)
{
    const QString digits = kCode;
    const struct {
        const char *what;
        QString keys;
        int gapMs;
        bool scan;
        QString typed; // what reaches the field after "12"
        int enters;    // Enter presses the field sees
    } cases[] = {
        {"a scanner's burst", digits + QLatin1Char('\r'), 10, true, QString(), 0},
        {"eight digits, the shortest scan", digits.left(8) + QLatin1Char('\r'), 30, true, QString(), 0},
        {"typing by hand", digits + QLatin1Char('\r'), 50, false, digits, 1},
        {"five fast digits and Enter", digits.left(5) + QLatin1Char('\r'), 5, false, digits.left(5), 1},
        {"fast digits then a letter", digits.left(10) + QStringLiteral("ab"), 5, false, digits.left(10) + QStringLiteral("ab"), 0},
        {"fast digits, quiet, no Enter", digits.left(12), 5, false, digits.left(12), 0},
    };
    // The rule itself, for any code: the window's own reading of its codes is below.
    d.mainform->scanBurst().setAccepts({});
    quint64 clock = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        field()->setFocus();
        retype(field(), QStringLiteral("12"));
        ASSERT_EQ(QApplication::focusWidget(), field());
        QSignalSpy scans(&d.mainform->scanBurst(), &ScanBurst::scanned);
        QSignalSpy enters(field(), &QLineEdit::returnPressed);
        clock = type(c.keys, c.gapMs, clock) + 1000;
        if (!c.typed.isEmpty())
            QTRY_COMPARE(field()->text(), QStringLiteral("12") + c.typed); // the last keys after the quiet
        QTest::qWait(2 * ScanBurst::kGapMs);
        EXPECT_EQ(field()->text(), QStringLiteral("12") + c.typed);
        ASSERT_EQ(scans.size(), c.scan ? 1 : 0);
        if (c.scan) {
            EXPECT_EQ(scans[0][0].toString(), c.keys.chopped(1));
        }
        EXPECT_EQ(enters.size(), c.enters);
    }
}

// The scan goes to the registration window's handler. A burst of another length is no code of
// this desk's (an ID reader typing a number is a keyboard too): it lands in the field as typed.
TEST_F(ScanBurstTest, AScanReachesTheRegistrationWindow)
{
    field()->setFocus();
    QSignalSpy enters(field(), &QLineEdit::returnPressed);
    type(QStringLiteral("110105200001010015\r"), 8, 1000);
    EXPECT_EQ(field()->text(), QStringLiteral("110105200001010015"));
    EXPECT_EQ(enters.size(), 1);
    EXPECT_EQ(toast::shown(*d.mainform), QString());
    field()->clear();
    const QString pass = passcode::make(QStringLiteral("2026-12-12-09-30-00"), 0, passcode::readKey().value()); // the form's, not registered
    type(pass + QLatin1Char('\r'), 8, 5000);
    EXPECT_EQ(toast::shown(*d.mainform), QStringLiteral("访问列表中没有流水号 2026-12-12-09-30-00 的访客"));
    EXPECT_EQ(field()->text(), QString());
}

// A desk with nothing to scan (no server, no code on its passes) keeps its keyboard as it was.
TEST_F(ScanBurstTest, ADeskWithNothingToScanHoldsNoKey)
{
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("PASS"), QStringLiteral("QrCode"), QStringLiteral("0"));
    d.mainform->LoadSettings();
    field()->setFocus();
    QSignalSpy scans(&d.mainform->scanBurst(), &ScanBurst::scanned);
    type(kCode, 5, 1000);
    EXPECT_EQ(field()->text(), kCode) << "at once, not after a quiet";
    type(QStringLiteral("\r"), 5, 2000);
    EXPECT_EQ(scans.size(), 0);
}

// While another window is in front, the registration window's filter keeps out of its way.
TEST_F(ScanBurstTest, KeysOfAnotherWindowAreNotHeld)
{
    QWidget other;
    auto *edit = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    edit->setFocus();
    QSignalSpy scans(&d.mainform->scanBurst(), &ScanBurst::scanned);
    type(kCode, 5, 1000);
    EXPECT_EQ(edit->text(), kCode) << "at once, not after a quiet";
    type(QStringLiteral("\r"), 5, 2000);
    EXPECT_EQ(scans.size(), 0);
}

} // namespace
