#pragma once

#include <QIcon>

namespace qv::ui {

// The program's icon, drawn in code at the sizes a notification area and a title bar ask
// for: a blue tile with two arrows, one passing each way.
QIcon appIcon();

} // namespace qv::ui
