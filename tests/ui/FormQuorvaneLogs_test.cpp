// The window's logs, path boxes and progress bars.

#include "ui/FormQuorvane.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include "Children.h"

#include <gtest/gtest.h>

#include <string>

using qv::ui::TFormQuorvane;
using qv::test::child;

TEST(FormQuorvane, LogsAndBarsAreReadOnlyWithTheirScrollBars)
{
    TFormQuorvane form;
    struct Case {
        const char* name;
        Qt::ScrollBarPolicy vertical;
    };
    // The logs differ in their vertical bar: Memo1 has it at all times, Memo2 at none. A
    // horizontal bar is off for both.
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
        // A new QProgressBar holds -1 until it is given a value, so 0 means that the window has
        // set one.
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST(FormQuorvane, LogsKeepTheirLinesInOrderUntilCleared)
{
    TFormQuorvane form;
    struct Log {
        const char* name;
        void (TFormQuorvane::*append)(const QString&);
        void (TFormQuorvane::*clear)();
    };
    // Pointers to the append and clear methods let both logs go through the same steps, each pair
    // matched with the memo it must write to.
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
        // Line breaks stand between lines and not after them. The break at the end is there
        // because the third, empty line counts as a line of its own.
        EXPECT_EQ(memo->toPlainText(), "Timer1...\n後台到ERP20240102030405\n");
        (form.*log.clear)();
        EXPECT_EQ(memo->toPlainText(), "");
        (form.*log.append)("Reply from 127.0.0.1");
        // After clearing, the next line must be the first again, with no empty line left above it.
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
    // The log is 179 pixels high, so 200 lines overflow it by far and force it to scroll.
    for (int i = 0; i < 200; ++i)
        form.appendLog(QString("line %1").arg(i));
    const auto* bar = memo->verticalScrollBar();
    // Without this check the next one would pass for a log that never scrolls, where value and
    // maximum are both 0.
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
    // QLineEdit::setText leaves the cursor at the end and scrolls there, so a path too long for
    // the 302 pixel box would show its tail. The cursor at 0 brings the start into view.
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
    // The position is held between 0 and the maximum: 15 of 10 gives 10, and -3 gives 0. A maximum
    // of 0 or less becomes the range 0 to 1 with value 0, whatever the position, because
    // QProgressBar draws a range of 0 to 0 as a moving busy bar.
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
        TFormQuorvane form;
        form.setProgress(c.bar, c.maximum, c.position);
        const auto* shown = child<QProgressBar>(form, c.shown);
        EXPECT_EQ(shown->minimum(), 0);
        EXPECT_EQ(shown->maximum(), c.shownMax);
        EXPECT_EQ(shown->value(), c.shownValue);
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address. The bar not named must still have its starting range of 100 and its
        // value 0.
        const auto* other =
            child<QProgressBar>(form, c.shown == std::string("ProgressBar1") ? "ProgressBar2" : "ProgressBar1");
        EXPECT_EQ(other->maximum(), 100);
        EXPECT_EQ(other->value(), 0);
    }
}
