/*
 * Checks the agent's window from outside: its layout, fonts, roster, logs, progress bars, tray
 * menu and closing. A test builds its own TFormQuorvane, looks up widgets by object name with
 * child<>, acts on them through a public method, a menu action or a synthetic click, and reads
 * back widget state or the signal counts held by Commands. Where layout or mouse input matters,
 * the window is first shown with Show1Click() and waited for. The closing and failure report tests
 * run the real event loop, with a guard timer that turns a hang into exit status -1.
 */
#include "ui/FormQuorvane.h"

#include "ui/Fonts.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "Children.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using qv::ui::TFormQuorvane;

namespace {

using qv::test::child;

// The window's rectangle of a child, in the window's own coordinates.
QRect placeOf(const TFormQuorvane& form, const QWidget* widget)
{
    // geometry() would be relative to the immediate parent, so a widget nested in a band would
    // lose the band's offset. mapTo() requires the form to be an ancestor of the widget.
    return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
}

// Turns a rectangle into text so that a failed comparison prints readable numbers: QRect(0, 61,
// 280, 179) becomes "0,61 280x179".
std::string str(const QRect& r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// How often each of the window's commands was emitted.
struct Commands {
    // The spies count from here on. Build this after the set-up steps whose signals should not be
    // counted.
    explicit Commands(TFormQuorvane& form)
        : stop(&form, &TFormQuorvane::stopRequested), go(&form, &TFormQuorvane::goRequested),
          post(&form, &TFormQuorvane::postRequested), close(&form, &TFormQuorvane::closeRequested)
    {
    }
    // All four counts go into one string, so a single comparison also proves that the other
    // commands stayed silent.
    std::string counts() const
    {
        return QString("stop=%1 go=%2 post=%3 close=%4")
            .arg(stop.count())
            .arg(go.count())
            .arg(post.count())
            .arg(close.count())
            .toStdString();
    }
    QSignalSpy stop, go, post, close;
};

// Lets what the window system and the window queued take its effect.
void settle()
{
    // Handling one event can queue another, such as a hide that follows a change of window state.
    // The repeated passes give such follow-ups their turn.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Finds the boxes among the application's top-level widgets, so it needs no handle from the form.
// Boxes that are closed but not yet deleted are left out. The caller does not own the pointers.
QList<QMessageBox*> openFailureReports()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

} // namespace

TEST(FormQuorvane, RegionsFillTheClientAreaTopToBottom)
{
    TFormQuorvane form;
    form.Show1Click();
    // Positions are read only once the window is on screen, when its layouts have been applied.
    // Without that there is no point in going on, hence ASSERT.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Offscreen windows have no frame, so the client size is what can be checked.
    EXPECT_EQ(form.size(), QSize(567, 386));

    struct Case {
        const char* name;
        QRect expected;
    };
    // The numbers must add up. The bands give 61 + 179 + 118 + 28 = 386, the full height; Memo2
    // and the two bars give 84 + 17 + 17 = 118, the height of lowerPart; the list and Memo1 give
    // 280 + 287 = 567, the full width. Changing one size means changing its neighbours and their
    // offsets too.
    const Case cases[] = {
        {"topBand", QRect(0, 0, 567, 61)},         {"upperPart", QRect(0, 61, 567, 179)},
        {"CheckListBox1", QRect(0, 61, 280, 179)}, {"Memo1", QRect(280, 61, 287, 179)},
        {"lowerPart", QRect(0, 240, 567, 118)},    {"Memo2", QRect(0, 240, 567, 84)},
        {"ProgressBar2", QRect(0, 324, 567, 17)},  {"ProgressBar1", QRect(0, 341, 567, 17)},
        {"bottomBand", QRect(0, 358, 567, 28)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(placeOf(form, child<QWidget>(form, c.name))), str(c.expected));
    }
}

// Captions are placed by their relation to the boxes, not by fixed pixels, so the checks hold
// whatever width the font gives the text. Boxes and buttons have exact sizes.
TEST(FormQuorvane, BandsHoldTheirCaptionsBoxesAndButtons)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "FormQuorvane");
    EXPECT_EQ(form.objectName(), "FormQuorvane");

