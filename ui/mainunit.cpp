#include "ui/mainunit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <exception>
#include <utility>

#include "ui/messagebox.h"
#include "ui_mainunit.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void LoadSkinResource()
{
    // The resource lives in a static library: its initialiser must be referenced.
    Q_INIT_RESOURCE(skin);
}

namespace {

int TagOf(const QObject *object)
{
    return object->property("tag").toInt();
}

bool IsExactly(const QObject *object, const QMetaObject &meta)
{
    return object->metaObject() == &meta;
}

// Pages are walked by tab index: findChildren would give them in reverse.
void CollectTagged(QWidget *parent, QVector<QWidget *> &found)
{
    if (auto *tabs = qobject_cast<QTabWidget *>(parent)) {
        for (int i = 0; i < tabs->count(); ++i)
            CollectTagged(tabs->widget(i), found);
        return;
    }
    for (QObject *child : parent->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget)
            continue;
        if (TagOf(widget) != 0)
            found.append(widget);
        CollectTagged(widget, found);
    }
}

// A list that drops down as soon as the user types into it.
class DropDownOnTyping : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *list = static_cast<QComboBox *>(watched);
            const QString typed = static_cast<QKeyEvent *>(event)->text();
            if (!typed.isEmpty() && typed.at(0).isPrint() && !list->view()->isVisible())
                // After the key itself has picked the matching item.
                QTimer::singleShot(0, list, &QComboBox::showPopup);
        }
        return false;
    }
};

// Qt does not carry exceptions through its signal delivery (the event being
// delivered leaks, and worse): a handler's escape is shown here instead, the
// way the application's exception display shows it.
template <typename Handler>
auto ShowingExceptions(Handler handler)
{
    return [handler] {
        try {
            handler();
        } catch (const std::exception &e) {
            ShowException(&e);
        } catch (...) {
            ShowException(nullptr);
        }
    };
}

void InstallFontSubstitutions()
{
    // fontconfig knows no alias for the design font.
    QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

}  // namespace

TMainForm::TMainForm(QWidget *parent) : QWidget(parent), ui(new Ui::TMainForm)
{
    static const bool substituted = (InstallFontSubstitutions(), true);
    Q_UNUSED(substituted);

    // Set before the controls exist, so they are laid out once, in this font.
    QFont formFont(QStringLiteral("Microsoft Sans Serif"));
    formFont.setPixelSize(12);
    setFont(formFont);

    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(238, 458);

    QFont statusFont = formFont;
    statusFont.setPixelSize(11);
    ui->StatusGroupBox->setFont(statusFont);

    LoadSkinResource();
    QFile skin(QStringLiteral(":/skin/skin.qss"));
    if (skin.open(QIODevice::ReadOnly | QIODevice::Text))
        setStyleSheet(QString::fromUtf8(skin.readAll()));

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    ui->Button1->setText(ui->ConnectionAction->text());
    connect(ui->ConnectionAction, &QAction::changed, this, [this] {
        ui->Button1->setText(ui->ConnectionAction->text());
        ui->Button1->setEnabled(ui->ConnectionAction->isEnabled());
    });
    connect(ui->Button1, &QPushButton::clicked, ui->ConnectionAction, &QAction::trigger);
    connect(ui->ConnectionAction, &QAction::triggered, this, &TMainForm::ConnectionActionExecute);
    connect(ui->ApplyButton, &QPushButton::clicked, this, ShowingExceptions([this] { ApplyButtonClick(); }));

    Timer = new QTimer(this);
    Timer->setInterval(500);
    Timer->setSingleShot(false);
    connect(Timer, &QTimer::timeout, this, ShowingExceptions([this] { TimerTimer(); }));

    CollectTagged(this, Components);
    // Looked up on every register of every tick: read the tags once.
    for (QWidget *control : std::as_const(Components))
        ComponentTags.append(TagOf(control));
    for (QWidget *control : std::as_const(Components)) {
        if (auto *edit = qobject_cast<QLineEdit *>(control); edit && !edit->isReadOnly())
            connect(edit, &QLineEdit::textChanged, this, &TMainForm::EditValueChange);
        // activated only: a selection made by code is not a user's change.
        else if (auto *list = qobject_cast<QComboBox *>(control))
            connect(list, &QComboBox::activated, this, &TMainForm::EditValueChange);
    }
    ui->ComboCANSpeed->installEventFilter(new DropDownOnTyping(this));

    // FormCreate is left to whoever creates the window: it talks to the device.
}

TMainForm::~TMainForm()
{
    // The link must not outlive the window it posts to.
    FormClose();
    delete ui;
}

QWidget *TMainForm::FindControlByTag(int tag) const
{
    if (tag == 0)
        return nullptr;
    const qsizetype at = ComponentTags.indexOf(tag);
    return at < 0 ? nullptr : Components[at];
}

void TMainForm::ClearControls()
{
    for (QWidget *control : std::as_const(Components)) {
        if (IsExactly(control, QComboBox::staticMetaObject))
            static_cast<QComboBox *>(control)->setCurrentIndex(-1);
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            edit->setText(QString());
    }
    ui->EditModBusCount->setText(QString());
    ui->LabelStatusExch->setText(QString());
}

void TMainForm::SetRegisterHints()
{
    for (QWidget *control : std::as_const(Components)) {
        if (IsExactly(control, QLineEdit::staticMetaObject) ||
            IsExactly(control, QComboBox::staticMetaObject))
            control->setToolTip(QString::asprintf(" (R%d) ", TagOf(control)));
    }
}

void TMainForm::SetStatusText(const QString &text)
{
    ui->StatusGroupBox->setTitle(text);
}

void TMainForm::EditValueChange()
{
    ui->ApplyButton->setEnabled(true);
}
