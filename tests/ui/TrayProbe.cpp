// quorvane_tray_probe: the window with its tray icon, as the agent would start it, with
// sample contents and no agent behind it. Each command the window gives is printed on
// standard output as one line (stopRequested, goRequested, postRequested, closeRequested),
// so that tray_test.sh can drive the tray menu and check what arrived. A close request is
// accepted at once (exit status 0).
//
// The window stays hidden unless QUORVANE_SHOW_WINDOW=1 (see TFormQuorvane); the
// screenshot script runs this program that way.
#include "ui/FormQuorvane.h"
#include "ui/QtView.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>
#include <string>
#include <thread>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Fills the window as an agent run would, from a thread of its own and through the view.
void fillSample(qv::base::View& view)
{
    view.pathsChanged("192.168.1.10:D:\\POSDATA\\BACK.GDB", "C:\\PROG\\DATA\\POS_LOC.GDB");
    view.rosterChanged({"01,[192.168.1.21]", "02,[192.168.1.22]", "03,[門市三號機]", "04,[192.168.1.24]"});
    view.checkChanged(0, true);
    view.checkChanged(1, true);
    for (const char* line : {"Timer1...", "-----------------------0", "---------state: 0", "Timer2...",
                             "前台到後台20080206093000", "01,[192.168.1.21]連線中...", "資料轉移完成..!"})
        view.logAppended(line);
    view.probeCleared();
    for (int i = 0; i < 4; ++i)
        view.probeAppended("Reply from 192.168.1.22: bytes=32 time<1ms TTL=128");
    view.progressChanged(2, 100, 60);
    view.progressChanged(1, 100, 35);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qv::ui::TFormQuorvane form;
    qv::ui::QtView view(form);

    QObject::connect(&form, &qv::ui::TFormQuorvane::stopRequested, [] { say("stopRequested"); });
    QObject::connect(&form, &qv::ui::TFormQuorvane::goRequested, [] { say("goRequested"); });
    QObject::connect(&form, &qv::ui::TFormQuorvane::postRequested, [] { say("postRequested"); });
    QObject::connect(&form, &qv::ui::TFormQuorvane::closeRequested, [&form] {
        say("closeRequested");
        form.acceptClose(0);
    });

    std::thread agent([&view] { fillSample(view); });
    agent.join();
    say(QSystemTrayIcon::isSystemTrayAvailable() ? "tray: available" : "tray: none");
    return QApplication::exec();
}
