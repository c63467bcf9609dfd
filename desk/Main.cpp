/*
 * The main desk window of a visitor gate: it registers visitors typed on a form, or filled from an
 * invitation, into a visit list shown in a tree, and from there marks them gone, prints passes,
 * saves entries locally or submits them to a server. The constructor wires the form's widgets to
 * helper objects (blocklist, passes, scans, pictures, card reading) that share list_ and the
 * session. showEvent runs FormShow on each show, which loads settings before the form is reset.
 * SpeedButton2Click is the registration path: refusal, number check, blocklist, pass printing,
 * then entries, then a fresh form. A one-second timer and the list model's signals keep the date,
 * the on-site count and the overdue colours current.
 */
#include "desk/Main.h"
#include "ui_Main.h"

#include "data/CertCode.h"
#include "data/Layouts.h"
#include "data/PictureStore.h"
#include "data/Visits.h"
#include "desk/InvitationList.h"
#include "desk/MaskedNumberDelegate.h"
#include "model/GateEvents.h"
#include "model/OnSite.h"
#include "model/PassCode.h"
#include "desk/OnSiteList.h"
#include "desk/Toast.h"
#include "desk/Unit3.h"
#include "model/UploadLink.h"
#include "model/VisitEntry.h"
#include "desktop/Assets.h"
#include "desktop/ContextMenu.h"
#include "desktop/Fonts.h"
#include "desktop/Palette.h"
#include "desktop/ButtonTable.h"
#include "platform/Handler.h"
#include "platform/LineBreaks.h"
#include "platform/Picture.h"
#include "session/Audit.h"
#include "session/DeskSession.h"

#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace {

// Asked by CloseDesk only when the visit list still holds entries; built once when the program
// starts.
const QString kCloseWarning = confirmationText(QStringLiteral("访问列表中有未提交人员!关闭系统记录被清除"));
// In Image1's coordinates; a QRect made from two points includes both corners, so it is 25 pixels
// wide (767 to 791) and 31 high (5 to 35).
const QRect kExitHotSpot(QPoint(767, 5), QPoint(791, 35)); // both ends included

// dayOfWeek is QDate's 1 (Monday) to 7 (Sunday), so Sunday's 7 reads names[6].
QString weekdayName(int dayOfWeek)
{
    // Each name starts with a space so ShowDate can append it straight after the date.
    static const char16_t *const names[] = {u" 星期一", u" 星期二", u" 星期三", u" 星期四", u" 星期五", u" 星期六", u" 星期日"};
    return QString::fromUtf16(names[dayOfWeek - 1]);
}

} // namespace

