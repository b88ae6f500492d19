#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace qv::ui {

// The first family of `wanted` that is installed, spelled as `installed` spells it; `fallback`
// when none is. Names match without regard to case, and an installed name may carry a
// foundry suffix ("AR PL UMing TW [Arphic]") that is ignored when matching.
QString pickFamily(const QStringList& wanted, const QStringList& installed, const QString& fallback);

// The window's default font: "MS Sans Serif", 11 pixels high; where that family is not
// installed, the system's general font at the same height.
QFont dialogFont();

// The font of the terminal check list: "細明體", 15 pixels high. Where it is missing, an
// installed Ming face of the same style (AR PL UMing, Debian's fonts-arphic-uming), then
// the system's general font. (The original names the Big5 character set; Qt draws
// Unicode text, so the character set needs no setting.)
QFont rosterFont();

} // namespace qv::ui
