/*
 * Checks that QtView carries calls made on an agent thread over to the window on the GUI thread.
 * The calls wait in the GUI thread's event queue until the test turns the loop, with
 * sendPostedEvents() or exec(); only then are the widgets read. Order, copied arguments, closing
 * with a status and a window destroyed before delivery are covered.
 */
#include "ui/QtView.h"

#include "ui/FormQuorvane.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include "Children.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using qv::ui::QtView;
using qv::ui::TFormQuorvane;

namespace {

using qv::test::child;

std::string checks(const QListWidget& list)
{
    std::string s;
    for (int i = 0; i < list.count(); ++i)
        s += list.item(i)->checkState() == Qt::Checked ? 'x' : '-';
    return s;
}

} // namespace

TEST(QtView, CallsFromTheAgentThreadArriveOnTheGuiThreadInOrder)
{
    TFormQuorvane form;
    QtView view(form);
    auto* memo1 = child<QPlainTextEdit>(form, "Memo1");
    auto* memo2 = child<QPlainTextEdit>(form, "Memo2");
    auto* list = child<QListWidget>(form, "CheckListBox1");

    // Every change to the logs must happen on the GUI thread.
    std::atomic<int> foreignChanges{0};
    for (QPlainTextEdit* memo : {memo1, memo2}) {
        // A direct connection runs the lambda on whichever thread changed the memo. The automatic
        // kind would queue it to the GUI thread and hide a foreign change.
        QObject::connect(
            memo, &QPlainTextEdit::textChanged, memo,
            [&foreignChanges] {
                if (QThread::currentThread() != qApp->thread())
                    ++foreignChanges;
            },
            Qt::DirectConnection);
    }

    std::thread agent([&view] {
        // Temporaries: the view must copy what it is given.
        view.pathsChanged(std::string("127.0.0.1:/data/back.fdb"), std::string("C:\\PROG\\DATA\\POS_LOC.GDB"));
        view.rosterChanged({"01,[10.0.0.1]", "02,[10.0.0.2]", "03,[10.0.0.3]"});
        // Marks need the roster in place first, as rows outside it are ignored. The three calls
        // give "--x", "x-x" and "x--".
        view.checkChanged(2, true);
        view.checkChanged(0, true);
        view.checkChanged(2, false);
        for (int i = 0; i < 300; ++i)
            view.logAppended("early " + std::to_string(i));
        // Must take effect exactly between the two loops: too early leaves some of the 300 old
        // lines, too late removes some of the 500 new ones.
        view.logCleared();
        for (int i = 0; i < 500; ++i)
            view.logAppended("前台到後台 " + std::to_string(i));
        view.probeCleared();
        view.probeAppended("Reply from 10.0.0.1");
        view.probeCleared();
        view.probeAppended("Reply from 10.0.0.2");
        view.progressChanged(2, 40, 10);
        view.progressChanged(2, 40, 30);
        view.progressChanged(1, 7, 7);
    });
    // The GUI loop is not running here, so a view method that waited for the GUI thread would
    // never let this join return.
    agent.join();

    // Nothing has reached the window before the GUI thread turns its loop.
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(memo1->toPlainText().isEmpty());

    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(foreignChanges.load(), 0);
    EXPECT_EQ(child<QLineEdit>(form, "Ed_Pos")->text(), "127.0.0.1:/data/back.fdb");
    EXPECT_EQ(child<QLineEdit>(form, "Ed_Loc")->text(), "C:\\PROG\\DATA\\POS_LOC.GDB");
    EXPECT_EQ(checks(*list), "x--");
    const QStringList lines = memo1->toPlainText().split('\n');
    // A wrong count stops the test here, before the line by line comparison.
    ASSERT_EQ(lines.size(), 500);
    for (int i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], QString("前台到後台 %1").arg(i)) << i;
    EXPECT_EQ(memo2->toPlainText(), "Reply from 10.0.0.2");
    EXPECT_EQ(child<QProgressBar>(form, "ProgressBar2")->value(), 30);
    EXPECT_EQ(child<QProgressBar>(form, "ProgressBar2")->maximum(), 40);
    EXPECT_EQ(child<QProgressBar>(form, "ProgressBar1")->value(), 7);
}

TEST(QtView, CloseAndFailureFromTheAgentThread)
{
    TFormQuorvane form;
    QtView view(form);
    std::unique_ptr<std::thread> agent;
    // The thread starts from inside the running loop, so the calls arrive while the GUI thread is
    // handling events.
    QTimer::singleShot(0, &form, [&] {
        agent = std::make_unique<std::thread>([&view] {
            view.failureReported("database unavailable");
            view.closeAccepted(5);
        });
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(10000);
    // The report is queued ahead of the close. If it waited for the operator, the guard would end
    // the loop with -1 instead of 5.
    EXPECT_EQ(QApplication::exec(), 5);
    // A std::thread destroyed while still joinable terminates the program.
    agent->join();

    int reports = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            EXPECT_EQ(box->text(), "database unavailable");
            ++reports;
            // Closed here so that the box does not linger into later tests.
            box->close();
        }
    }
    EXPECT_EQ(reports, 1);
}

TEST(QtView, ChangesQueuedForAWindowThatIsGoneAreDropped)
{
    // Held by pointer so that the form can be destroyed before the view. No view method may be
    // called after reset().
    auto form = std::make_unique<TFormQuorvane>();
    QtView view(*form);
    std::thread agent([&view] {
        view.logAppended("late line");
        view.rosterChanged({"01,[10.0.0.1]"});
        view.closeAccepted(3);
    });
    agent.join();
    form.reset();
    // The queued changes are delivered in the next loop: they must neither crash it nor end
    // it with the close's status, and no window shows them.
    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    // A result of 3 would mean that the queued close was still carried out.
    EXPECT_EQ(QApplication::exec(), 7);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TFormQuorvane*>(widget), nullptr);
}
