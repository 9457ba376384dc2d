// The window as the program shows it, in the Obsidian style: its font on every control, the
// toolkit's texts in Chinese, and colours measured on the rendered window (WCAG 2.1 contrast).
#include "WindowFixture.h"

#include "StyleManager.h"

#include <QApplication>
#include <QFontInfo>
#include <QHash>
#include <QStyle>

#include <cmath>

using namespace velmora;

namespace {

// Turns an 8-bit sRGB channel into linear light from 0 to 1, with a straight line near black and a
// power curve above it. A value of 10 (0.039) takes the line, 11 (0.043) the curve, and 128 gives
// about 0.22, not 0.5.
double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(QColor c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The order of the colours does not matter. Equal colours give 1 and black on white gives 1.05 /
// 0.05 = 21; the 0.05 also keeps the division away from zero.
double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels have.
QColor commonest(const std::vector<QRgb>& pixels) {
    QHash<QRgb, int> counts;
    for (QRgb p : pixels)
        ++counts[p];
    QRgb best = 0;
    // Starts below any real count, so the first colour is taken at once. With no pixels the result
    // is black, and a tie goes to whichever colour the hash yields first.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor(best);
}

// The 1-pixel ring along the inside of rect (its border), or just outside it.
std::vector<QRgb> ring(const QImage& image, const QRect& rect) {
    std::vector<QRgb> out;
    // Two pixels at each end of a side are left out, so corners do not count: a side 10 pixels
    // long gives 6. The rect must lie inside the image.
    for (int x = rect.left() + 2; x <= rect.right() - 2; ++x)
        for (int y : {rect.top(), rect.bottom()})
            out.push_back(image.pixel(x, y));
    for (int y = rect.top() + 2; y <= rect.bottom() - 2; ++y)
        for (int x : {rect.left(), rect.right()})
            out.push_back(image.pixel(x, y));
    return out;
}

// QRect's right and bottom are the last pixels inside it, hence the <=. A rect shrunk to nothing
// gives an empty list, which commonest turns into black.
std::vector<QRgb> area(const QImage& image, const QRect& rect) {
    std::vector<QRgb> out;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            out.push_back(image.pixel(x, y));
    return out;
}

class Look : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so colours are not measured
        // in another style.
        ASSERT_TRUE(ui::trySetStyle(QStringLiteral("Obsidian"), true));
    }
    // The window goes first; then the style sheet and palette, which belong to the whole
    // application, are put back so that later tests in this process do not inherit them.
    void TearDown() override {
        window.reset();
        qApp->setStyleSheet({});
        QApplication::setPalette(QApplication::style()->standardPalette());
        WindowFixture::TearDown();
    }
    TForm1& openActive() {
        TForm1& form = open();
        QApplication::setActiveWindow(&form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }
    // Pending events are handled first so that a focus change made just before is in the picture.
    // Pixels match placeOf's coordinates only at a device pixel ratio of 1.
    QImage shot() const {
        QApplication::processEvents();
        return window->grab().toImage();
    }
    // Maps to the window's coordinates, since a control may sit inside another one and shot covers
    // the whole window.
    QRect placeOf(const QWidget* w) const {
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    }
};

TEST_F(Look, TheWindowsFontReachesEveryControl) {
    open();
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        // family() is the name asked for; QFontInfo below reports the font really used.
        EXPECT_EQ(w->font().family(), QStringLiteral("宋体")) << w->objectName().toStdString();
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 12) << w->objectName().toStdString();
    }
    // The CJK fallback draws the Chinese texts.
    EXPECT_NE(QFontInfo(control<QLabel>("Label1")->font()).family(), QStringLiteral("DejaVu Sans"));
}

TEST_F(Look, TheFocusIndicatorStandsOutFromItsNeighbours) {
    hosts.write("127.0.0.1 localhost\n0.0.0.0 ads.example\n");
    openActive();
    type("EditSearch", QStringLiteral("ads"));
    click("ButtonSearch");
    for (const char* name :
         {"hostsData", "ButtonSeQingWangZhiTianJia", "ButtonSeQingWangZhiShanChu", "EditSearch",
          "ButtonSearch", "ListBoxSearch", "Button1", "ListBoxhosts", "Label20"}) {
        QWidget* w = control<QWidget>(name);
        const QRect place = placeOf(w);
        // Puts the focus elsewhere first, to measure the control without its indicator; hostsData
        // itself gives it to EditSearch.
        control<QWidget>(qstrcmp(name, "hostsData") ? "hostsData" : "EditSearch")
            ->setFocus(Qt::TabFocusReason);
        const QColor unfocused = commonest(ring(shot(), place));
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w->hasFocus()) << name;
        const QImage image = shot();
        const QColor indicator = commonest(ring(image, place));
        // The same ring one pixel further out, so it samples what surrounds the control.
        const QColor outside = commonest(ring(image, place.adjusted(-1, -1, 1, 1)));
        const QColor inside = commonest(area(image, place.adjusted(2, 2, -2, -2)));
        // 3:1 is the WCAG minimum for parts of controls, as against 4.5:1 for normal text.
        EXPECT_GE(contrast(indicator, outside), 3.0)
            << name << " " << indicator.name().toStdString() << " on "
            << outside.name().toStdString();
        EXPECT_GE(contrast(indicator, inside), 3.0) << name << " " << indicator.name().toStdString()
                                                    << " by " << inside.name().toStdString();
        EXPECT_GE(contrast(indicator, unfocused), 3.0)
            << name << ": focus must change the look " << unfocused.name().toStdString();
    }
}

TEST_F(Look, TheUpdateCheckIsRedAndLegible) {
    openActive();
    const QWidget* label = control<QWidget>("Label20");
    const QImage image = shot();
    const QRect place = placeOf(label).adjusted(1, 1, -1, -1);
    const QColor background = commonest(area(image, place));
    // The text's own colour is where a stroke covers a whole pixel: the reddest one.
    QColor text = background;
    // Redness is red minus the mean of green and blue: (200, 0, 0) scores 200, a half-covered edge
    // such as (228, 128, 128) only 100, and any grey 0. If nothing is redder than the background,
    // the contrast stays 1 and the check fails.
    for (QRgb p : area(image, place)) {
        const QColor c(p);
        if (c.red() - (c.green() + c.blue()) / 2 > text.red() - (text.green() + text.blue()) / 2)
            text = c;
    }
    EXPECT_GE(contrast(text, background), 4.5)
        << text.name().toStdString() << " on " << background.name().toStdString();
    // Red lies at both ends of the hue circle, hence two ranges. A grey has hue -1 and would pass
    // as well, so the saturation is checked too.
    const int hue = text.hsvHue();
    EXPECT_TRUE(hue <= 10 || hue >= 350) << hue;
    EXPECT_GE(text.hsvSaturation(), 128);
}

} // namespace
