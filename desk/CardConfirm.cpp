/*
 * A dialog for checking a scanned identity card against what was read from it. On the left is the
 * picture, scaled with the card outline and a box around each read field drawn on it; on the
 * right, for each field, a caption, the read text, a confidence bar and a problem note.
 * Style-sheet properties ("missing", "low", "problem") mark the text and bars that need attention,
 * in the same colours as the boxes. "填入" and "取消" record the choice in `fillChosen_` before
 * accepting or rejecting.
 */
#include "desk/CardConfirm.h"

#include "desktop/Assets.h"
#include "desktop/Fonts.h"
#include "desktop/Palette.h"
#include "idcard/NameVote.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace {

using idcard::Field;

// `kNames` and the captions are indexed by `int(f)`, so each must list a field at that field's
// number in `idcard::Field`.
constexpr Field kFields[] = {Field::Name, Field::Sex, Field::Nation, Field::Birth, Field::Address, Field::Number};
// The object names of a field's controls: <name>Text, <name>Sure, <name>Problem.
constexpr const char *kNames[] = {"Name", "Sex", "Nation", "Birth", "Address", "Number"};
// The picture label's fixed size; the picture is scaled to fit inside it.
const QSize kPictureArea(460, 300);

// A name the reader settled by what is usual in names is always shown for checking.
static_assert(idcard::kLeanedOnConfidence < CardConfirm::kLowConfidence);

// Strictly below the threshold; a reading exactly at `kLowConfidence` is not marked.
bool low(const idcard::FieldReading &f) { return f.confidence < CardConfirm::kLowConfidence; }

