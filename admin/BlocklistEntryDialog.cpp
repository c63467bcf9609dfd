/*
 * Edits one blocklist entry in a modal window. edit() fills the boxes from a starting entry, shows
 * the window through Platform and returns what OkButtonClick stored, or nothing when the window
 * closed any other way. OK builds the entry from the boxes and normalises it. While
 * blocklist::problem finds fault, OK keeps the window open with a warning.
 */
#include "admin/BlocklistEntryDialog.h"
#include "ui_BlocklistEntryDialog.h"

#include "platform/Handler.h"
#include "admin/Unit2.h"

#include <QAbstractButton>
#include <QKeyEvent>

BlocklistEntryDialog::BlocklistEntryDialog(Platform &platform, QWidget &owner, QWidget *parent)
    : QWidget(parent, userdialogs::kDialogFlags), platform_(platform), owner_(owner), ui_(std::make_unique<Ui::BlocklistEntryDialog>())
{
    ui_->setupUi(this);
    userdialogs::dress(this, size() + userdialogs::kFrame);
    connect(ui_->OkButton, &QToolButton::clicked, this, guarded(platform_, this, [this] { OkButtonClick(); }));
    connect(ui_->CancelButton, &QToolButton::clicked, this, guarded(platform_, this, [this] { CancelButtonClick(); }));
}

BlocklistEntryDialog::~BlocklistEntryDialog() = default;

void BlocklistEntryDialog::showEvent(QShowEvent *event)
{
    userdialogs::centreOver(this, &owner_);
    QWidget::showEvent(event);
    // Focus goes to the number box after the base show, so typing starts there on each opening.
    ui_->NumberEdit->setFocus();
}

void BlocklistEntryDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // dress makes the dialog's tool buttons unfocusable, so Enter typed in an edit box normally
    // runs OkButtonClick.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // On a focused button Enter presses that button, as on the desk's other dialogs.
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget()))
            button->click();
        else
            runGuarded(platform_, this, [this] { OkButtonClick(); });
        return;
    case Qt::Key_Escape:
        CancelButtonClick();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

std::optional<BlockEntry> BlocklistEntryDialog::edit(const BlockEntry &start)
{
    start_ = start;
    // Reset on each call, so a Cancel after an earlier OK returns nothing rather than the old
    // entry.
    result_.reset();
    setWindowTitle(start.id ? QStringLiteral("修改黑名单") : QStringLiteral("新增黑名单"));
    ui_->NumberEdit->setText(start.Number);
    ui_->NameEdit->setText(start.Name);
    ui_->PlateEdit->setText(start.Plate);
    ui_->ReasonEdit->setText(start.Reason);
    ui_->ValidUntilEdit->setText(start.ValidUntil);
    platform_.showModal(this);
    return result_;
}

BlockEntry BlocklistEntryDialog::typed() const
{
    // Starts from the shown entry, so fields without a box, such as the id and the adder, come
    // back unchanged.
    BlockEntry e = start_;
    e.Number = ui_->NumberEdit->text();
    e.Name = ui_->NameEdit->text();
    e.Plate = ui_->PlateEdit->text();
    e.Reason = ui_->ReasonEdit->text();
    e.ValidUntil = ui_->ValidUntilEdit->text();
    // The normalised entry is what both the problem check and the caller see.
    return blocklist::normalised(e);
}

void BlocklistEntryDialog::OkButtonClick()
{
    const BlockEntry e = typed();
    if (const auto why = blocklist::problem(e)) {
        platform_.message(this, *why, Platform::Icon::Warning);
        return;
    }
    result_ = e;
    close();
}

void BlocklistEntryDialog::CancelButtonClick() { close(); }
