/*
 * Mirrors the visit list's change signals into a tree widget. Each signal carries a kind and an
 * index, and the handler adds, updates or deletes the top-level item at that index, so the item
 * order follows the list order. An entry's first text heads its item and the rest become its
 * children.
 */
#include "desk/VisitTree.h"

#include <QTreeWidget>

VisitTree::VisitTree(VisitList &list, QTreeWidget &tree) : list_(list), tree_(tree)
{
    // The tree is the connection's context, so the connection ends when the tree is destroyed.
    QObject::connect(&list_, &VisitList::changed, &tree_, [this](VisitList::Change change, int index) { changed(change, index); });
}

QTreeWidgetItem *VisitTree::node(int index) const { return tree_.topLevelItem(index); }

int VisitTree::indexOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return -1;
    // Climbing to the top level lets a line's item map to the entry above it.
    while (item->parent())
        item = item->parent();
    return tree_.indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
}

void VisitTree::changed(VisitList::Change change, int index)
{
    switch (change) {
    case VisitList::Change::Added: {
        // Built whole before it joins the tree, so that the tree changes once. Added collapsed and
        // unselected.
        const QStringList texts = list_.at(index).texts();
        auto *top = new QTreeWidgetItem(QStringList{texts.value(0)});
        for (int i = 1; i < texts.size(); ++i)
            new QTreeWidgetItem(top, QStringList{texts[i]});
        tree_.insertTopLevelItem(index, top);
        top->setExpanded(false);
        top->setSelected(false);
        break;
    }
    case VisitList::Change::Amended: {
        // Only the nodes whose text differs are touched.
        QTreeWidgetItem *top = node(index);
        const QStringList texts = list_.at(index).texts();
        if (top->text(0) != texts.value(0))
            top->setText(0, texts.value(0));
        for (int i = 1; i < texts.size(); ++i) {
            // Grows the children when the entry now has more lines: with 3 children and 5 texts, i
            // = 4 finds no child(3) and appends one.
            if (i - 1 >= top->childCount())
                new QTreeWidgetItem(top, QStringList{texts[i]});
            else if (QTreeWidgetItem *line = top->child(i - 1); line->text(0) != texts[i])
                line->setText(0, texts[i]);
        }
        break;
    }
    case VisitList::Change::Removed:
        // Deleting the item removes it from the tree, and later items shift down one place, as the
        // list's entries do.
        delete node(index);
        break;
    }
}
