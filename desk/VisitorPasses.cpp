#include "desk/VisitorPasses.h"

#include "desk/Unit1.h"
#include "model/VisitEntry.h"
#include "platform/Platform.h"
#include "session/DeskSession.h"

PassLayout VisitorPasses::layout() const
{
    const SettingsInForce &s = session_.settings();
    return {s.FontSz, s.LineFirst, s.LineSpc};
}

void VisitorPasses::print(const PassValues &values) const { printPass(values, layout()); }

PassValues VisitorPasses::valuesOf(const VisitEntry &entry) const
{
    using F = visitfields::Field;
    return {entry[F::Serial],        session_.user().Username, entry[F::Date], entry[F::Name], entry[F::Sex],
            entry[F::VisitedPerson], entry[F::Department]};
}

void VisitorPasses::preview(const PassValues &values)
{
    TForm1 preview(values, &owner_);
    platform_.showModal(&preview);
}
