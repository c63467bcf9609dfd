#pragma once
// The visit list as the guard sees it: TreeView1 keeps one top-level node an entry with its lines
// below, their texts the entry's written texts. The tree is filled from the list and never edited
// on its own; its items stand for the list's entries in the same order.
#include "model/VisitList.h"

class QTreeWidget;
class QTreeWidgetItem;

class VisitTree {
public:
    VisitTree(VisitList &list, QTreeWidget &tree);
    VisitTree(const VisitTree &) = delete;
    VisitTree &operator=(const VisitTree &) = delete;

    QTreeWidgetItem *node(int index) const;
    // The entry an item of the tree stands for (the entry's node or one of its lines); -1 for none.
    int indexOf(const QTreeWidgetItem *item) const;

private:
    void changed(VisitList::Change change, int index);

    VisitList &list_;
    QTreeWidget &tree_;
};