// A property the style sheet draws by.
void mark(QWidget *w, const char *property, bool on)
{
    w->setProperty(property, on);
    // Re-polishing makes the style sheet re-evaluate its property selectors. Without it, a
    // property set after the widget was polished would not change how it is drawn.
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace

QString CardConfirm::caption(Field field)
{
    static const char16_t *const captions[] = {u"姓名", u"性别", u"民族", u"出生", u"住址", u"公民身份号码"};
    return QString::fromUtf16(captions[int(field)]);
}

QImage CardConfirm::marked(const QImage &picture, const idcard::CardReading &reading, QSize within)
{
    // No picture gives a null image, so the label shows an empty pixmap.
    if (picture.isNull())
        return {};
    // Converting gives a format `QPainter` can draw on, whatever format the source had.
    QImage shown = picture.scaled(within, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    // One factor serves both axes because the aspect ratio is kept. For example, a 920×600 picture
    // fits 460×300 at 0.5, so a region at (100,40) of size 200×30 is drawn at (50,20) with size
    // 100×15.
    const double scale = double(shown.width()) / picture.width();
    QPainter p(&shown);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is drawn only when the reading found the card's corners.
    if (!reading.card.isEmpty()) {
        QPolygonF card;
        for (const QPointF &corner : reading.card)
            card << corner * scale;
        p.setPen(QPen(colours::kCardOutline, 2));
        p.drawPolygon(card);
    }
    for (const Field f : kFields) {
        const idcard::FieldReading &r = reading[f];
        // A field with no region gets no box.
        if (r.region.isEmpty())
            continue;
        // A problem outranks low confidence, which outranks a clean reading.
        const QColor ink = !r.problem.isEmpty() ? colours::kCardProblem : low(r) ? colours::kCardUnsure : colours::kCardRead;
        p.setPen(QPen(ink, 1.5));
        const QRectF box(r.region.topLeft() * scale, r.region.size() * scale);
        p.drawRect(box);
    }
    return shown;
}

CardConfirm::CardConfirm(const QImage &picture, const idcard::CardReading &reading, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CardConfirm"));
    setWindowTitle(QStringLiteral("证件识别确认"));
    fonts::applyPlainWindowLook(this);
    setStyleSheet(assets::styleSheet());

    auto *pictureLabel = new QLabel(this);
    pictureLabel->setObjectName(QStringLiteral("CardPicture"));
    pictureLabel->setAlignment(Qt::AlignCenter);
    pictureLabel->setFixedSize(kPictureArea);
    pictureLabel->setPixmap(QPixmap::fromImage(marked(picture, reading, kPictureArea)));

    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(4);
    fields->setColumnStretch(1, 1);
    int row = 0;
    for (const Field f : kFields) {
        const idcard::FieldReading &r = reading[f];
        const QString name = QLatin1String(kNames[int(f)]);
        auto *captionLabel = new QLabel(caption(f), this);
        captionLabel->setObjectName(name + QStringLiteral("Caption"));
        // An unread field shows a placeholder and is marked "missing" for the style sheet.
        auto *text = new QLabel(r.text.isEmpty() ? QStringLiteral("（未读出）") : r.text, this);
        text->setObjectName(name + QStringLiteral("Text"));
        mark(text, "missing", r.text.isEmpty());
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setMinimumWidth(f == Field::Number ? 190 : 120);
        auto *sure = new QProgressBar(this);
        sure->setObjectName(name + QStringLiteral("Sure"));
        sure->setRange(0, 100);
        // Confidence runs from 0 to 1 and is shown as a rounded percent: 0.876 becomes 88.
        sure->setValue(int(std::lround(r.confidence * 100)));
        sure->setFormat(QStringLiteral("%p%"));
        sure->setFixedSize(64, 16);
        sure->setToolTip(QStringLiteral("识别把握"));
        mark(text, "low", low(r));
        mark(sure, "low", low(r));
        mark(text, "problem", !r.problem.isEmpty());
        fields->addWidget(captionLabel, row, 0, Qt::AlignTop);
        fields->addWidget(text, row, 1);
        fields->addWidget(sure, row, 2, Qt::AlignTop);
        ++row;
        // Each field takes two grid rows. The problem note sits under the text and bar, spanning
        // both columns, and is hidden when there is no problem.
        auto *problem = new QLabel(r.problem, this);
        problem->setObjectName(name + QStringLiteral("Problem"));
        problem->setWordWrap(true);
        problem->setVisible(!r.problem.isEmpty());
        fields->addWidget(problem, row, 1, 1, 2);
        ++row;
    }
    auto *heading = new QLabel(QStringLiteral("请与证件核对识别结果："), this);
    heading->setObjectName(QStringLiteral("CardHeading"));
    // What the boxes' colours mean, in the colours they are drawn in.
    const auto swatch = [](const QColor &c, const QString &text) {
        // The legend uses the same colour constants as `marked`, so its swatches match the boxes
        // on the picture.
        return QStringLiteral("<span style=\"color:%1\">■</span> %2").arg(c.name(), text);
    };
    auto *legend = new QLabel(swatch(colours::kCardRead, QStringLiteral("读取清楚")) + QStringLiteral("&nbsp;&nbsp;")
                                  + swatch(colours::kCardUnsure, QStringLiteral("把握不大")) + QStringLiteral("&nbsp;&nbsp;")
                                  + swatch(colours::kCardProblem, QStringLiteral("需要核对")),
                              this);
    legend->setObjectName(QStringLiteral("CardLegend"));
    auto *note = new QLabel(QStringLiteral("填入：姓名、性别、证件类型(身份证)和证件号码。\n民族、出生、住址仅供核对，不填入。"), this);
    note->setObjectName(QStringLiteral("CardNote"));
    note->setWordWrap(true);

    auto *fill = new QPushButton(QStringLiteral("填入"), this);
    fill->setObjectName(QStringLiteral("FillButton"));
    fill->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(fill, &QPushButton::clicked, this, [this] { FillButtonClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(fill);
    buttons->addWidget(cancel);

    auto *right = new QVBoxLayout;
    right->addWidget(heading);
    right->addSpacing(4);
    right->addLayout(fields);
    right->addStretch();
    right->addWidget(legend);
    right->addWidget(note);

    auto *top = new QHBoxLayout;
    top->addWidget(pictureLabel, 0, Qt::AlignTop);
    top->addLayout(right, 1);

    auto *all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);
    // Fixed at the size the finished layout asks for, so this must come after every widget is
    // added.
    setFixedSize(sizeHint());
}

void CardConfirm::FillButtonClick()
{
    // Set before `accept()` so the choice can be read once the dialog has closed.
    fillChosen_ = true;
    accept();
}

void CardConfirm::CancelButtonClick()
{
    fillChosen_ = false;
    reject();
}
