#include "ui/QtMessages.h"

#include "base/Journal.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <string>

namespace qv::ui {

namespace {

base::Priority priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return base::Priority::Debug;
    case QtInfoMsg: return base::Priority::Info;
    case QtWarningMsg: return base::Priority::Warning;
    case QtCriticalMsg:
    case QtFatalMsg: return base::Priority::Error;
    }
    return base::Priority::Warning;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg)
        return; // Qt's debug output is for Qt's developers
    // The tray icon waits for a tray window that the offscreen platform never has.
    if (message.contains(QLatin1String("systemTrayWindowChanged")))
        return;
    if (message.startsWith(QLatin1String("QStandardPaths: "))) {
        // Without XDG_RUNTIME_DIR Qt makes /tmp/runtime-<user> and says so at every run.
        if (message.contains(QLatin1String("XDG_RUNTIME_DIR not set")))
            return;
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            base::sayOnStandardError(base::Priority::Warning,
                                     "Qt's runtime folder (XDG_RUNTIME_DIR) is not as Qt wants it: " +
                                         message.mid(16).toStdString());
        return;
    }
    const std::string category = context.category && *context.category && std::string(context.category) != "default"
                                     ? std::string(" (") + context.category + ")"
                                     : std::string();
    // One line each, also for a message of several (a platform plugin that did not load).
    base::sayOnStandardError(priorityOf(type), "Qt" + category + ": " + message.simplified().toStdString());
}

} // namespace

void installQtMessages() { qInstallMessageHandler(handle); }

} // namespace qv::ui
