#include "app/DeskWindows.h"

#include "data/Layouts.h"
#include "data/OwnTables.h"
#include "platform/Handler.h"

DeskWindows::DeskWindows(Platform &platform, DeskSession &session)
    : form4(std::make_unique<TForm4>(platform, session)), mainform(std::make_unique<Tmainform>(platform, session)),
      form6(std::make_unique<TForm6>(platform, session)),
      form2(std::make_unique<TForm2>(platform, session, *mainform, *form6)), form5(std::make_unique<TForm5>(platform, *form2)),
      form7(std::make_unique<TForm7>(platform, session))
{
    // An installation made before the desk's own tables existed gains them now.
    runGuarded(platform, nullptr, [] { owntables::createMissing(kDataDir); });

    form6->setSettingsWindow(form2.get());
    form2->setAddUserWindow(form5.get());
    mainform->setSettingsWindow(form2.get());
    mainform->setQueryWindow(form7.get());

    QObject::connect(form4.get(), &TForm4::signedIn, mainform.get(), &QWidget::show);
    QObject::connect(form4.get(), &TForm4::signInTried, mainform.get(), &Tmainform::clearDutyMemo);
    QObject::connect(form4.get(), &TForm4::cancelled, mainform.get(), &QWidget::close);
    QObject::connect(mainform.get(), &Tmainform::shiftHandedOver, form4.get(), &QWidget::show);
    QObject::connect(mainform.get(), &Tmainform::deskClosed, form4.get(), &QWidget::close);
    // A list that cannot be read is reported by the add-user dialog that asked for it.
    QObject::connect(form5.get(), &TForm5::usersChanged, form2.get(),
                     guarded(platform, form5.get(), [this] { form2->LoadUserList(); }));
}

DeskWindows::~DeskWindows() = default;