    struct Caption {
        const char* name;
        const char* text;
    };
    const Caption captions[] = {
        {"posCaption", "POS"},
        {"posFileCaption", "host2pos.ini"},
        {"locCaption", "LOC"},
        {"locFileCaption", "FormPosTran.ini"},
        {"copyCaption", "COPY From 2008-02-06"},
    };
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(child<QLabel>(form, c.name)->text(), c.text);
    }

    // Each row of the top band: caption, box, file caption, left to right on one line.
    const QRect top = placeOf(form, child<QWidget>(form, "topBand"));
    struct Row {
        const char* caption;
        const char* box;
        const char* file;
    };
    const Row rows[] = {{"posCaption", "Ed_Pos", "posFileCaption"}, {"locCaption", "Ed_Loc", "locFileCaption"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        const auto* box = child<QLineEdit>(form, row.box);
        const QRect boxPlace = placeOf(form, box);
        EXPECT_EQ(box->size(), QSize(302, 21));
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_TRUE(top.contains(boxPlace));
        const QRect left = placeOf(form, child<QLabel>(form, row.caption));
        const QRect right = placeOf(form, child<QLabel>(form, row.file));
        // QRect::right() is the last column inside the rectangle, so the strict comparison means
        // that caption and box share no column.
        EXPECT_LT(left.right(), boxPlace.left());
        EXPECT_GT(right.left(), boxPlace.right());
        // The point takes its x from the box itself, so only the height is tested: the middle of
        // the caption must lie within the box's rows.
        EXPECT_TRUE(boxPlace.contains(QPoint(boxPlace.left(), left.center().y())));
        EXPECT_TRUE(boxPlace.contains(QPoint(boxPlace.left(), right.center().y())));
    }
    // y() is relative to the parent widget, so this comparison has a meaning only while both boxes
    // share a parent.
    EXPECT_LT(child<QLineEdit>(form, "Ed_Pos")->y(), child<QLineEdit>(form, "Ed_Loc")->y());

    // Bottom band: the caption at the left, the two buttons at the right end, SpeedButton1
    // rightmost and SpeedButton2 just left of it.
    const QRect bottom = placeOf(form, child<QWidget>(form, "bottomBand"));
    const QRect copy = placeOf(form, child<QLabel>(form, "copyCaption"));
    EXPECT_LT(copy.left(), 20);
    auto* post = child<QToolButton>(form, "SpeedButton1");
    auto* idle = child<QToolButton>(form, "SpeedButton2");
    const QRect postPlace = placeOf(form, post);
    const QRect idlePlace = placeOf(form, idle);
    EXPECT_EQ(post->size(), QSize(14, 14));
    EXPECT_EQ(idle->size(), QSize(11, 14));
    EXPECT_TRUE(bottom.contains(postPlace));
    EXPECT_TRUE(bottom.contains(idlePlace));
    // The last column of the window is 566, so a right edge of at least 559 leaves no more than 7
    // free columns beside the button.
    EXPECT_GE(postPlace.right(), 567 - 8);
    // right() + 1 is the first column past the idle button, so the two touch without a gap. If
    // SpeedButton1 started at 552, the 11 pixels of SpeedButton2 would span 541 to 551.
    EXPECT_EQ(idlePlace.right() + 1, postPlace.left());
    for (QToolButton* button : {post, idle}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->text(), ".");
        EXPECT_TRUE(button->autoRaise());
    }
    EXPECT_EQ(post->cursor().shape(), Qt::PointingHandCursor);
}

