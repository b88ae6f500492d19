// Showing, hiding and ending the window, and its failure reports.

#include "ui/FormQuorvane.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "Children.h"
#include "FormCommands.h"

#include <gtest/gtest.h>

#include <vector>

using qv::ui::TFormQuorvane;
using qv::test::Commands;
using qv::test::child;

namespace {

// Lets what the window system and the window queued take its effect.
void settle()
{
    // Handling one event may queue another, as when a change of state leads to a hide, so one pass
    // might stop halfway.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Counts only boxes on the screen: one that was closed but not yet deleted is still a top-level
// widget, and isVisible leaves it out.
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

TEST(FormQuorvane, ShowHideAndMinimise)
{
    enum Step { Show, Hide, Minimise, ShowMinimized, Trigger, DoubleClick };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool visible;
    };
    // Only the state after the last step is compared. The rows repeat steps and start from both
    // shown and hidden, so that no step relies on what came before it.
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
        // Attached before the first step, so that a hide or minimise which wrongly asked the agent
        // for a close would be counted.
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
                // windowHandle is null until the native window exists, so a row may use Minimise
                // only after Show. ShowMinimized has no such need.
                form.windowHandle()->setWindowState(Qt::WindowMinimized);
                break;
            case ShowMinimized:
                form.showMinimized();
                break;
            case Trigger:
                // The signal is emitted by hand in place of a real click on the icon.
                emit tray->activated(QSystemTrayIcon::Trigger);
                break;
            case DoubleClick:
                emit tray->activated(QSystemTrayIcon::DoubleClick);
                break;
            }
            // Each step takes its full effect before the next one, so a hide still queued cannot
            // undo a later show.
            settle();
        }
        EXPECT_EQ(form.isVisible(), c.visible);
        // A hidden window may keep its minimised state; only one that is both visible and
        // minimised is ruled out.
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
    const QPoint screenCentre = form.screen()->availableGeometry().center();
    const QPoint centre = form.frameGeometry().center();
    // The length is the sum of the horizontal and vertical distance. Two pixels leave one in each
    // direction for the rounding of centres to whole pixels.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 2)
        << centre.x() << "," << centre.y() << " against " << screenCentre.x() << "," << screenCentre.y();
}

TEST(FormQuorvane, ShowWindowVariableShowsItOnceTheLoopRuns)
{
    struct Case {
        const char* value; // nullptr: unset
        bool visible;
    };
    // Of these values only "1" shows the window; "0" and the empty string count the same as a
    // variable that is not set.
    const Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("QUORVANE_SHOW_WINDOW", c.value);
        else
            qunsetenv("QUORVANE_SHOW_WINDOW");
        TFormQuorvane form;
        // The variable is gone before the loop runs, so the window must have read it during
        // construction and only put off the showing. This also keeps the value from reaching later
        // windows.
        qunsetenv("QUORVANE_SHOW_WINDOW");
        EXPECT_FALSE(form.isVisible()); // never during construction
        QCoreApplication::processEvents();
        EXPECT_EQ(form.isVisible(), c.visible);
    }
}

TEST(FormQuorvane, AcceptedCloseEndsTheLoopWithItsStatus)
{
    for (int status : {0, 2, 7}) {
        SCOPED_TRACE(status);
        TFormQuorvane form;
        form.Show1Click();
        QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);
        // The close is accepted from inside the loop, since an exit asked for before exec() starts
        // would have no effect on it.
        QTimer::singleShot(0, &form, [&form, status] { form.acceptClose(status); });
        // If the loop does not end by itself, this ends it with -1 after ten seconds, so a failure
        // shows as a wrong status and not as a hang. The timer is local to the turn and cannot
        // fire into the next one.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(10000);
        EXPECT_EQ(QApplication::exec(), status);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(child<QSystemTrayIcon>(form, "CoolTrayIcon1")->isVisible());
        // For status 0 this is the telling check: Qt's own quit after the last window closes also
        // gives 0.
        EXPECT_EQ(lastWindow.count(), 0); // nothing but the status ends the program
    }
}

TEST(FormQuorvane, FailureReportDoesNotWaitForTheOperator)
{
    TFormQuorvane form; // hidden, as when the agent runs unattended
    QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);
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
        // Texts and icons are read before this, as a box may be deleted once it is closed.
        // Afterwards only the number of pointers is used.
        for (QMessageBox* box : boxes)
            box->button(QMessageBox::Ok)->click();
        // The delay gives a quit caused by the closing boxes time to end the loop first, with
        // another status. The 9 comes back only if the loop outlived them.
        QTimer::singleShot(200, [] { QCoreApplication::exit(9); });
    });
    QTimer guard; // a report that waited for the operator would hold the loop here
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(5000);
    // Closing them leaves the program running and the window as it was.
    EXPECT_EQ(QApplication::exec(), 9);
    EXPECT_EQ(boxes.size(), 2);
    // The top-level widgets come in no fixed order, so the texts are sorted before they are
    // compared.
    texts.sort();
    EXPECT_EQ(texts.join('|'), "second failure|unavailable database");
    EXPECT_TRUE(openFailureReports().isEmpty());
    EXPECT_EQ(lastWindow.count(), 0);
    EXPECT_FALSE(form.isVisible());
}
