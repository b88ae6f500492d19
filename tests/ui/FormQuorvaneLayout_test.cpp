// The window's layout: its regions, bands, fonts, focus and the roster's rows.

#include "ui/FormQuorvane.h"

#include "ui/Fonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolButton>

#include "Children.h"
#include "FormCommands.h"

#include <gtest/gtest.h>

#include <string>

using qv::ui::TFormQuorvane;
using qv::test::Commands;
using qv::test::child;

namespace {

// The window's rectangle of a child, in the window's own coordinates.
QRect placeOf(const TFormQuorvane& form, const QWidget* widget)
{
    // The widget must be a descendant of the form, since mapTo climbs through the parents. Using
    // geometry() instead would give a place within the direct parent, and children of different
    // bands could not be compared.
    return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
}

// Gives a failed comparison readable numbers: QRect(0, 61, 280, 179) becomes "0,61 280x179".
std::string str(const QRect& r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

TEST(FormQuorvane, RegionsFillTheClientAreaTopToBottom)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Offscreen windows have no frame, so the client size is what can be checked.
    EXPECT_EQ(form.size(), QSize(567, 386));

    struct Case {
        const char* name;
        QRect expected;
    };
    // The places must add up when one is changed. The regions' heights are 61 + 179 + 118 + 28 =
    // 386, and the upper part's widths are 280 + 287 = 567. Within the lower part, 84 + 17 + 17 =
    // 118, which puts ProgressBar2 at 240 + 84 = 324 and ProgressBar1 at 341.
    const Case cases[] = {
        {"topBand", QRect(0, 0, 567, 61)},         {"upperPart", QRect(0, 61, 567, 179)},
        {"CheckListBox1", QRect(0, 61, 280, 179)}, {"Memo1", QRect(280, 61, 287, 179)},
        {"lowerPart", QRect(0, 240, 567, 118)},    {"Memo2", QRect(0, 240, 567, 84)},
        {"ProgressBar2", QRect(0, 324, 567, 17)},  {"ProgressBar1", QRect(0, 341, 567, 17)},
        {"bottomBand", QRect(0, 358, 567, 28)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(placeOf(form, child<QWidget>(form, c.name))), str(c.expected));
    }
}

TEST(FormQuorvane, BandsHoldTheirCaptionsBoxesAndButtons)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "FormQuorvane");
    EXPECT_EQ(form.objectName(), "FormQuorvane");

    struct Caption {
        const char* name;
        const char* text;
    };
    const Caption captions[] = {
        {"posCaption", "POS"},
        {"posFileCaption", "host2pos.ini"},
        {"locCaption", "LOC"},
        {"locFileCaption", "FormPosTran.ini"},
        {"copyCaption", "COPY From 2008-02-06"},
    };
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(child<QLabel>(form, c.name)->text(), c.text);
    }

    // Each row of the top band: caption, box, file caption, left to right on one line.
    const QRect top = placeOf(form, child<QWidget>(form, "topBand"));
    struct Row {
        const char* caption;
        const char* box;
        const char* file;
    };
    const Row rows[] = {{"posCaption", "Ed_Pos", "posFileCaption"}, {"locCaption", "Ed_Loc", "locFileCaption"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        const auto* box = child<QLineEdit>(form, row.box);
        const QRect boxPlace = placeOf(form, box);
        EXPECT_EQ(box->size(), QSize(302, 21));
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_TRUE(top.contains(boxPlace));
        const QRect left = placeOf(form, child<QLabel>(form, row.caption));
        const QRect right = placeOf(form, child<QLabel>(form, row.file));
        // QRect::right() is the last column inside the rectangle, so a strict comparison already
        // rules out an overlap of one pixel.
        EXPECT_LT(left.right(), boxPlace.left());
        EXPECT_GT(right.left(), boxPlace.right());
        // The point borrows the box's own left edge, so only the height is tested: the middle of
        // each caption must lie within the box's 21 pixels.
        EXPECT_TRUE(boxPlace.contains(QPoint(boxPlace.left(), left.center().y())));
        EXPECT_TRUE(boxPlace.contains(QPoint(boxPlace.left(), right.center().y())));
    }
    EXPECT_LT(child<QLineEdit>(form, "Ed_Pos")->y(), child<QLineEdit>(form, "Ed_Loc")->y());

    // Bottom band: the caption at the left, the two buttons at the right end, SpeedButton1
    // rightmost and SpeedButton2 just left of it.
    const QRect bottom = placeOf(form, child<QWidget>(form, "bottomBand"));
    const QRect copy = placeOf(form, child<QLabel>(form, "copyCaption"));
    EXPECT_LT(copy.left(), 20);
    auto* post = child<QToolButton>(form, "SpeedButton1");
    auto* idle = child<QToolButton>(form, "SpeedButton2");
    const QRect postPlace = placeOf(form, post);
    const QRect idlePlace = placeOf(form, idle);
    EXPECT_EQ(post->size(), QSize(14, 14));
    EXPECT_EQ(idle->size(), QSize(11, 14));
    EXPECT_TRUE(bottom.contains(postPlace));
    EXPECT_TRUE(bottom.contains(idlePlace));
    // The last column of the window is 566, so a right edge at 559 or beyond leaves at most seven
    // free pixels beside the button.
    EXPECT_GE(postPlace.right(), 567 - 8);
    // One past the last column of SpeedButton2 is the first column of SpeedButton1: the two touch
    // without gap or overlap.
    EXPECT_EQ(idlePlace.right() + 1, postPlace.left());
    for (QToolButton* button : {post, idle}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->text(), ".");
        EXPECT_TRUE(button->autoRaise());
    }
    EXPECT_EQ(post->cursor().shape(), Qt::PointingHandCursor);
}

