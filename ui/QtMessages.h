#pragma once

// Qt's own messages in the agent's output. Installed before the application object exists,
// so that every message of the toolkit passes here: each is one line on standard error,
// "quorvane: Qt: ..." with its priority where standard error is the journal (base/Journal.h).
// Two that every run without a display would print, and that tell an operator nothing, are
// left out: the tray icon's signal that the offscreen platform lacks, and the runtime folder
// that Qt makes for itself when XDG_RUNTIME_DIR is not set. A runtime folder Qt finds wrong
// (another owner, open to others) is said once, in the agent's words.

namespace qv::ui {

void installQtMessages();

} // namespace qv::ui
