/*
 * Connects the registration form to CardRecognition. read() and pictureArrived() ask for a
 * reading, and showBusy() shows the panel and disables "识别" while it runs. The cardRead signal
 * leads to answered(), which audits the result, shows CardConfirm and, on "填入", calls fill().
 * reading_ keeps the requested picture so the confirmation shows that same picture. sexChosen_ and
 * kindChosen_ record whether the shown sex and kind belong to the guard or to a reading, which
 * decides what fill() must ask about; formCleared() resets them.
 */
#include "desk/IdCardReading.h"

#include "data/CertCode.h"
#include "desk/CardConfirm.h"
#include "desk/CardRecognition.h"
#include "platform/Handler.h"
#include "platform/Platform.h"
#include "session/Audit.h"
#include "session/DeskSession.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <utility>
#include <vector>

namespace {

const QString kIdCard = QStringLiteral("身份证");
const QString kNoPicture = QStringLiteral("请先扫描或选择证件图片");
const QString kLoading = QStringLiteral("准备识别…");
const QString kReading = QStringLiteral("正在识别…");

QString missingText(const QString &package) { return QStringLiteral("需要安装 %1 才能识别证件").arg(package); }

} // namespace

IdCardReading::IdCardReading(Platform &platform, DeskSession &session, QWidget &window, Controls controls)
    : QObject(&window), platform_(platform), session_(session), window_(window), c_(controls)
{
    // The panel's visibility later serves as the test for whether a reading is awaited on screen.
    c_.busyPanel.hide();
    // Only the guard's own picks count as his: the desk setting a value does not.
    connect(&c_.sex, &QComboBox::activated, this, [this] { sexChosen_ = true; });
    connect(&c_.kind, &QComboBox::activated, this, [this] { kindChosen_ = true; });
    // Typing into an editable kind box counts as the guard's choice as well. A non-editable combo
    // box has no line edit, so nothing is connected.
    if (const QLineEdit *typed = c_.kind.lineEdit())
        connect(typed, &QLineEdit::textEdited, this, [this] { kindChosen_ = true; });
    connect(&c_.stopButton, &QAbstractButton::clicked, this, guarded(platform_, &window_, [this] { abandon(); }));
    showAvailability();
}

void IdCardReading::setRecognition(CardRecognition &recognition)
{
    // Each call adds another set of connections to the given service.
    recognition_ = &recognition;
    connect(&recognition, &CardRecognition::readerReady, this, [this] {
        // A read requested while the model loaded switches its text from kLoading to kReading.
        if (busy())
            c_.busyText.setText(kReading);
    });
    connect(&recognition, &CardRecognition::readerFailed, this, guarded(platform_, &window_, [this] {
                // Told when the guard waits for a reading; otherwise at the next "识别".
                if (!c_.busyPanel.isHidden()) {
                    showBusy(false);
                    platform_.message(&window_, QStringLiteral("证件识别无法使用：") + recognition_->loadError(), Platform::Icon::Warning);
                }
            }));
    // The number is not checked here, because CardRecognition emits only the answer it still
    // awaits.
    connect(&recognition, &CardRecognition::cardRead, this,
            [this](int, const idcard::CardReading &reading) { runGuarded(platform_, &window_, [&] { answered(reading); }); });
    showAvailability();
}

void IdCardReading::showAvailability()
{
    const QString missing = recognition_ ? recognition_->missingPackage() : QString();
    c_.readButton.setToolTip(missing.isEmpty() ? QStringLiteral("识别证件图片，核对后填入姓名、性别和证件号码") : missingText(missing));
}

// False whenever no recognition service has been handed in.
bool IdCardReading::busy() const { return recognition_ && recognition_->busy(); }

// Checks run in order: no service, missing package, empty picture, then request(). A 0 from
// request() means the load failed, and loadError() gives the reason. Only a granted request keeps
// the picture and shows the panel.
void IdCardReading::read(const QImage &shown)
{
    if (!recognition_) {
        platform_.message(&window_, QStringLiteral("证件识别不可用"), Platform::Icon::Warning);
        return;
    }
    if (const QString missing = recognition_->missingPackage(); !missing.isEmpty()) {
        platform_.message(&window_, missingText(missing), Platform::Icon::Warning);
        return;
    }
    if (shown.isNull()) {
        platform_.message(&window_, kNoPicture, Platform::Icon::Information);
        return;
    }
    if (recognition_->request(shown) == 0) {
        platform_.message(&window_, QStringLiteral("证件识别无法使用：") + recognition_->loadError(), Platform::Icon::Warning);
        return;
    }
    reading_ = shown;
    showBusy(true);
}

void IdCardReading::pictureArrived(const QImage &picture)
{
    // Quietly nothing where reading cannot work: the button's tooltip says why.
    if (!session_.settings().OcrAuto || !recognition_ || !recognition_->missingPackage().isEmpty() || picture.isNull())
        return;
    // A failed load is skipped here so that every new scan does not repeat the warning; read()
    // would show one.
    if (!recognition_->loadError().isEmpty())
        return;
    read(picture);
}

