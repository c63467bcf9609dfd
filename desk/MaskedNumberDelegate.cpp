#include "desk/MaskedNumberDelegate.h"

#include "data/PersonalData.h"
#include "model/VisitEntry.h"

QString MaskedNumberDelegate::shownText(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initStyleOption(&option, index);
    return option.text;
}

void MaskedNumberDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // A line of an entry (a node under a top-level one) in the document number's place.
    if (!mask_ || !index.parent().isValid() || index.parent().parent().isValid() || index.row() != entry::DocNumber)
        return;
    const QString number = entry::lineValue(option->text, entry::DocNumber);
    option->text = entry::lineText(entry::DocNumber, personal::maskCertCode(number));
}
