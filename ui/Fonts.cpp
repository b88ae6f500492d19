/*
 * Picks the window's fonts from the installed families. Each public font gives sized a wish list
 * and a pixel height, and sized lets pickFamily settle the family name.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>

namespace qv::ui {

namespace {

QFont sized(const QStringList& wanted, int pixels)
{
    const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font(pickFamily(wanted, QFontDatabase::families(), fallback));
    font.setPixelSize(pixels);
    return font;
}

} // namespace

QString pickFamily(const QStringList& wanted, const QStringList& installed, const QString& fallback)
{
    // The order of wanted decides, not that of installed: a later name wins only when no family
    // matches an earlier one.
    for (const QString& name : wanted) {
        for (const QString& family : installed) {
            // A name without " [" comes back whole, so plain families match too.
            const QString bare = family.section(QStringLiteral(" ["), 0, 0);
            if (bare.compare(name, Qt::CaseInsensitive) == 0)
                return family;
        }
    }
    return fallback;
}

QFont dialogFont()
{
    return sized({QStringLiteral("MS Sans Serif")}, 11);
}

QFont rosterFont()
{
    // "MingLiU" is the name 細明體 goes by in an English-language font list.
    return sized({QStringLiteral("細明體"), QStringLiteral("MingLiU"), QStringLiteral("AR PL UMing TW"),
                  QStringLiteral("AR PL UMing CN")},
                 15);
}

} // namespace qv::ui