// passes_ and passScans_ both read the gate number through gateNumber, so a changed setting is
// seen at every print or scan.
Tmainform::Tmainform(Platform &platform, DeskSession &session, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), platform_(platform), session_(session),
      ui_(std::make_unique<Ui::Tmainform>()), blocklist_(platform, session),
      passes_(platform, session, *this), passScans_(platform, session, list_, *this, [this] { return gateNumber(); }),
      scanBurst_(*this)
{
    // Must run before any ui_ access below; the helpers that follow hold references to widgets it
    // creates.
    ui_->setupUi(this);
    passes_.setGateNumber([this] { return gateNumber(); });
    // The scanner types into whichever field has the focus; its bursts are taken out before.
    QApplication::instance()->installEventFilter(&scanBurst_);
    // Scans are told apart by length only; codeEntered checks the invitation digits again before
    // opening one.
    scanBurst_.setAccepts([](const QString &digits) { return digits.size() == passcode::kLength || digits.size() == kInvitationCodeLength; });
    // Scans arrive outside any button's handler, so they go through runGuarded as the clicks do.
    connect(&scanBurst_, &ScanBurst::scanned, this,
            [this](const QString &digits) { runGuarded(platform_, this, [&] { codeEntered(digits); }); });
    tree_ = std::make_unique<VisitTree>(list_, *ui_->TreeView1);
    pictures_ = std::make_unique<IdPictures>(platform_, *this, *ui_->Image2);
    cardReading_ = new IdCardReading(platform_, session_, *this,
                                     {*ui_->Edit2, *ui_->Esex, *ui_->ComboBox1, *ui_->Edit6, *ui_->Edit8, *ui_->ReadCardButton,
                                      *ui_->CardBusy, *ui_->CardBusyText, *ui_->CardBusyStop});
    // The list's changes cannot fail: a journal that cannot be written is reported once, and every
    // later change tries again.
    list_.setJournalRunner([this](const std::function<void()> &write) {
        // journalFailures_ is the state runReportedOnce keeps between calls, so a journal that
        // keeps failing is reported once.
        runReportedOnce(platform_, this, journalFailures_, QStringLiteral("访问列表备份失败："), write);
    });
    // list_ and the session's events share one GateEvents object.
    list_.setEvents(&session_.events());
    // Fixed at 800 by 600, the frame in which kExitHotSpot's rectangle lies.
    setFixedSize(800, 600);
    setFont(fonts::song());
    ui_->Image1->setPixmap(assets::background(QStringLiteral("main.jpg")));
    // Image1's mouse events go to eventFilter, which drags the frameless window and watches the
    // exit spot.
    ui_->Image1->installEventFilter(this);
    setStyleSheet(assets::styleSheet());
    ui_->SpeedButton11->setIcon(assets::icon(QStringLiteral("scan.png")));
    ui_->SpeedButton12->setIcon(assets::icon(QStringLiteral("open.png")));
    ui_->SpeedButton8->setIcon(assets::icon(QStringLiteral("zoom.png")));
    for (QToolButton *b : {ui_->SpeedButton11, ui_->SpeedButton12, ui_->SpeedButton8}) {
        b->setIconSize(QSize(16, 16));
        b->setAutoRaise(true);
    }

    // Tab moves on from the multi-line boxes; typing in a drop-down never adds to its items.
    for (QPlainTextEdit *memo : {ui_->Memo1, ui_->Memo2})
        memo->setTabChangesFocus(true);
    for (QComboBox *combo : {ui_->ComboBox1, ui_->ComboBox3})
        combo->setInsertPolicy(QComboBox::NoInsert);

    // The entry menu, with its separators.
    popupMenu1_ = new QMenu(this);
    // Object names let actions be found later; LoadSettings looks up N4 by its name.
    popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
    // Each action's trigger calls the given member handler through guarded, as the buttons' clicks
    // do.
    auto addItem = [this](const char *name, const QString &caption, void (Tmainform::*handler)()) {
        QAction *a = popupMenu1_->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, guarded(platform_, this, [this, handler] { (this->*handler)(); }));
        return a;
    };
    auto addSeparator = [this](const char *name) { popupMenu1_->addSeparator()->setObjectName(QLatin1String(name)); };
    addItem("N2", QStringLiteral("访客离开"), &Tmainform::N2Click);
    addItem("N1", QStringLiteral("重新打印"), &Tmainform::N1Click);
    addSeparator("N7");
    addItem("N3", QStringLiteral("保存(本地)"), &Tmainform::N3Click);
    addSeparator("N8");
    // Disabled until LoadSettings finds upload settings that can reach a server.
    addItem("N4", QStringLiteral("提交(服务器)"), &Tmainform::N4Click)->setEnabled(false);
    addSeparator("N6");
    addItem("N5", QStringLiteral("删除登记"), &Tmainform::N5Click);

    // Document numbers are masked as drawn, where the privacy setting says; the nodes keep them whole.
    numberMask_ = new MaskedNumberDelegate(ui_->TreeView1);
    // The delegate is parented to the tree view, which deletes it; LoadSettings switches its
    // masking on or off.
    ui_->TreeView1->setItemDelegate(numberMask_);

    // Right-clicking opens the menu without changing the selection.
    ui_->TreeView1->setContextMenuPolicy(Qt::NoContextMenu);
    // The viewport's mouse events go to eventFilter and then visitListMouse, which opens
    // popupMenu1_ on a right press.
    ui_->TreeView1->viewport()->installEventFilter(this);

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    // One tick a second drives Timer1Timer: the date label, the overdue colours and the day
    // change.
    timer1_->setInterval(1000);
    connect(timer1_, &QTimer::timeout, this, guarded(platform_, this, [this] { Timer1Timer(); }));
    timer1_->start();

    // Every change of the visit list updates who is shown on site.
    QAbstractItemModel *list = ui_->TreeView1->model();
    // Built once and shared by the three model connections below.
    const auto showOnSite = guarded(platform_, this, [this] { ShowOnSite(); });
    connect(list, &QAbstractItemModel::rowsInserted, this, showOnSite);
    connect(list, &QAbstractItemModel::rowsRemoved, this, showOnSite);
    // ShowOnSite colours nodes through ForegroundRole only, so its own changes do not call it back
    // through this connection.
    connect(list, &QAbstractItemModel::dataChanged, this, [showOnSite](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
        if (roles.isEmpty() || roles.contains(Qt::DisplayRole)) // not the colours ShowOnSite sets
            showOnSite();
    });
    // F9 does what the on-site button does.
    connect(new QShortcut(QKeySequence(Qt::Key_F9), this), &QShortcut::activated, this,
            guarded(platform_, this, [this] { OnSiteButtonClick(); }));

    // Handlers are connected before FormCreate opens the settings file.
    connectHandlers();
    FormCreate();
}

// Without the disconnect, removing the tree's rows after this body has run would call ShowOnSite
// on a window already half destroyed.
Tmainform::~Tmainform()
{
    // The list's items go with the window's children, after this object has stopped being one.
    ui_->TreeView1->model()->disconnect(this);
}

void Tmainform::connectHandlers()
{
    // Each button's clicked signal calls its member handler.
    connectClicks(platform_, this, {
        {ui_->SpeedButton1, &Tmainform::SpeedButton1Click}, {ui_->SpeedButton2, &Tmainform::SpeedButton2Click},
        {ui_->SpeedButton3, &Tmainform::SpeedButton3Click}, {ui_->SpeedButton4, &Tmainform::SpeedButton4Click},
        {ui_->SpeedButton5, &Tmainform::SpeedButton5Click}, {ui_->SpeedButton6, &Tmainform::SpeedButton6Click},
        {ui_->SpeedButton7, &Tmainform::SpeedButton7Click},   {ui_->SpeedButton8, &Tmainform::SpeedButton8Click},
        {ui_->SpeedButton11, &Tmainform::SpeedButton11Click}, {ui_->SpeedButton12, &Tmainform::SpeedButton12Click},
        {ui_->OnSiteButton, &Tmainform::OnSiteButtonClick}, {ui_->ExpectedButton, &Tmainform::ExpectedButtonClick},
        {ui_->ReadCardButton, &Tmainform::ReadCardButtonClick},
    });
    // Double-clicks on empty space reach TreeView1DblClick through visitListMouse instead.
    connect(ui_->TreeView1, &QTreeWidget::itemDoubleClicked, this, guarded(platform_, this, [this] { TreeView1DblClick(); }));
    // The document-number marker follows the number, the kind and the sex.
    connect(ui_->Edit6, &QLineEdit::textChanged, this, guarded(platform_, this, [this] { updateCertMarker(); }));
    // The check depends on the document kind and sex as well as the number, so changing either
    // redraws the marker.
    for (QComboBox *box : {ui_->ComboBox1, ui_->Esex})
        connect(box, &QComboBox::currentTextChanged, this, guarded(platform_, this, [this] { updateCertMarker(); }));
}

