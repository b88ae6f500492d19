/*
 * Carries display changes from the calling thread to the window's thread. The methods turn UTF-8
 * text into Qt strings at once, capture the values in a closure and pass it to queue, which posts
 * it to run later against the form.
 */
#include "ui/QtView.h"

#include "ui/FormQuorvane.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <utility>

namespace qv::ui {

namespace {

QString fromUtf8(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

// The closure keeps its own copy of the window pointer, so a change that runs later does not read
// this QtView.
template <typename Change> void QtView::queue(Change&& change)
{
    // The window is the context: Qt runs the change on its thread, and drops it when the
    // window is gone by then.
    QMetaObject::invokeMethod(
        form_, [form = form_, change = std::forward<Change>(change)] { change(*form); }, Qt::QueuedConnection);
}

void QtView::pathsChanged(const std::string& pos, const std::string& loc)
{
    queue([pos = fromUtf8(pos), loc = fromUtf8(loc)](TFormQuorvane& form) { form.setPaths(pos, loc); });
}

void QtView::rosterChanged(const std::vector<std::string>& rows)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(rows.size()));
    for (const std::string& row : rows)
        list.append(fromUtf8(row));
    // The closure owns the converted list, so the caller may alter or free rows once this returns.
    queue([list = std::move(list)](TFormQuorvane& form) { form.setRoster(list); });
}

void QtView::checkChanged(int row, bool checked)
{
    // The row is looked up when the change runs, after any roster queued before it is in place.
    queue([row, checked](TFormQuorvane& form) { form.setChecked(row, checked); });
}

void QtView::logAppended(const std::string& line)
{
    queue([line = fromUtf8(line)](TFormQuorvane& form) { form.appendLog(line); });
}

void QtView::logCleared()
{
    queue([](TFormQuorvane& form) { form.clearLog(); });
}

void QtView::probeAppended(const std::string& line)
{
    queue([line = fromUtf8(line)](TFormQuorvane& form) { form.appendProbe(line); });
}

void QtView::probeCleared()
{
    queue([](TFormQuorvane& form) { form.clearProbe(); });
}

void QtView::progressChanged(int bar, int maximum, int position)
{
    queue([bar, maximum, position](TFormQuorvane& form) { form.setProgress(bar, maximum, position); });
}

void QtView::failureReported(const std::string& text)
{
    queue([message = fromUtf8(text)](TFormQuorvane& form) { form.reportFailure(message); });
}

void QtView::closeAccepted(int status)
{
    // Queued like the rest, so log lines and failures queued earlier are shown before the event
    // loop is told to end.
    queue([status](TFormQuorvane& form) { form.acceptClose(status); });
}

} // namespace qv::ui
