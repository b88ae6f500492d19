// The window's commands: the tray menu, the buttons and a close, each handed to the agent.

#include "ui/FormQuorvane.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include "Children.h"
#include "FormCommands.h"

#include <gtest/gtest.h>

#include <functional>

using qv::ui::TFormQuorvane;
using qv::test::Commands;
using qv::test::child;

TEST(FormQuorvane, TrayMenuHasShowHideStopGo)
{
    TFormQuorvane form;
    const auto* tray = child<QSystemTrayIcon>(form, "CoolTrayIcon1");
    auto* menu = child<QMenu>(form, "PopupMenu1");
    EXPECT_EQ(tray->contextMenu(), menu);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_FALSE(tray->icon().isNull());
    EXPECT_TRUE(tray->toolTip().isEmpty());
    EXPECT_EQ(menu->defaultAction(), nullptr);

    // Joined into one string, the lists check number and order together; a separator in the menu
    // would show up as an empty entry.
    QStringList texts, names;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
        names << action->objectName();
    }
    EXPECT_EQ(texts.join('|'), "Show|Hide|Stop|Go");
    EXPECT_EQ(names.join('|'), "Show1|Hide1|Stop1|Go1");
}

// Each case gets a window of its own, so its counts start at zero. The full count string proves
// both that the expected signal came once and that the other three stayed silent.
TEST(FormQuorvane, EachCommandEmitsItsOwnSignal)
{
    struct Case {
        const char* what;
        std::function<void(TFormQuorvane&)> act;
        const char* counts;
    };
    // Show, Hide and SpeedButton2 expect zeros throughout: the first two act on the window itself,
    // and a click on the last hands the agent nothing.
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
        // The counting starts after the window is shown, so only the act itself can add to it.
        Commands commands(form);
        c.act(form);
        EXPECT_EQ(commands.counts(), c.counts);
    }
}

// QWidget::close returns false when the close event is refused. The window then stays shown or
// hidden as it was, the tray icon remains, and the one effect is a single closeRequested. Ending
// the window takes acceptClose.
TEST(FormQuorvane, CloseCommandIsLeftToTheAgent)
{
    // Qt sends the close event to a hidden widget too, so the request must also arrive while only
    // the tray icon is there.
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        TFormQuorvane form;
        if (shown)
            form.Show1Click();
        Commands commands(form);
        EXPECT_FALSE(form.close());
        EXPECT_EQ(form.isVisible(), shown);
        EXPECT_TRUE(child<QSystemTrayIcon>(form, "CoolTrayIcon1")->isVisible());
        EXPECT_EQ(commands.counts(), "stop=0 go=0 post=0 close=1");
    }
}