TEST(FormQuorvane, NothingTakesTheFocusByTabbing)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The search goes down through all levels, so inner widgets such as the viewport of a list are
    // covered as well. Qt::TabFocus is a bit that StrongFocus and WheelFocus contain too, so a
    // widget with either of those policies fails here.
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        SCOPED_TRACE(std::string(widget->metaObject()->className()).append(" ").append(widget->objectName().toStdString()));
        EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus);
    }
    // This may be null when nothing has the focus; the test asks only that the Tab key changes
    // nothing.
    QWidget* before = QApplication::focusWidget();
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

// The window's font reaches the captions, boxes and logs, while the check list keeps the roster
// font at 15 pixels. QFontInfo reports the size of the font actually matched, not merely the one
// asked for.
TEST(FormQuorvane, FontsOfTheWindowAndTheCheckList)
{
    TFormQuorvane form;
    const QFont dialog = qv::ui::dialogFont();
    EXPECT_EQ(form.font().family(), dialog.family());
    EXPECT_EQ(form.font().pixelSize(), 11);
    for (const char* name : {"posCaption", "Ed_Pos", "Ed_Loc", "Memo1", "Memo2", "copyCaption"}) {
        SCOPED_TRACE(name);
        const QWidget* widget = child<QWidget>(form, name);
        EXPECT_EQ(widget->font().family(), dialog.family());
        EXPECT_EQ(QFontInfo(widget->font()).pixelSize(), 11);
    }
    const auto* list = child<QListWidget>(form, "CheckListBox1");
    EXPECT_EQ(list->font().family(), qv::ui::rosterFont().family());
    EXPECT_EQ(QFontInfo(list->font()).pixelSize(), 15);
}

TEST(FormQuorvane, RosterRowsAreCheckable15PixelRows)
{
    TFormQuorvane form;
    form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* list = child<QListWidget>(form, "CheckListBox1");
    Commands commands(form);

    // Each entry becomes the row's text as a whole, and an entry with nothing before the comma
    // still gets a row.
    form.setRoster({"01,[192.168.1.21]", "02,[前台二號]", ",[127.0.0.1]"});
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), "02,[前台二號]");
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
        EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(list->visualItemRect(list->item(i)).height(), 15);
        // Tops are measured from the first row, so an offset of the whole list does not matter:
        // row 2 must start 2 * 15 = 30 pixels below row 0.
        EXPECT_EQ(list->visualItemRect(list->item(i)).top(), list->visualItemRect(list->item(0)).top() + 15 * i);
    }

    // The agent sets the marks; a row outside the roster is ignored.
    struct Step {
        int row;
        bool checked;
        const char* marks;
    };
    // The steps build on each other, so their order matters: the second adds to the "-x-" left by
    // the first, and the third clears row 1 again. With three rows, 3 and -1 lie just outside the
    // range and must leave "x--" alone.
    const Step steps[] = {
        {1, true, "-x-"}, {0, true, "xx-"}, {1, false, "x--"}, {3, true, "x--"}, {-1, true, "x--"},
    };
    // Writes one character for each row, x for checked. It reads the list afresh at each call, so
    // it also serves after the roster is replaced.
    const auto marks = [list] {
        std::string s;
        for (int i = 0; i < list->count(); ++i)
            s += list->item(i)->checkState() == Qt::Checked ? 'x' : '-';
        return s;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        form.setChecked(step.row, step.checked);
        EXPECT_EQ(marks(), step.marks);
    }

    // The operator's click changes the box but tells the agent nothing.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(list->item(2));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect indicator = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, indicator.center());
    EXPECT_EQ(marks(), "x-x");
    EXPECT_EQ(commands.counts(), "stop=0 go=0 post=0 close=0");

    // A new roster starts with every mark cleared.
    form.setRoster({"07,[127.0.0.1]"});
    // A single mark also shows that the three former rows were replaced, not added to.
    EXPECT_EQ(marks(), "-");
}
