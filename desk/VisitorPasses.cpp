/*
 * Turns the session's settings and an entry into pass values and a pass code, then hands them to
 * printing or to a modal preview. codeOf returns an empty code whenever the pass should go out
 * with written lines only.
 */
#include "desk/VisitorPasses.h"

#include "desk/Unit1.h"
#include "model/PassCode.h"
#include "model/VisitEntry.h"
#include "platform/Platform.h"
#include "session/DeskSession.h"

#include <stdexcept>

PassLayout VisitorPasses::layout() const
{
    const SettingsInForce &s = session_.settings();
    return {s.FontSz, s.LineFirst, s.LineSpc};
}

QString VisitorPasses::codeOf(const QString &serial) const
{
    if (!session_.settings().QrCode)
        return {};
    const std::optional<QByteArray> key = passcode::readKey();
    if (!key)
        return {}; // an installation older than the key: the written pass
    try {
        // Without a gate-number provider the code is made with gate 0.
        return passcode::make(serial, gateNumber_ ? gateNumber_() : 0, *key);
    } catch (const std::invalid_argument &) {
        return {}; // a serial edited out of shape still gets its written pass
    }
}

void VisitorPasses::print(const PassValues &values) const
{
    printPass(values, layout(), codeOf(values.serial));
}

PassValues VisitorPasses::valuesOf(const VisitEntry &entry) const
{
    using F = visitfields::Field;
    return {entry[F::Serial],        session_.user().Username, entry[F::Date], entry[F::Name], entry[F::Sex],
            entry[F::VisitedPerson], entry[F::Department]};
}

void VisitorPasses::preview(const PassValues &values)
{
    // A stack dialog destroyed when the modal showing returns, so each preview is built fresh.
    TForm1 preview(values, &owner_, codeOf(values.serial));
    platform_.showModal(&preview);
}