// ---- life cycle ----

void Tmainform::FormCreate() { session_.settingsFile(); }

// Spontaneous shows come from the window system; only shows asked for by the program, such as the
// first one or the one after a shift change, reload everything through FormShow.
void Tmainform::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        // The primary screen may be absent; the "placed" property keeps the window where the guard
        // dragged it on later shows.
        if (const QScreen *screen = QGuiApplication::primaryScreen(); screen && !property("placed").toBool()) {
            // For example, an available area from 0 to 1919 by 0 to 1039 has centre (959, 519),
            // and the window's rect centre is (399, 299), so it moves to (560, 220).
            move(screen->availableGeometry().center() - rect().center()); // centred when first shown
            setProperty("placed", true);
        }
        runGuarded(platform_, this, [this] { FormShow(); });
    }
    QWidget::showEvent(event);
}

// FormClose runs before the base class accepts the close.
void Tmainform::closeEvent(QCloseEvent *event)
{
    runGuarded(platform_, this, [this] { FormClose(); });
    QWidget::closeEvent(event);
}

// Settings come first: the labels, the department list that NewVisitor chooses from, the marker
// and the invitation count all depend on them.
void Tmainform::FormShow()
{
    LoadSettings();
    ShowUserLabels();
    NewVisitor();
    updateCertMarker(); // the check in force may have changed with the settings
    ShowExpected();
}

// Stops any card read in progress before the settings file is closed.
void Tmainform::FormClose()
{
    cardReading_->abandon();
    session_.closeSettingsFile();
    list_.discardJournal(); // a deliberate end gives up the visit list
}

// Reloads the settings and applies them everywhere they show; FormShow calls it on each show.
void Tmainform::LoadSettings()
{
    session_.loadSettings();
    numberMask_->setMasking(session_.settings().MaskCertCode);
    // Repaints the tree so numbers already drawn take the new masking at once.
    ui_->TreeView1->viewport()->update();
    // Clearing also drops a department added for an invitation; forgetInvitation then finds it
    // missing and only clears addedDepartment_.
    ui_->ComboBox3->clear();
    ui_->ComboBox3->addItems(readDepartments(session_.settingsFile()));
    // The upload link is offered only when the settings in force can reach a server.
    popupMenu1_->findChild<QAction *>(QStringLiteral("N4"))->setEnabled(uploadEnabled(session_.settings()));
    // Keys are held for a scanner only where there is a code to scan: invitations, or passes with theirs.
    scanBurst_.setEnabled(session_.settings().Sync.enabled() || (session_.settings().QrCode && passcode::readKey()));
}

// The signed-in user and the unit are shown on the window's labels.
void Tmainform::ShowUserLabels()
{
    ui_->Label7->setText(session_.user().Username);
    ui_->Label11->setText(session_.unitName());
}

void Tmainform::clearDutyMemo() { ui_->Memo2->clear(); }

