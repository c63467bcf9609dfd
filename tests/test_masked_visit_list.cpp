// The visit list with masked document numbers: only what is drawn is masked; everything that reads
// the list's nodes (the journal, saving, the upload record, passes, the amend prompt) keeps the
// whole number.
#include "Desk.h"
#include "PdfText.h"

#include "desk/MaskedNumberDelegate.h"
#include "model/VisitEntry.h"
#include "model/VisitJournal.h"
#include "desktop/Printer.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kCertCode = QStringLiteral("110105199003070021");
const QString kMasked = QStringLiteral("110105********0021");

class MaskedVisitList : public ::testing::Test {
protected:
    void SetUp() override
    {
        Printer::current().reset();
        Printer::current().setOutputFileName(pdf());
    }
    void TearDown() override { Printer::current().reset(); }

    QString pdf() const { return QDir::current().filePath(QStringLiteral("pass.pdf")); }
    void setMask(int mask)
    {
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("MaskCertCode"), mask);
        d.mainform->LoadSettings();
    }
    // The text the visit list draws for line `line` of entry `index`.
    QString drawn(int index, int line = -1)
    {
        auto *delegate = qobject_cast<MaskedNumberDelegate *>(d.tree()->itemDelegate());
        EXPECT_NE(delegate, nullptr);
        QTreeWidgetItem *e = d.entryAt(index);
        QTreeWidgetItem *node = line < 0 ? e : e->child(line);
        return delegate ? delegate->shownText(d.tree()->indexFromItem(node)) : QString();
    }
    QString docLine(const QString &number) const { return entry::lineText(entry::DocNumber, number); }

    Desk d;
};

TEST_F(MaskedVisitList, DrawnMaskedWhileEveryReaderKeepsTheWholeNumber)
{
    d.signIn();
    child<QComboBox>(d.mainform.get(), "ComboBox2")->setCurrentText(QStringLiteral("是"));
    setMask(1);
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit6", kCertCode}, {"Edit7", QStringLiteral("王五")}});
    const QStringList firstPass = readPdfText(pdf()).texts();
    QFile::remove(pdf());
    child<QComboBox>(d.mainform.get(), "ComboBox2")->setCurrentText(QStringLiteral("否"));
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}, {"Edit6", QStringLiteral("A1234567")}});

    // Drawn: the number masked, every other line as it is.
    EXPECT_EQ(drawn(0, entry::DocNumber), docLine(kMasked));
    EXPECT_EQ(drawn(1, entry::DocNumber), docLine(QStringLiteral("A1****67")));
    EXPECT_EQ(drawn(0), entry::kNameLabel + QStringLiteral("张三"));
    EXPECT_EQ(drawn(0, entry::Serial), d.entryAt(0)->child(entry::Serial)->text(0));

    // The nodes and the journal.
    EXPECT_EQ(d.entryTexts(0).at(1 + entry::DocNumber), docLine(kCertCode));
    const std::vector<QStringList> journal = VisitJournal().read();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].at(1 + entry::DocNumber), docLine(kCertCode));

    // The amend prompt starts from the whole number: confirming it unchanged keeps it whole.
    d.selectEntry(0, entry::DocNumber);
    d.mainform->TreeView1DblClick();
    EXPECT_EQ(d.platform.shown.back().kind, ShownMessage::Prompt);
    EXPECT_EQ(d.entryTexts(0).at(1 + entry::DocNumber), docLine(kCertCode));
    EXPECT_EQ(drawn(0, entry::DocNumber), docLine(kMasked));

    // The upload record.
    d.selectEntry(0);
    d.mainform->BuildUploadRecord();
    EXPECT_TRUE(d.mainform->uploadRecord().contains(kCertCode.toLatin1()));

    // A re-printed pass is the pass printed at the gate.
    d.mainform->N1Click();
    EXPECT_EQ(readPdfText(pdf()).texts(), firstPass);

    // Saving stores the whole number.
    d.mainform->N3Click();
    ASSERT_EQ(Desk::rows(layouts::visits()).size(), 1u);
    EXPECT_EQ(Desk::rows(layouts::visits()).at(0).at(QStringLiteral("Guestcertcode")), kCertCode);

    // Off again: drawn whole, from the next reading of the settings.
    setMask(0);
    EXPECT_EQ(drawn(0, entry::DocNumber), docLine(QStringLiteral("A1234567")));
    EXPECT_TRUE(d.platform.texts().isEmpty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
