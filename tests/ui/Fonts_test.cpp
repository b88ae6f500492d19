/*
 * Checks the choice of fonts in two ways. pickFamily is a matter of lists, so it is tried with
 * made-up installed families, while dialogFont and rosterFont are compared with the families the
 * machine really has. The expected family is worked out from the font database each time, which
 * lets the size and family test run with or without the wished faces. The glyph test needs one of
 * them and skips otherwise.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace qv::ui;

TEST(Fonts, PickFamilyTakesTheFirstInstalledWish)
{
    const QStringList ming = {"細明體", "MingLiU", "AR PL UMing TW", "AR PL UMing CN"};
    struct Case {
        const char* what;
        QStringList installed;
        QString expected;
    };
    // The order of the wishes decides, not that of the installed list: in the first row "AR PL
    // UMing TW" is installed first, yet "細明體" wins. The result keeps the installed spelling, so
    // the lower-case name comes back in lower case. A bracketed suffix still matches, but "MBE"
    // makes another family and leads to the fallback.
    const Case cases[] = {
        {"the first wish wins", {"AR PL UMing TW", "細明體", "DejaVu Sans"}, "細明體"},
        {"its English name", {"MingLiU", "AR PL UMing TW"}, "MingLiU"},
        {"a Ming face stands in", {"DejaVu Sans", "AR PL UMing TW"}, "AR PL UMing TW"},
        {"the simplified face last", {"AR PL UMing CN", "AR PL UMing HK"}, "AR PL UMing CN"},
        {"spelled as installed", {"ar pl uming tw"}, "ar pl uming tw"},
        {"a foundry suffix is ignored", {"AR PL UMing TW [Arphic]"}, "AR PL UMing TW [Arphic]"},
        {"a longer name is another family", {"AR PL UMing TW MBE", "AR PL UMing HK"}, "fallback"},
        {"nothing installed", {}, "fallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pickFamily(ming, c.installed, "fallback"), c.expected);
    }
    // Without wishes an installed family is not taken on its own account.
    EXPECT_EQ(pickFamily({}, {"DejaVu Sans"}, "fallback"), "fallback");
}

TEST(Fonts, SizesAndFamilies)
{
    const QStringList installed = QFontDatabase::families();
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    struct Case {
        const char* what;
        QFont font;
        QStringList wanted;
        int pixels;
    };
    const Case cases[] = {
        {"dialog", dialogFont(), {"MS Sans Serif"}, 11},
        {"roster", rosterFont(), {"細明體", "MingLiU", "AR PL UMing TW", "AR PL UMing CN"}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The system family stands unless a wish is installed; the break keeps the first such
        // wish.
        QString expected = system;
        for (const QString& family : c.wanted) {
            if (installed.contains(family)) {
                expected = family;
                break;
            }
        }
        EXPECT_EQ(c.font.family(), expected);
        EXPECT_EQ(c.font.pixelSize(), c.pixels);
        // The font really drawn is the one chosen, at that size.
        const QFontInfo drawn(c.font);
        EXPECT_EQ(drawn.pixelSize(), c.pixels);
        // The system family may be a generic name that resolves to another face, so the drawn name
        // is compared only for a wish that was found.
        if (expected != system) {
            EXPECT_EQ(drawn.family(), expected);
        }
    }
}

TEST(Fonts, RosterFontDrawsTraditionalChineseWhereAMingFaceIsInstalled)
{
    const QFont font = rosterFont();
    // The system family here means that no wish was found, so there is no chosen Ming face whose
    // glyphs could be checked.
    if (font.family() == QFontDatabase::systemFont(QFontDatabase::GeneralFont).family())
        GTEST_SKIP() << "no Ming face installed (Debian: fonts-arphic-uming)";
    const QFontMetrics metrics(font);
    for (const QChar c : QString("前台後台轉檔連結")) {
        SCOPED_TRACE(QString(c).toStdString());
        EXPECT_TRUE(metrics.inFont(c));
    }
}