TEST(FormQuorvane, LogsAndBarsAreReadOnlyWithTheirScrollBars)
{
    // The window is never shown here: these are properties that must hold as soon as the form is
    // constructed.
    TFormQuorvane form;
    struct Case {
        const char* name;
        Qt::ScrollBarPolicy vertical;
    };
    const Case cases[] = {{"Memo1", Qt::ScrollBarAlwaysOn}, {"Memo2", Qt::ScrollBarAlwaysOff}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* memo = child<QPlainTextEdit>(form, c.name);
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_EQ(memo->verticalScrollBarPolicy(), c.vertical);
        EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    for (const char* name : {"ProgressBar1", "ProgressBar2"}) {
        SCOPED_TRACE(name);
        const auto* bar = child<QProgressBar>(form, name);
        EXPECT_FALSE(bar->isTextVisible());
        // A QProgressBar that was never given a value reports -1, so 0 shows that the form has set
        // one.
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST(FormQuorvane, NothingTakesTheFocusByTabbing)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // findChildren() searches the whole tree, so inner parts such as viewports and scroll bars are
    // covered too, not just the named widgets.
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        SCOPED_TRACE(std::string(widget->metaObject()->className()).append(" ").append(widget->objectName().toStdString()));
        // StrongFocus and WheelFocus contain the TabFocus bit and fail here. ClickFocus and
        // NoFocus pass, so a widget may still take the focus by a click.
        EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus);
    }
    // This may be null when nothing has the focus; pressing Tab must leave that as it is as well.
    QWidget* before = QApplication::focusWidget();
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(FormQuorvane, FontsOfTheWindowAndTheCheckList)
{
    TFormQuorvane form;
    const QFont dialog = qv::ui::dialogFont();
    EXPECT_EQ(form.font().family(), dialog.family());
    // pixelSize() returns -1 for a font whose size was set in points, so this also checks that the
    // window's font is sized in pixels.
    EXPECT_EQ(form.font().pixelSize(), 11);
    for (const char* name : {"posCaption", "Ed_Pos", "Ed_Loc", "Memo1", "Memo2", "copyCaption"}) {
        SCOPED_TRACE(name);
        const QWidget* widget = child<QWidget>(form, name);
        EXPECT_EQ(widget->font().family(), dialog.family());
        // QFontInfo describes the font that is really used after matching, while QFont only holds
        // what was asked for.
        EXPECT_EQ(QFontInfo(widget->font()).pixelSize(), 11);
    }
    const auto* list = child<QListWidget>(form, "CheckListBox1");
    // The list has a font of its own and must not fall back to the window's 11 pixels. Its 15
    // pixels equal the row height that the roster test expects.
    EXPECT_EQ(list->font().family(), qv::ui::rosterFont().family());
    EXPECT_EQ(QFontInfo(list->font()).pixelSize(), 15);
}

TEST(FormQuorvane, RosterRowsAreCheckable15PixelRows)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* list = child<QListWidget>(form, "CheckListBox1");
    Commands commands(form);

    // The third entry has nothing before its comma, yet it must still get a row, so that row
    // numbers match positions in the roster.
    form.setRoster({"01,[192.168.1.21]", "02,[前台二號]", ",[127.0.0.1]"});
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), "02,[前台二號]");
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
        EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(list->visualItemRect(list->item(i)).height(), 15);
        // Rows follow each other without spacing: row 2 starts 30 pixels below row 0. Measuring
        // from row 0 keeps any margin above the list's content out of the sum.
        EXPECT_EQ(list->visualItemRect(list->item(i)).top(), list->visualItemRect(list->item(0)).top() + 15 * i);
    }

    // The agent sets the marks; a row outside the roster is ignored.
    struct Step {
        int row;
        bool checked;
        const char* marks;
    };
    // The steps build on each other, starting from "---": row 1 is ticked, then row 0, then row 1
    // is cleared, which leaves "x--". Rows 3 and -1 lie just outside the valid 0 to 2 and must
    // change nothing.
    const Step steps[] = {
        {1, true, "-x-"}, {0, true, "xx-"}, {1, false, "x--"}, {3, true, "x--"}, {-1, true, "x--"},
    };
    // Reads the list afresh on each call, with one character per row, so it stays right after
    // setRoster() changes the number of rows.
    const auto marks = [list] {
        std::string s;
        for (int i = 0; i < list->count(); ++i)
            s += list->item(i)->checkState() == Qt::Checked ? 'x' : '-';
        return s;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        form.setChecked(step.row, step.checked);
        EXPECT_EQ(marks(), step.marks);
    }

    // The operator's click changes the box but tells the agent nothing.
    QStyleOptionViewItem option;
    // The check box is drawn by the style and is not a widget of its own, so the place to click
    // must be asked from the style. It works that out from the row's rectangle and the features
    // set below; without HasCheckIndicator there would be no box to locate.
    option.initFrom(list);
    option.rect = list->visualItemRect(list->item(2));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect indicator = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, indicator.center());
    EXPECT_EQ(marks(), "x-x");
    EXPECT_EQ(commands.counts(), "stop=0 go=0 post=0 close=0");

    // A new roster starts with every mark cleared.
    form.setRoster({"07,[127.0.0.1]"});
    // One mark instead of three shows that the new roster replaces the old rows and is not added
    // to them.
    EXPECT_EQ(marks(), "-");
}

