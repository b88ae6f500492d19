#pragma once

// The commands a window emits, counted, for the GUI tests.

#include "ui/FormQuorvane.h"

#include <QSignalSpy>
#include <QString>

#include <string>

namespace qv::test {

// How often each of the window's commands was emitted since construction.
struct Commands {
    explicit Commands(ui::TFormQuorvane& form)
        : stop(&form, &ui::TFormQuorvane::stopRequested), go(&form, &ui::TFormQuorvane::goRequested),
          post(&form, &ui::TFormQuorvane::postRequested), close(&form, &ui::TFormQuorvane::closeRequested)
    {
    }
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

} // namespace qv::test