// Shows the link's state as text and tooltip; the "trouble" property lets the style sheet colour
// the label.
void Tmainform::ShowLinkState(const gatelink::State &state)
{
    QLabel *label = ui_->SyncState;
    label->setText(gatelink::text(state));
    label->setToolTip(gatelink::toolTip(state));
    // Any detail text counts as trouble whatever the condition.
    const bool trouble = state.condition == gatelink::Condition::Offline || state.condition == gatelink::Condition::TokenRefused ||
                         state.condition == gatelink::Condition::TlsRefused || state.condition == gatelink::Condition::Misconfigured ||
                         !state.detail.isEmpty();
    // Style sheets do not follow a changed dynamic property by themselves, so the label is
    // repolished, and only when the value changes.
    if (label->property("trouble").toBool() != trouble) {
        label->setProperty("trouble", trouble);
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    label->show();
}

// ---- the entry form ----

void Tmainform::NewVisitor()
{
    // The time is read before the date, as the serial number has always been made.
    const QString time = platform_.now().toString(QStringLiteral("HH-mm-ss"));
    // Together the two form the serial "yyyy-MM-dd-HH-mm-ss", the format memberSerials parses
    // back.
    const QString date = platform_.now().toString(QStringLiteral("yyyy-MM-dd"));
    ui_->Edit8->setText(date + QLatin1Char('-') + time);
    // Edit8, the serial, is not in this list: it was just given a new value.
    for (QLineEdit *e : {ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit6, ui_->Edit7, ui_->Edit4, ui_->Ebus})
        e->clear();
    ui_->Memo1->clear();
    // Picture, card reading and invitation are reset with the form so none of them carries over to
    // the next visitor.
    pictures_->clear();
    cardReading_->formCleared();
    forgetInvitation();
    // The first department is chosen when the list has any.
    if (ui_->ComboBox3->count() > 0)
        ui_->ComboBox3->setCurrentIndex(0);
}

void Tmainform::SpeedButton1Click() { NewVisitor(); }

// Registers the visitor on the form; every early return leaves the form as typed, and only a full
// pass ends in NewVisitor.
void Tmainform::SpeedButton2Click()
{
    // An invitation used meanwhile (at another gate, or here) is refused before anything happens.
    if (pending_) {
        // The refusal is asked for again at registration with today's date, not taken from when
        // the invitation was opened.
        if (const std::optional<CheckinRefusal> refused = InvitationStore().refusal(pending_->invitation.code, platform_.now().date())) {
            platform_.message(this, refused->text, Platform::Icon::Warning);
            return;
        }
    }
    // A site that wants checked numbers confirms a failing one before anything is printed.
    if (const certcode::Reason reason = session_.settings().CertCode == 2 ? certReason() : certcode::Reason::None;
        reason != certcode::Reason::None
        && !platform_.confirm(this, confirmationText(QStringLiteral("证件号码校验未通过（%1），仍要登记吗？").arg(certcode::reasonText(reason))),
                              Platform::Icon::Warning))
        return;
    // The serial and the document number, plate and name are checked; admits shows its own message
    // when it refuses.
    if (!blocklist_.admits(this, ui_->Edit8->text(), {ui_->Edit6->text(), ui_->Ebus->text(), ui_->Edit2->text()}))
        return; // the form keeps what was typed
    // Member serials are made once, before printing, so each member's pass and entry carry the
    // same serial.
    const QStringList serials = pending_ ? memberSerials(int(pending_->members.size())) : QStringList();
    if (pending_ && !admitsParty(serials))
        return;
    // The pass is printed before the entry exists; a failed print stops the registration.
    if (ui_->ComboBox2->currentText() == QStringLiteral("是")) {
        // PrintPass runs before any entry is added.
        PrintPass();
        if (pending_) {
            const PassValues visitor = passFromForm();
            // Members' passes copy the visitor's values; a member is known by name only, so the
            // sex is left empty.
            for (int k = 0; k < serials.size(); ++k) {
                PassValues member = visitor;
                member.serial = serials[k];
                member.name = pending_->members[k];
                member.sex.clear();
                passes_.print(member);
            }
        }
    }
    // A party becomes several entries through registerParty; a single visitor becomes one entry.
    if (pending_)
        registerParty(entryFromForm(), serials);
    else
        AddToVisitList();
    NewVisitor();
}

// Stops at the first refusal, so later members are not asked about and nothing is registered.
bool Tmainform::admitsParty(const QStringList &serials)
{
    // Members are known by name only: a name on a list warns as it does for anyone.
    for (int k = 0; k < serials.size(); ++k)
        if (!blocklist_.admits(this, serials[k], {QString(), QString(), pending_->members[k]}))
            return false;
    return true;
}

// Works from a copy of pending_, the invitation opened on the form.
void Tmainform::registerParty(const VisitEntry &visitor, const QStringList &serials)
{
    using F = visitfields::Field;
    const PendingInvitation party = *pending_;
    const QDateTime now = platform_.now();
    // The visitor's serial comes first, then the members' in order; checkIn and the check-in event
    // both take this list.
    QStringList all{visitor[F::Serial]};
    all << serials;
    // The once-a-day record first: a refusal here (another gate's arrival fetched meanwhile) or a
    // file that cannot be written leaves nothing registered, rather than a party twice.
    InvitationStore().checkIn(party.invitation.code, now, all);
    // The visitor's entry goes in before the members', so the list holds the party together in
    // that order.
    list_.add(visitor);
    for (int k = 0; k < serials.size(); ++k) {
        // The invitee's unit, host, department and reason; no document, no plate, no picture.
        VisitEntry member = visitor; // every line an entry has, as the visitor's
        // Each member keeps the visitor's date, arrival, unit, host, department and reason.
        for (const F f : {F::Sex, F::DocKind, F::DocNumber, F::Plate, F::Companions, F::Remark, F::Picture})
            member.set(f, QString());
        member.set(F::Serial, serials[k]);
        member.set(F::Name, party.members[k]);
        list_.add(member);
    }
    GateEvents &events = session_.events();
    // The check-in event is sent only when events are enabled; the once-a-day record above is
    // written either way.
    if (events.enabled())
        events.send(gateevents::checkin(party.invitation.code, now.toString(QStringLiteral("yyyy-MM-dd")), party.invitation.party, all,
                                        events.stamp()));
    // The expected count changes now that the invitation has been used.
    ShowExpected();
}

// Steps back one second at a time from the form's serial, keeping each serial that neither the
// list, the form nor the stored visits hold, until count are found. For example, with the form at
// …-10-00-05 and the list holding …-10-00-04, two members get …-10-00-03 and …-10-00-02.
QStringList Tmainform::memberSerials(int count) const
{
    const QString format = QStringLiteral("yyyy-MM-dd-HH-mm-ss");
    QSet<QString> taken;
    for (const VisitEntry &e : list_.entries())
        taken.insert(e[visitfields::Serial]);
    const QString own = ui_->Edit8->text();
    taken.insert(own);
    QDateTime at = QDateTime::fromString(own, format);
    // A serial that does not parse in this format starts the search from the current time.
    if (!at.isValid())
        at = platform_.now();
    // Nor one a saved visit holds: the server knows a visit by its serial.
    const VisitStore stored;
    QStringList serials;
    // Ends only when count free serials are found; a count of zero returns an empty list at once.
    while (serials.size() < count) {
        at = at.addSecs(-1);
        const QString serial = at.toString(format);
        if (!taken.contains(serial) && stored.rowIds(VisitStore::serial(serial)).empty())
            serials << serial;
    }
    return serials;
}

// A single visitor's entry, made from the form as it stands.
void Tmainform::AddToVisitList() { list_.add(entryFromForm()); }

// The date and the arrival time come from one reading of the clock, so they always agree.
VisitEntry Tmainform::entryFromForm()
{
    using F = visitfields::Field;
    const QDateTime now = platform_.now();
    VisitEntry e;
    e.set(F::Name, ui_->Edit2->text());
    e.set(F::Serial, ui_->Edit8->text());
    e.set(F::Date, now.toString(QStringLiteral("yyyy-MM-dd")));
    e.set(F::Sex, ui_->Esex->currentText());
    e.set(F::Organisation, ui_->Edit3->text());
    e.set(F::DocKind, ui_->ComboBox1->currentText());
    // The number is normalised only when a number check is set; with CertCode at 0 it is kept as
    // typed.
    e.set(F::DocNumber, registeredCertCode(ui_->Edit6->text()));
    e.set(F::Plate, ui_->Ebus->text());
    e.set(F::Companions, ui_->Edit1->text());
    e.set(F::VisitedPerson, ui_->Edit7->text());
    e.set(F::Department, ui_->ComboBox3->currentText());
    e.set(F::Reason, ui_->Edit4->text());
    // The remark is stored with CRLF line breaks.
    e.set(F::Remark, linebreaks::toCrlf(ui_->Memo1->toPlainText()));
    e.set(F::Arrival, now.toString(QStringLiteral("HH:mm:ss")));
    // kNotLeft stands in Leaving until N2Click's markGone writes a time.
    e.set(F::Leaving, entry::kNotLeft);
    e.set(F::Picture, pictures_->entryName());
    return e;
}

// ---- expected visitors ----

bool Tmainform::openInvitation(const QString &code, const QStringList &members)
{
    // The code is trimmed and looked up for today's date; a refusal is shown and the form is left
    // untouched.
    const InvitationStore::LookUp found = InvitationStore().lookUp(code.trimmed(), platform_.now().date());
    if (found.refusal) {
        platform_.message(this, found.refusal->text, Platform::Icon::Warning);
        return false;
    }
    // Must come before filling: it also removes a department added for an earlier invitation.
    NewVisitor(); // a new serial and an empty form; forgets any invitation before
    const Invitation &i = *found.invitation;
    ui_->Edit2->setText(i.name);
    // An empty kind keeps the kind already chosen.
    if (!i.docKind.isEmpty())
        ui_->ComboBox1->setCurrentText(i.docKind);
    ui_->Edit6->setText(i.docNumber);
    ui_->Edit3->setText(i.unit);
    ui_->Ebus->setText(i.plate);
    ui_->Edit7->setText(i.host);
    // A department not in the list is added for this invitation and remembered in
    // addedDepartment_, so forgetInvitation can take it away again.
    if (!i.department.isEmpty()) {
        if (ui_->ComboBox3->findText(i.department) < 0) {
            ui_->ComboBox3->addItem(i.department);
            addedDepartment_ = i.department;
        }
        ui_->ComboBox3->setCurrentText(i.department);
    }
    ui_->Edit4->setText(i.purpose);
    // pending_ is what makes SpeedButton2Click register a party instead of a single visitor.
    pending_ = PendingInvitation{i, invitations::memberNames(i, members)};
    QLabel *label = ui_->InvitationLabel;
    label->setText(invitations::partyText(i));
    // The tooltip lists the members joined by "、", or is empty when there are none.
    label->setToolTip(pending_->members.isEmpty() ? QString()
                                                  : QStringLiteral("随行：") + pending_->members.join(QStringLiteral("、")));
    label->show();
    // True tells the invitation list that the form is filled.
    return true;
}

// Called by NewVisitor, so every fresh form drops the invitation and its label.
void Tmainform::forgetInvitation()
{
    pending_.reset();
    ui_->InvitationLabel->hide();
    ui_->InvitationLabel->clear();
    // The added department is removed only if it is still in the list; LoadSettings may already
    // have cleared it.
    if (!addedDepartment_.isEmpty()) {
        if (const int at = ui_->ComboBox3->findText(addedDepartment_); at >= 0)
            ui_->ComboBox3->removeItem(at);
        addedDepartment_.clear();
    }
}

// Updates the button's count of invitations waiting today.
void Tmainform::ShowExpected()
{
    // Invitations come through the link only: a desk without one shows no button.
    if (!session_.events().enabled()) {
        ui_->ExpectedButton->hide();
        return;
    }
    const QDate today = platform_.now().date();
    // expectedDay_ lets Timer1Timer refresh the count once the day changes; it is set only when
    // the link is enabled.
    expectedDay_ = today;
    ui_->ExpectedButton->setText(QStringLiteral("今日预约(%1)").arg(InvitationStore().waiting(today)));
    ui_->ExpectedButton->show();
}

InvitationList &Tmainform::invitationList()
{
    // Made once and kept, so later openings reuse the same window.
    if (!invitationList_) {
        invitationList_ = std::make_unique<InvitationList>(
            platform_, [this](const QString &code, const QStringList &members) { return openInvitation(code, members); }, this);
        invitationList_->setObjectName(QStringLiteral("InvitationList"));
    }
    return *invitationList_;
}

// The list is read again before showing, and the count is updated after the window closes, since
// an invitation may have been opened from it.
void Tmainform::ExpectedButtonClick()
{
    InvitationList &list = invitationList();
    list.refresh();
    platform_.showModal(&list);
    ShowExpected();
}

// The visit list is restored through list_ itself.
void Tmainform::RestoreVisitList() { list_.restore(); }

// CertCode 0 turns the check off; any other value checks against the kind, the number, today's
// date and the sex.
certcode::Reason Tmainform::certReason() const
{
    if (session_.settings().CertCode == 0)
        return certcode::Reason::None;
    return certcode::check(ui_->ComboBox1->currentText(), ui_->Edit6->text(), platform_.now().date(), ui_->Esex->currentText());
}

// Shows the reason a number fails the check beside the number field, and hides it when there is
// none.
void Tmainform::updateCertMarker()
{
    const certcode::Reason reason = certReason();
    QLabel *marker = ui_->CertMarker;
    marker->setText(certcode::reasonText(reason));
    marker->setToolTip(reason == certcode::Reason::None ? QString() : QStringLiteral("证件号码校验：") + certcode::explanation(reason));
    // On the number field's line, as wide as its text; a long reason wraps inside the form's frame.
    marker->setWordWrap(false);
    QSize size = marker->sizeHint();
    // Wider than allowed, the marker wraps at its maximum width and takes the height that width
    // needs.
    if (size.width() > marker->maximumWidth()) {
        marker->setWordWrap(true);
        size = QSize(marker->maximumWidth(), marker->heightForWidth(marker->maximumWidth()));
    }
    const QRect field = ui_->Edit6->geometry();
    // At least as tall as the field, so a short marker lines up with it.
    size.setHeight(std::max(size.height(), field.height()));
    // Centred on the field's line: for a field at y 100 and 21 high, centre y is 110, so a 21-high
    // marker's top is 110 + 1 - 10 = 101.
    marker->setGeometry(QRect(QPoint(marker->x(), field.center().y() + 1 - size.height() / 2), size));
    // Hidden while the number passes or the check is off.
    marker->setVisible(reason != certcode::Reason::None);
}

// Used for both the form and amended lines, so stored numbers always take the same form.
QString Tmainform::registeredCertCode(const QString &typed) const
{
    return session_.settings().CertCode == 0 ? typed : certcode::normalise(typed);
}

// For example, a Sunday's label ends in the date followed by " 星期日".
void Tmainform::ShowDate()
{
    const QDate today = platform_.now().date();
    ui_->Label9->setText(today.toString(QStringLiteral("yyyy'年'MM'月'dd'日'")) + weekdayName(today.dayOfWeek()));
}

// lastTick_ must be set before ShowOnSite, which judges overdue visits against it.
void Tmainform::Timer1Timer()
{
    ShowDate();
    lastTick_ = platform_.now();
    ShowOnSite();
    // expectedDay_ stays invalid while the link is off, so the count is never refreshed then.
    if (expectedDay_.isValid() && lastTick_.date() != expectedDay_)
        ShowExpected(); // a new day expects others
}

// ---- the visit list ----

QTreeWidgetItem *Tmainform::selectedNode() const
{
    // Only the first selected node counts.
    const QList<QTreeWidgetItem *> selected = ui_->TreeView1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.constFirst();
}

// Only a node with child lines counts as an entry; a selected line gives nullptr.
QTreeWidgetItem *Tmainform::selectedEntry() const
{
    QTreeWidgetItem *node = selectedNode();
    return node && node->childCount() > 0 ? node : nullptr;
}

// -1 when no entry node is selected, as every caller checks.
int Tmainform::selectedIndex() const { return selectedEntry() ? tree_->indexOf(selectedEntry()) : -1; }

// line is a child's position under the entry node, turned into a field by
// visitfields::atEntryLine.
QString Tmainform::lineValue(QTreeWidgetItem *entryNode, int line) const
{
    return list_.at(tree_->indexOf(entryNode))[visitfields::atEntryLine(line)];
}

// Marks the selected visitor gone at the current time; nothing happens without a selection.
void Tmainform::N2Click()
{
    if (const int index = selectedIndex(); index >= 0)
        list_.markGone(index, platform_.now().toString(QStringLiteral("HH:mm:ss")));
}

// Removes the selected entry from the list.
void Tmainform::N5Click()
{
    if (const int index = selectedIndex(); index >= 0)
        list_.remove(index);
}

// The reprint is recorded in the audit log with the entry's serial.
void Tmainform::N1Click()
{
    if (const int index = selectedIndex(); index >= 0) {
        ReprintPass();
        session_.audit(audit::kPassReprinted, QStringLiteral("流水号 %1").arg(list_.at(index)[visitfields::Serial]));
    }
}

// Pass codes go to passScans_; a code of the invitation length opens an invitation only when every
// character is an ASCII digit; anything else shows a toast.
void Tmainform::codeEntered(const QString &digits)
{
    if (digits.size() == passcode::kLength)
        passScans_.scanned(digits);
    else if (digits.size() == kInvitationCodeLength && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        openInvitation(digits);
    else
        toast::show(*this, QStringLiteral("无法识别的条码"));
}

// 0 stands in for the gate number when sync is off or the store throws.
int Tmainform::gateNumber() const
{
    if (!session_.settings().Sync.enabled())
        return 0;
    // A pass is printed and scanned without the server's number sooner than not at all.
    try {
        return InvitationStore().gateNumber();
    } catch (const std::exception &) {
        return 0;
    }
}

// ---- who is on site ----

void Tmainform::ShowOnSite()
{
    // Counts the entries on site and colours overdue ones; called on every tick and every list
    // change.
    int onSite = 0;
    // Bounded by both the list and the tree, so neither is read past its end.
    for (int i = 0; i < list_.size() && i < ui_->TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *e = tree_->node(i);
        const VisitEntry &visit = list_.at(i);
        // isOnSite's true adds 1 to the count.
        onSite += onsite::isOnSite(visit);
        // Red, or no colour of its own (a blank brush would hide the text).
        const QVariant ink = onsite::isOverdue(visit, lastTick_, session_.settings().OverdueHours) ? QVariant(QBrush(colours::kOverdue)) : QVariant();
        // The entry node and each of its lines take the same colour.
        e->setData(0, Qt::ForegroundRole, ink);
        for (int line = 0; line < e->childCount(); ++line)
            e->child(line)->setData(0, Qt::ForegroundRole, ink);
    }
    ui_->OnSiteButton->setText(onsite::buttonCaption(onSite));
}

// The audit records how many entries were shown; the callback records whether the list was printed
// or saved and how many pages.
void Tmainform::OnSiteButtonClick()
{
    const std::vector<VisitEntry> &list = list_.entries();
    session_.audit(audit::kOnSiteListShown, QStringLiteral("%1 条登记").arg(list.size()));
    showOnSiteList(platform_, this, list, session_.unitName(), session_.settings().MaskCertCode, session_.settings().OverdueHours,
                   [this](OnSiteListOutput output, int pages) {
                       session_.audit(output == OnSiteListOutput::Printed ? audit::kOnSiteListPrinted : audit::kOnSiteListSaved,
                                     QStringLiteral("%1 页").arg(pages));
                   });
}

// ---- the upload link ----

namespace {
// The desk does not respond while a submission waits for its answer; the guard sees why.
struct BusyCursor {
    // The wait cursor lasts as long as the object, so the destructor restores it even when a
    // submission throws.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

// Reads selectedIndex without checking it; N4Click calls it only after finding a selection.
void Tmainform::BuildUploadRecord()
{
    uploadRecord_ = ::BuildUploadRecord(list_.at(selectedIndex()));
}

// UploadProtocol 1 submits by TCP and 2 by UDP; with any other value nothing is sent and
// uploadStatus_ is shown as it stands.
void Tmainform::N4Click()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    BuildUploadRecord();
    const UploadSettings &link = session_.settings();
    if (link.UploadProtocol == 1 || link.UploadProtocol == 2) {
        BusyCursor busy;
        const UploadResult result = link.UploadProtocol == 1 ? SubmitTcp(uploadRecord_, link) : SubmitUdp(uploadRecord_, link);
        uploadStatus_ = result.status;
        // Only an accepted submission takes the entry out of the list.
        if (result.ok)
            list_.removeSubmitted(index);
    }
    platform_.message(this, uploadStatus_);
}

// Amends one line of an entry: Sex to Remark through a text prompt, the picture line through the
// picture chooser; entry nodes themselves are ignored.
void Tmainform::TreeView1DblClick()
{
    QTreeWidgetItem *node = selectedNode();
    if (!node || !node->parent())
        return;
    // index is the entry the line belongs to; line is its position under that entry.
    const int index = tree_->indexOf(node);
    const int line = node->parent()->indexOfChild(node);
    if (line >= entry::Sex && line <= entry::Remark) {
        const visitfields::Field field = visitfields::atEntryLine(line);
        const QString before = list_.at(index)[field];
        const QString answer = platform_.prompt(this, QStringLiteral("登记修改"), entry::amendPrompt(line), before);
        // A document number is stored as registeredCertCode gives it, as on the form.
        list_.amend(index, field, line == entry::DocNumber ? registeredCertCode(answer) : answer);
        // The blocklist is told only when the stored value really changed.
        if (const QString after = list_.at(index)[field]; after != before)
            blocklist_.amended(this, list_.at(index)[visitfields::Serial], line, after);
    } else if (line == entry::Picture) {
        // The chooser is the entry form's: a picture chosen for the visitor being entered is forgotten.
        const std::optional<QString> chosen = pictures_->choose(list_.at(index)[visitfields::Picture]);
        // Forgets the chosen picture in any case, so the form's next visitor does not get it.
        pictures_->forgetChosen();
        if (chosen)
            list_.amend(index, visitfields::Picture, QFileInfo(*chosen).fileName());
    }
}

// ---- visitor passes ----

PassValues Tmainform::passFromForm()
{
    return {ui_->Edit8->text(),
            session_.user().Username,
            platform_.now().toString(QStringLiteral("yyyy-MM-dd")),
            ui_->Edit2->text(),
            ui_->Esex->currentText(),
            ui_->Edit7->text(),
            ui_->ComboBox3->currentText()};
}

// The visitor's own pass, from the form as it stands.
void Tmainform::PrintPass() { passes_.print(passFromForm()); }

void Tmainform::ReprintPass()
{
    // Reprints the selected entry's pass from its stored values.
    if (const int index = selectedIndex(); index >= 0)
        passes_.reprint(list_.at(index));
}

// Preview only: nothing is registered or printed.
void Tmainform::SpeedButton7Click() { passes_.preview(passFromForm()); }

// ---- ID pictures ----

void Tmainform::SpeedButton12Click()
{
    // Card reading receives the picture only when one was chosen.
    if (pictures_->chooseForVisitor())
        cardReading_->pictureArrived(pictures_->shown());
}

void Tmainform::SpeedButton11Click()
{
    // The scanned file is loaded and passed to card reading only when a scan was made.
    if (const std::optional<QString> scanned = pictures_->scan())
        cardReading_->pictureArrived(loadPicture(*scanned));
}

// The card is read together with the picture now shown.
void Tmainform::ReadCardButtonClick() { cardReading_->read(pictures_->shown()); }

void Tmainform::SpeedButton8Click() { pictures_->enlarge(); }

// ---- saving ----

void Tmainform::N3Click()
{
    // Saving needs a selected entry; a selected line does nothing.
    if (selectedEntry())
        SaveVisitLocal();
}

// Moves the selected entry from the list into the stored visits.
void Tmainform::SaveVisitLocal()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    // A copy, since the entry leaves the list in the same step that stores it.
    const VisitEntry e = list_.at(index);
    // The row and the list without this entry are committed together.
    list_.removeStored(index, [&](const std::function<void(Transaction &)> &journalStep) {
        try {
            VisitStore().append(visitRowOf(e), journalStep);
        } catch (...) {
            // A failed append undoes the picture's filing and throws again, so the entry stays in
            // the list.
            pictures_->undoFiling();
            throw;
        }
        // The picture's filing is finished only after the row is appended.
        pictures_->finishFiling(e[visitfields::Picture]);
    });
}

// Copies each field by member pointer: VisitRow::fields() is indexed in visitfields::Field order.
VisitRow Tmainform::visitRowOf(const VisitEntry &e)
{
    VisitRow row;
    for (int f = 0; f < visitfields::FieldCount; ++f)
        row.*VisitRow::fields()[std::size_t(f)] = e[visitfields::Field(f)];
    // The picture column takes FilePicture's result, not the entry's name.
    row.Picfname = FilePicture(e[visitfields::Picture]);
    row.Guardname = session_.user().Username;
    return row;
}

// ---- shift change, duty log and closing ----

void Tmainform::WriteDutyLog()
{
    // The log stores the date, the time, the guard and the duty memo.
    const QDate date = platform_.now().date();
    const QString time = platform_.now().toString(QStringLiteral("HH:mm:ss"));
    DutyLogStore().append(date, time, session_.user().Username, linebreaks::toCrlf(ui_->Memo2->toPlainText()));
}

// Hides instead of closing, so FormClose does not run and the visit list is kept for the next
// shift.
void Tmainform::SpeedButton3Click()
{
    // The card read stops before the log is written and the signal is sent.
    cardReading_->abandon(); // no card of this shift's shown to the next
    WriteDutyLog();
    session_.audit(audit::kShiftChange);
    emit shiftHandedOver();
    hide();
}

// Asks first when the list still has entries; a refusal leaves everything as it is.
void Tmainform::CloseDesk()
{
    if (!list_.isEmpty() && !platform_.confirm(this, kCloseWarning, Platform::Icon::Information))
        return;
    WriteDutyLog();
    session_.audit(audit::kClosing);
    emit deskClosed();
    // close() leads to closeEvent and FormClose, which gives up the visit list's journal.
    close();
}

// ---- the other windows ----

void Tmainform::SpeedButton4Click()
{
    // The window is shown only when it has been set.
    if (form7_)
        platform_.showModal(form7_);
}

void Tmainform::SpeedButton5Click()
{
    if (form2_)
        platform_.showModal(form2_);
}

void Tmainform::SpeedButton6Click()
{
    // Lives on the stack for the modal's duration only.
    TForm3 about(platform_, this);
    platform_.showModal(&about);
}

// ---- the background picture: dragging and the exit symbol ----

void Tmainform::Image1MouseDown(Qt::MouseButton, int x, int y)
{
    dragging_ = true;
    grab_ = QPoint(x, y);
}

// The window moves with Image1, so the grab point stays under the mouse: grabbed at (100, 10), a
// move to (130, 15) shifts the window by (30, 5).
void Tmainform::Image1MouseMove(int x, int y)
{
    if (dragging_)
        move(pos() + QPoint(x, y) - grab_);
}

// A left release at (770, 20), inside the exit spot, closes the desk, even at the end of a drag.
void Tmainform::Image1MouseUp(Qt::MouseButton button, int x, int y)
{
    dragging_ = false;
    if (button == Qt::LeftButton && kExitHotSpot.contains(x, y))
        CloseDesk();
}

// True when the event was handled here and should not reach the tree.
bool Tmainform::visitListMouse(QEvent *event)
{
    // The selection stays until the guard selects another node: the right button opens the menu
    // on it, the left button on empty space selects nothing, and a double-click there acts on it.
    if (openMenuOnRightPress(event, *popupMenu1_))
        return true;
    // Only presses and double-clicks on empty space are taken; clicks on a node pass through to
    // the tree.
    const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
    if (event->type() != QEvent::MouseButtonPress && !doubleClick)
        return false;
    if (ui_->TreeView1->itemAt(static_cast<QMouseEvent *>(event)->position().toPoint()))
        return false;
    if (doubleClick)
        runGuarded(platform_, this, [this] { TreeView1DblClick(); });
    // A press on empty space is consumed, so the selection is kept.
    return true;
}

// Image1's press, move and release are all consumed; the viewport's events go through
// visitListMouse first.
bool Tmainform::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui_->Image1) {
        const auto at = [event] { return static_cast<QMouseEvent *>(event)->position().toPoint(); };
        const auto button = [event] { return static_cast<QMouseEvent *>(event)->button(); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            runGuarded(platform_, this, [&] { Image1MouseDown(button(), at().x(), at().y()); });
            return true;
        case QEvent::MouseMove:
            runGuarded(platform_, this, [&] { Image1MouseMove(at().x(), at().y()); });
            return true;
        case QEvent::MouseButtonRelease:
            runGuarded(platform_, this, [&] { Image1MouseUp(button(), at().x(), at().y()); });
            return true;
        default:
            break;
        }
    } else if (watched == ui_->TreeView1->viewport()) {
        // Events visitListMouse does not take go on to the base class.
        return visitListMouse(event) || QWidget::eventFilter(watched, event);
    }
    return QWidget::eventFilter(watched, event);
}