TEST(FormQuorvane, LogsKeepTheirLinesInOrderUntilCleared)
{
    TFormQuorvane form;
    struct Log {
        const char* name;
        void (TFormQuorvane::*append)(const QString&);
        void (TFormQuorvane::*clear)();
    };
    // Pointers to member functions let the same steps run on both logs. A further log needs only
    // its widget name and its two methods here.
    const Log logs[] = {
        {"Memo1", &TFormQuorvane::appendLog, &TFormQuorvane::clearLog},
        {"Memo2", &TFormQuorvane::appendProbe, &TFormQuorvane::clearProbe},
    };
    for (const Log& log : logs) {
        SCOPED_TRACE(log.name);
        const auto* memo = child<QPlainTextEdit>(form, log.name);
        (form.*log.append)("Timer1...");
        (form.*log.append)("後台到ERP20240102030405");
        (form.*log.append)("");
        // Three appends give three lines, the last one empty, which is why the text ends in a
        // newline. An empty message must not be swallowed.
        EXPECT_EQ(memo->toPlainText(), "Timer1...\n後台到ERP20240102030405\n");
        (form.*log.clear)();
        EXPECT_EQ(memo->toPlainText(), "");
        (form.*log.append)("Reply from 127.0.0.1");
        // The first line after a clear must not be preceded by a blank one.
        EXPECT_EQ(memo->toPlainText(), "Reply from 127.0.0.1");
    }
    // The two logs are apart.
    EXPECT_EQ(child<QPlainTextEdit>(form, "Memo1")->toPlainText(), "Reply from 127.0.0.1");
}

TEST(FormQuorvane, ActivityLogShowsItsNewestLine)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* memo = child<QPlainTextEdit>(form, "Memo1");
    // Far more lines than fit into the 179 pixels of Memo1, so the log has to scroll.
    for (int i = 0; i < 200; ++i)
        form.appendLog(QString("line %1").arg(i));
    const auto* bar = memo->verticalScrollBar();
    // Without this check the next one could pass for nothing: if all lines fitted, value and
    // maximum would both be 0.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(FormQuorvane, PathBoxesShowTheStartOfTheirPaths)
{
    TFormQuorvane form;
    const QString pos = "192.168.10.1:D:\\ERP\\DATA\\A_VERY_LONG_FOLDER_NAME\\ANOTHER_ONE\\BACK_OFFICE.GDB";
    form.setPaths(pos, "C:\\PROG\\DATA\\POS_LOC.GDB");
    const auto* edPos = child<QLineEdit>(form, "Ed_Pos");
    const auto* edLoc = child<QLineEdit>(form, "Ed_Loc");
    EXPECT_EQ(edPos->text(), pos);
    EXPECT_EQ(edLoc->text(), "C:\\PROG\\DATA\\POS_LOC.GDB");
    // setText() leaves the cursor at the end, and a long path would then show its tail in the 302
    // pixel box. Position 0 brings the start into view.
    EXPECT_EQ(edPos->cursorPosition(), 0);
    EXPECT_EQ(edLoc->cursorPosition(), 0);
}

