#include "ui/FormQuorvane.h"

#include "ui/AppIcon.h"
#include "ui/Fonts.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::ui {

namespace {

// Sizes of the layout, in pixels. The client area is 567 by 386 (575 by 420 with the
// frame of the original's window manager).
constexpr int ClientWidth = 567;
constexpr int ClientHeight = 386;
constexpr int TopBandHeight = 61;
constexpr int UpperPartHeight = 179;
constexpr int BottomBandHeight = 28;
constexpr int ProgressBarHeight = 17;
constexpr int CheckListWidth = 280;
constexpr int CheckListRowHeight = 15;
constexpr int PathBoxWidth = 302;
constexpr int PathBoxHeight = 21;

// Gives the check list its fixed row height whatever the font's line height.
class FixedRowHeight : public QStyledItemDelegate {
public:
    FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* caption(const char* text, const char* name, QWidget* parent)
{
    return named(new QLabel(QString::fromUtf8(text), parent), name);
}

QLineEdit* pathBox(const char* name, QWidget* parent)
{
    auto* box = named(new QLineEdit(parent), name);
    box->setReadOnly(true);
    box->setFixedSize(PathBoxWidth, PathBoxHeight);
    box->setFocusPolicy(Qt::ClickFocus);
    return box;
}

QPlainTextEdit* memo(const char* name, Qt::ScrollBarPolicy vertical, QWidget* parent)
{
    auto* box = named(new QPlainTextEdit(parent), name);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    box->setVerticalScrollBarPolicy(vertical);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return box;
}

QProgressBar* progressBar(const char* name, QWidget* parent)
{
    auto* bar = named(new QProgressBar(parent), name);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFixedHeight(ProgressBarHeight);
    return bar;
}

QToolButton* flatButton(const char* name, int width, int height, QWidget* parent)
{
    auto* button = named(new QToolButton(parent), name);
    button->setText(QStringLiteral("."));
    button->setAutoRaise(true);
    button->setFixedSize(width, height);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Appends a line and brings it into view, as the original's memo shows each added line.
void appendLine(QPlainTextEdit* box, const QString& line)
{
    box->appendPlainText(line);
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

} // namespace

TFormQuorvane::TFormQuorvane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormQuorvane"));
    setWindowTitle(QStringLiteral("FormQuorvane"));
    setWindowIcon(appIcon());
    setFont(dialogFont());
    // Only acceptClose ends the program; no window of ours closing may end it on its own.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(ClientWidth, ClientHeight);

    auto* regions = new QVBoxLayout(this);
    regions->setContentsMargins(0, 0, 0, 0);
    regions->setSpacing(0);
    regions->addWidget(buildTopBand());
    regions->addWidget(buildMiddle(), 1);
    regions->addWidget(buildBottomBand());

    buildTray();

    if (qEnvironmentVariable("QUORVANE_SHOW_WINDOW") == QLatin1String("1"))
        QTimer::singleShot(0, this, &TFormQuorvane::Show1Click);
}

TFormQuorvane::~TFormQuorvane() = default;

QWidget* TFormQuorvane::buildTopBand()
{
    auto* band = named(new QWidget(this), "topBand");
    band->setFixedHeight(TopBandHeight);
    Ed_Pos = pathBox("Ed_Pos", band);
    Ed_Loc = pathBox("Ed_Loc", band);

    auto* grid = new QGridLayout(band);
    grid->setContentsMargins(8, 8, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    grid->addWidget(caption("POS", "posCaption", band), 0, 0);
    grid->addWidget(Ed_Pos, 0, 1);
    grid->addWidget(caption("host2pos.ini", "posFileCaption", band), 0, 2);
    grid->addWidget(caption("LOC", "locCaption", band), 1, 0);
    grid->addWidget(Ed_Loc, 1, 1);
    grid->addWidget(caption("FormPosTran.ini", "locFileCaption", band), 1, 2);
    grid->setColumnStretch(3, 1);
    return band;
}

QWidget* TFormQuorvane::buildMiddle()
{
    auto* middle = named(new QWidget(this), "middle");

    auto* upper = named(new QWidget(middle), "upperPart");
    upper->setFixedHeight(UpperPartHeight);
    CheckListBox1 = named(new QListWidget(upper), "CheckListBox1");
    CheckListBox1->setFixedWidth(CheckListWidth);
    CheckListBox1->setFont(rosterFont());
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setItemDelegate(new FixedRowHeight(CheckListRowHeight, CheckListBox1));
    CheckListBox1->setFocusPolicy(Qt::ClickFocus);
    Memo1 = memo("Memo1", Qt::ScrollBarAlwaysOn, upper);
    auto* upperRow = new QHBoxLayout(upper);
    upperRow->setContentsMargins(0, 0, 0, 0);
    upperRow->setSpacing(0);
    upperRow->addWidget(CheckListBox1);
    upperRow->addWidget(Memo1, 1);

    auto* lower = named(new QWidget(middle), "lowerPart");
    Memo2 = memo("Memo2", Qt::ScrollBarAlwaysOff, lower);
    ProgressBar2 = progressBar("ProgressBar2", lower);
    ProgressBar1 = progressBar("ProgressBar1", lower);
    auto* lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    lowerColumn->setSpacing(0);
    lowerColumn->addWidget(Memo2, 1);
    lowerColumn->addWidget(ProgressBar2);
    lowerColumn->addWidget(ProgressBar1);

    auto* column = new QVBoxLayout(middle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(upper);
    column->addWidget(lower, 1);
    return middle;
}

QWidget* TFormQuorvane::buildBottomBand()
{
    auto* band = named(new QWidget(this), "bottomBand");
    band->setFixedHeight(BottomBandHeight);
    SpeedButton2 = flatButton("SpeedButton2", 11, 14, band); // does nothing
    SpeedButton1 = flatButton("SpeedButton1", 14, 14, band);
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    connect(SpeedButton1, &QToolButton::clicked, this, &TFormQuorvane::postRequested);

    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(8, 0, 2, 0);
    row->setSpacing(0);
    row->addWidget(caption("COPY From 2008-02-06", "copyCaption", band));
    row->addStretch(1);
    row->addWidget(SpeedButton2);
    row->addWidget(SpeedButton1);
    return band;
}

void TFormQuorvane::buildTray()
{
    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    struct Item {
        const char* text;
        const char* name;
        void (TFormQuorvane::*handler)();
    };
    const Item items[] = {
        {"Show", "Show1", &TFormQuorvane::Show1Click},
        {"Hide", "Hide1", &TFormQuorvane::Hide1Click},
        {"Stop", "Stop1", &TFormQuorvane::Stop1Click},
        {"Go", "Go1", &TFormQuorvane::Go1Click},
    };
    for (const Item& item : items) {
        QAction* action = PopupMenu1->addAction(QLatin1String(item.text));
        action->setObjectName(QLatin1String(item.name));
        connect(action, &QAction::triggered, this, item.handler);
    }

    // No tooltip, and nothing on a click or double click: the menu opens on the right
    // button, which QSystemTrayIcon does itself. Where no notification area exists the
    // icon simply stays unseen; Qt puts it in one that appears later.
    CoolTrayIcon1 = named(new QSystemTrayIcon(appIcon(), this), "CoolTrayIcon1");
    CoolTrayIcon1->setContextMenu(PopupMenu1);
    CoolTrayIcon1->show();
}

void TFormQuorvane::setPaths(const QString& pos, const QString& loc)
{
    Ed_Pos->setText(pos);
    Ed_Pos->setCursorPosition(0); // show the start of a long path, not its end
    Ed_Loc->setText(loc);
    Ed_Loc->setCursorPosition(0);
}

void TFormQuorvane::setRoster(const QStringList& rows)
{
    CheckListBox1->clear();
    for (const QString& row : rows) {
        auto* item = new QListWidgetItem(row, CheckListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void TFormQuorvane::setChecked(int row, bool checked)
{
    if (QListWidgetItem* item = CheckListBox1->item(row))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TFormQuorvane::appendLog(const QString& line)
{
    appendLine(Memo1, line);
}

void TFormQuorvane::clearLog()
{
    Memo1->clear();
}

void TFormQuorvane::appendProbe(const QString& line)
{
    appendLine(Memo2, line);
}

void TFormQuorvane::clearProbe()
{
    Memo2->clear();
}

void TFormQuorvane::setProgress(int bar, int maximum, int position)
{
    QProgressBar* target = bar == 2 ? ProgressBar2 : ProgressBar1;
    // QProgressBar shows a busy animation for an empty range and ignores a value outside
    // its range; the original shows an empty bar and a full one.
    if (maximum <= 0) {
        target->setRange(0, 1);
        target->setValue(0);
        return;
    }
    target->setRange(0, maximum);
    target->setValue(std::clamp(position, 0, maximum));
}

void TFormQuorvane::reportFailure(const QString& text)
{
    // Not a child of the window: a box tied to a hidden window may stay unseen.
    auto* box =
        new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("failureReport"));
    box->setWindowIcon(appIcon());
    box->setWindowModality(Qt::NonModal); // the tray menu stays usable while it is open
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->show();
}

void TFormQuorvane::acceptClose(int status)
{
    closeAccepted_ = true;
    close();
    CoolTrayIcon1->hide();
    QCoreApplication::exit(status);
}

void TFormQuorvane::Show1Click()
{
    if (!shownBefore_) {
        shownBefore_ = true;
        centreOnScreen();
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFormQuorvane::Hide1Click()
{
    hide();
}

void TFormQuorvane::Stop1Click()
{
    emit stopRequested();
}

void TFormQuorvane::Go1Click()
{
    emit goRequested();
}

void TFormQuorvane::closeEvent(QCloseEvent* event)
{
    if (closeAccepted_) {
        event->accept();
        return;
    }
    event->ignore();
    emit closeRequested();
}

void TFormQuorvane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A minimised window leaves the screen and the taskbar; only "Show" brings it back.
    // Queued, so that it follows the whole of a minimise (showMinimized() shows the window
    // again after changing its state).
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized())
                    hide();
            },
            Qt::QueuedConnection);
    }
}

void TFormQuorvane::centreOnScreen()
{
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr)
        return;
    // The frame is known once the window exists on the platform (on X11 only once the
    // window manager has framed it; until then the client area is centred).
    create();
    QRect frame = frameGeometry();
    frame.moveCenter(where->availableGeometry().center());
    move(frame.topLeft());
}

} // namespace qv::ui