void IdCardReading::abandon()
{
    if (recognition_)
        recognition_->abandon();
    // With nothing under way, this only hides the panel and forgets the kept picture.
    showBusy(false);
    reading_ = QImage();
}

void IdCardReading::formCleared()
{
    abandon();
    sexChosen_ = kindChosen_ = false;
    showAvailability(); // the recognition data may have been installed meanwhile
}

void IdCardReading::showBusy(bool shown)
{
    // The text is chosen on every call, hiding included, so the next panel shown starts with the
    // right wording.
    c_.busyText.setText(recognition_ && recognition_->ready() ? kReading : kLoading);
    c_.busyPanel.setVisible(shown);
    c_.readButton.setEnabled(!shown);
}

void IdCardReading::answered(const idcard::CardReading &reading)
{
    showBusy(false);
    // The kept picture goes to the dialog, and reading_ is left empty in the same step.
    const QImage picture = std::exchange(reading_, QImage());
    const QString serial = QStringLiteral("流水号 %1").arg(c_.serial.text());
    // The reader's own message names what was wrong with the picture; it holds no visitor's data.
    session_.audit(audit::kCardRead, reading.error.isEmpty() ? serial : serial + QStringLiteral("：") + reading.error);
    if (!reading.error.isEmpty()) {
        platform_.message(&window_, reading.error, Platform::Icon::Warning);
        return;
    }
    CardConfirm confirm(picture, reading, &window_);
    platform_.showModal(&confirm);
    if (!confirm.fillChosen())
        return;
    const QStringList filled = fill(reading);
    // Example: if the name and number were changed, serial 12 records "流水号 12：姓名、证件号码"; if nothing
    // changed, it records "流水号 12：无".
    session_.audit(audit::kCardFilled, filled.isEmpty() ? serial + QStringLiteral("：无") : serial + QStringLiteral("：") + filled.join(QStringLiteral("、")));
}

QStringList IdCardReading::fill(const idcard::CardReading &reading)
{
    using idcard::Field;
    // Each read field becomes a Step. A field that already matches is left alone, and one that
    // differs from an empty or unchosen value is written without asking. One that differs from the
    // guard's value is written only after a single Yes covering all such fields.
    struct Step {
        QString caption;
        bool differs;  // the form shows something else
        bool guards;   // what it shows is the guard's
        std::function<void()> apply;
    };
    std::vector<Step> steps;

    if (const QString name = reading[Field::Name].text.trimmed(); !name.isEmpty()) {
        const QString typed = c_.name.text().trimmed();
        steps.push_back({QStringLiteral("姓名"), typed != name, !typed.isEmpty(), [this, name] { c_.name.setText(name); }});
    }
    // The sex is used only when the combo box already holds that exact text; otherwise no step is
    // added.
    if (const QString sex = reading[Field::Sex].text.trimmed(); c_.sex.findText(sex) >= 0) {
        steps.push_back({QStringLiteral("性别"), c_.sex.currentText() != sex, sexChosen_, [this, sex] {
                             c_.sex.setCurrentText(sex);
                             sexChosen_ = true;
                         }});
    }
    // Kind and number go together: any number read sets the kind to 身份证.
    if (const QString number = reading[Field::Number].text.trimmed(); !number.isEmpty()) {
        const QString typed = c_.number.text().trimmed();
        // A number typed with its kind makes the kind the guard's too.
        steps.push_back({QStringLiteral("证件类型"), c_.kind.currentText() != kIdCard, kindChosen_ || !typed.isEmpty(), [this] {
                             c_.kind.setCurrentText(kIdCard);
                             kindChosen_ = true;
                         }});
        // Both sides pass through certcode::normalise, so numbers that normalise alike count as
        // the same.
        steps.push_back({QStringLiteral("证件号码"), certcode::normalise(typed) != certcode::normalise(number), !typed.isEmpty(),
                         [this, number] { c_.number.setText(number); }});
    }

    QStringList replaced;
    // Example: typed name 张三, read name 李四, empty number box, kind not chosen. Only 姓名 is listed.
    // On No the name stays, while the kind and number are still filled.
    for (const Step &s : steps)
        if (s.differs && s.guards)
            replaced << s.caption;
    // No question is asked when nothing of the guard's would change.
    const bool replace =
        !replaced.isEmpty()
        && platform_.confirm(&window_,
                             confirmationText(QStringLiteral("登记表中已填的%1与识别结果不同，改为识别结果吗？").arg(replaced.join(QStringLiteral("、")))),
                             Platform::Icon::Warning);
    QStringList filled;
    for (const Step &s : steps) {
        if (!s.differs || (s.guards && !replace))
            continue;
        s.apply();
        filled << s.caption;
    }
    return filled;
}