TEST(FormQuorvane, ProgressBarsHoldTheirPositionWithinTheRange)
{
    struct Case {
        int bar, maximum, position;
        const char* shown;        // the bar that shows it
        int shownMax, shownValue; // as QProgressBar holds it
    };
    // QProgressBar ignores a value outside its range, so the form has to clamp it: position 15 of
    // 10 must read 10, not the old value. A maximum of 0 or less becomes 1 because a range of 0 to
    // 0 makes Qt draw a busy bar. The position then counts as 0, so {1, -5, 3} shows an empty bar
    // and not a full one.
    const Case cases[] = {
        {1, 10, 4, "ProgressBar1", 10, 4},   {2, 10, 4, "ProgressBar2", 10, 4}, {1, 10, 10, "ProgressBar1", 10, 10},
        {2, 10, 15, "ProgressBar2", 10, 10},                                  // past the end: full
        {1, 10, -3, "ProgressBar1", 10, 0},                                   // before the start: empty
        {2, 0, 0, "ProgressBar2", 1, 0},                                      // no range: empty, not a busy bar
        {1, -5, 3, "ProgressBar1", 1, 0},    {3, 8, 2, "ProgressBar1", 8, 2}, // as the agent's model: any bar but 2 is
                                                                              // bar 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bar << " " << c.maximum << " " << c.position);
        // A fresh form for each case, since the checks on the other bar expect its starting state.
        TFormQuorvane form;
        form.setProgress(c.bar, c.maximum, c.position);
        const auto* shown = child<QProgressBar>(form, c.shown);
        EXPECT_EQ(shown->minimum(), 0);
        EXPECT_EQ(shown->maximum(), c.shownMax);
        EXPECT_EQ(shown->value(), c.shownValue);
        // Comparing with a std::string compares the characters; two plain literals would be
        // compared by address.
        const auto* other =
            child<QProgressBar>(form, c.shown == std::string("ProgressBar1") ? "ProgressBar2" : "ProgressBar1");
        // 100 and 0 are the state before any setProgress(), so a call that touched both bars would
        // be caught.
        EXPECT_EQ(other->maximum(), 100);
        EXPECT_EQ(other->value(), 0);
    }
}

TEST(FormQuorvane, TrayMenuHasShowHideStopGo)
{
    TFormQuorvane form;
    const auto* tray = child<QSystemTrayIcon>(form, "CoolTrayIcon1");
    auto* menu = child<QMenu>(form, "PopupMenu1");
    EXPECT_EQ(tray->contextMenu(), menu);
    // The window has not been shown at this point: the icon must be there from construction, as it
    // carries the menu that opens the window.
    EXPECT_TRUE(tray->isVisible());
    EXPECT_FALSE(tray->icon().isNull());
    EXPECT_TRUE(tray->toolTip().isEmpty());
    EXPECT_EQ(menu->defaultAction(), nullptr);

    QStringList texts, names;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
        names << action->objectName();
    }
    // The joined strings check number, order and spelling at once. A separator would appear as an
    // empty entry and fail.
    EXPECT_EQ(texts.join('|'), "Show|Hide|Stop|Go");
    EXPECT_EQ(names.join('|'), "Show1|Hide1|Stop1|Go1");
}

