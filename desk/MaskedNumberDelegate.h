#pragma once
// Draws the visit list with the document-number line masked where the privacy setting says. Only
// what is painted changes: the node's own text stays whole, because the journal, saving, the upload
// record, passes and the amend prompt all read it.
#include <QStyledItemDelegate>

class MaskedNumberDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setMasking(bool mask) { mask_ = mask; }
    bool masking() const { return mask_; }
    // The text drawn for a node of the visit list.
    QString shownText(const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    bool mask_ = false;
};