TEST(FormQuorvane, EachCommandEmitsItsOwnSignal)
{
    struct Case {
        const char* what;
        std::function<void(TFormQuorvane&)> act;
        const char* counts;
    };
    // Show and Hide are handled by the window itself, so they must emit nothing to the agent.
    // SpeedButton2 has no command either.
    const Case cases[] = {
        {"Stop", [](TFormQuorvane& f) { child<QAction>(f, "Stop1")->trigger(); }, "stop=1 go=0 post=0 close=0"},
        {"Go", [](TFormQuorvane& f) { child<QAction>(f, "Go1")->trigger(); }, "stop=0 go=1 post=0 close=0"},
        {"Show", [](TFormQuorvane& f) { child<QAction>(f, "Show1")->trigger(); }, "stop=0 go=0 post=0 close=0"},
        {"Hide", [](TFormQuorvane& f) { child<QAction>(f, "Hide1")->trigger(); }, "stop=0 go=0 post=0 close=0"},
        {"posting button",
         [](TFormQuorvane& f) { QTest::mouseClick(child<QToolButton>(f, "SpeedButton1"), Qt::LeftButton); },
         "stop=0 go=0 post=1 close=0"},
        {"the idle button",
         [](TFormQuorvane& f) { QTest::mouseClick(child<QToolButton>(f, "SpeedButton2"), Qt::LeftButton); },
         "stop=0 go=0 post=0 close=0"},
        {"close", [](TFormQuorvane& f) { f.close(); }, "stop=0 go=0 post=0 close=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFormQuorvane form;
        form.Show1Click();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Created after the window is shown, so that only what the action emits is counted.
        Commands commands(form);
        c.act(form);
        EXPECT_EQ(commands.counts(), c.counts);
    }
}

TEST(FormQuorvane, ShowHideAndMinimise)
{
    enum Step { Show, Hide, Minimise, ShowMinimized, Trigger, DoubleClick };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool visible;
    };
    // The steps of a case run in order on one form, and visible is the state after the last of
    // them. Minimise may only follow a Show, because it needs the native window that showing
    // creates.
    const Case cases[] = {
        {"start-up", {}, false},
        {"show", {Show}, true},
        {"show twice", {Show, Show}, true},
        {"hide", {Show, Hide}, false},
        {"hide while hidden", {Hide}, false},
        {"hide twice", {Show, Hide, Hide}, false},
        {"minimise hides", {Show, Minimise}, false},
        {"so does showMinimized", {Show, ShowMinimized}, false},
        {"even from hidden", {ShowMinimized}, false},
        {"show after minimise", {Show, Minimise, Show}, true},
        {"show after showMinimized", {ShowMinimized, Show}, true},
        {"show after hide", {Show, Hide, Show}, true},
        {"clicks on the icon do nothing", {Trigger, DoubleClick}, false},
        {"nor on a shown window", {Show, Trigger, DoubleClick}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFormQuorvane form;
        Commands commands(form);
        auto* tray = child<QSystemTrayIcon>(form, "CoolTrayIcon1");
        for (Step step : c.steps) {
            switch (step) {
            case Show:
                child<QAction>(form, "Show1")->trigger();
                break;
            case Hide:
                child<QAction>(form, "Hide1")->trigger();
                break;
            case Minimise: // as the window manager does it
                // windowHandle() is null until the native window exists. Setting the state on it,
                // and not on the widget, lets the change reach the form from outside.
                form.windowHandle()->setWindowState(Qt::WindowMinimized);
                break;
            case ShowMinimized:
                form.showMinimized();
                break;
            case Trigger:
                // The signal is emitted directly, because the offscreen platform has no
                // notification area in which an icon could be clicked.
                emit tray->activated(QSystemTrayIcon::Trigger);
                break;
            case DoubleClick:
                emit tray->activated(QSystemTrayIcon::DoubleClick);
                break;
            }
            // Runs after each step, as a hide that follows a minimise may still be queued.
            // Otherwise the next step would start from the wrong state.
            settle();
        }
        EXPECT_EQ(form.isVisible(), c.visible);
        // A hidden window may keep its minimised state; what must not happen is a window that is
        // minimised and still visible, which would leave it in the task bar.
        EXPECT_FALSE(form.isMinimized() && form.isVisible());
        EXPECT_EQ(form.size(), QSize(567, 386));
        EXPECT_TRUE(tray->isVisible());
        EXPECT_EQ(commands.counts(), "stop=0 go=0 post=0 close=0");
    }
}

TEST(FormQuorvane, FirstShowCentresTheWindow)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The available area leaves out panels and task bars, so the centre may differ from that of
    // the whole screen.
    const QPoint screenCentre = form.screen()->availableGeometry().center();
    const QPoint centre = form.frameGeometry().center();
    // Centres are whole numbers, so halving can be off by one on each axis: a window 386 high at y
    // = 0 has its centre at 192, not 192.5. One pixel in x plus one in y gives the limit of 2.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 2)
        << centre.x() << "," << centre.y() << " against " << screenCentre.x() << "," << screenCentre.y();
}

TEST(FormQuorvane, ShowWindowVariableShowsItOnceTheLoopRuns)
{
    struct Case {
        const char* value; // nullptr: unset
        bool visible;
    };
    // Of these values only "1" shows the window; an empty value counts the same as an unset one.
    const Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("QUORVANE_SHOW_WINDOW", c.value);
        else
            qunsetenv("QUORVANE_SHOW_WINDOW");
        TFormQuorvane form;
        // Removed before the loop turns, so the form must have read the variable in its
        // constructor. This also keeps the value from reaching forms built later.
        qunsetenv("QUORVANE_SHOW_WINDOW");
        EXPECT_FALSE(form.isVisible()); // never during construction
        // The show is queued by the constructor, and this pass delivers it.
        QCoreApplication::processEvents();
        EXPECT_EQ(form.isVisible(), c.visible);
    }
}

// The window refuses the close event and only emits closeRequested(). It goes away later, when
// acceptClose() is called, as the next test shows.
TEST(FormQuorvane, CloseCommandIsLeftToTheAgent)
{
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        TFormQuorvane form;
        if (shown)
            form.Show1Click();
        Commands commands(form);
        // QWidget::close() returns false when the close event was ignored. The refusal must also
        // hold for a window that is already hidden.
        EXPECT_FALSE(form.close());
        EXPECT_EQ(form.isVisible(), shown);
        EXPECT_TRUE(child<QSystemTrayIcon>(form, "CoolTrayIcon1")->isVisible());
        EXPECT_EQ(commands.counts(), "stop=0 go=0 post=0 close=1");
    }
}

TEST(FormQuorvane, AcceptedCloseEndsTheLoopWithItsStatus)
{
    for (int status : {0, 2, 7}) {
        SCOPED_TRACE(status);
        TFormQuorvane form;
        form.Show1Click();
        // Qt by default quits when the last window closes, which would end exec() with 0 whatever
        // status was given. The spy shows that this path is not taken.
        QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);
        // Must run inside the loop: an exit requested before exec() has started is lost.
        QTimer::singleShot(0, &form, [&form, status] { form.acceptClose(status); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        // -1 is none of the tested statuses, so a loop that had to be stopped cannot pass for a
        // proper close.
        guard.start(10000);
        EXPECT_EQ(QApplication::exec(), status);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(child<QSystemTrayIcon>(form, "CoolTrayIcon1")->isVisible());
        EXPECT_EQ(lastWindow.count(), 0); // nothing but the status ends the program
    }
}

TEST(FormQuorvane, FailureReportDoesNotWaitForTheOperator)
{
    TFormQuorvane form; // hidden, as when the agent runs unattended
    QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);
    // The lambda below fills these by reference, so they have to outlive exec().
    QList<QMessageBox*> boxes;
    QStringList texts;
    // Inside the event loop, where a last window closing would end the program.
    QTimer::singleShot(0, &form, [&] {
        form.reportFailure("unavailable database");
        form.reportFailure("second failure");
        // Both calls returned at once: two boxes are open side by side.
        boxes = openFailureReports();
        for (QMessageBox* box : boxes) {
            texts << box->text();
            EXPECT_FALSE(box->isModal());
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
        }
        for (QMessageBox* box : boxes)
            box->button(QMessageBox::Ok)->click();
        // The delay gives the closed boxes time to finish, and a wrongly triggered quit time to
        // show. Status 9 marks this planned end, against -1 from the guard.
        QTimer::singleShot(200, [] { QCoreApplication::exit(9); });
    });
    QTimer guard; // a report that waited for the operator would hold the loop here
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(5000);
    // Closing them leaves the program running and the window as it was.
    EXPECT_EQ(QApplication::exec(), 9);
    // The boxes may have been deleted by now, so only their number is used and no pointer is
    // followed. Their texts were copied while they were open.
    EXPECT_EQ(boxes.size(), 2);
    // topLevelWidgets() promises no order, so the texts are sorted before they are compared.
    texts.sort();
    EXPECT_EQ(texts.join('|'), "second failure|unavailable database");
    EXPECT_TRUE(openFailureReports().isEmpty());
    EXPECT_EQ(lastWindow.count(), 0);
    EXPECT_FALSE(form.isVisible());
}
