// Where the window opens at any scale: the real program on an offscreen screen of a given size,
// scaled as a HiDPI desktop scales it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Both rectangles are in the program's own scaled units. They stay empty when the program gave no
// usable answer.
struct Placement {
    QRect area;
    QRect frame;
};

// Describes the screen in a file for the offscreen platform, runs the screenshot program on it and
// reads back the one line it prints.
Placement openAt(const QSize& screen, const QString& scale) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": %1,
                                 "height": %2, "logicalDpi": 96, "dpr": 1}]})")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    // Closed before the program starts, so that the whole description is on disk when it is read.
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELMORA_SCREENSHOT), {QStringLiteral("--screen")});
    EXPECT_TRUE(program.waitForFinished(60000));
    const QStringList words =
        QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char(' '));
    // The line is "area x y w h frame x y w h": ten words, with the labels at 0 and 5 and the
    // numbers at 1 to 4 and 6 to 9.
    EXPECT_EQ(words.size(), 10) << program.readAllStandardError().toStdString();
    if (words.size() != 10)
        return {};
    // The last word still carries the line break, hence the trim.
    const auto at = [&](int i) { return words[i].trimmed().toInt(); };
    return {QRect(at(1), at(2), at(3), at(4)), QRect(at(6), at(7), at(8), at(9))};
}

TEST(Scale, TheWindowOpensInsideTheScreenCentredWhereItFits) {
    struct Case {
        QSize screen;
        const char* scale;
        bool fits;
    };
    // What counts is the size after scaling: 1280x800 at 1.5 leaves about 853x533, which is
    // enough, while at 2 it leaves 640x400, which is not.
    const Case cases[] = {
        {{1280, 800}, "1", true},    {{1280, 800}, "1.5", true},  {{1280, 800}, "2", false},
        {{1920, 1080}, "1.5", true}, {{3840, 2160}, "2", true},   {{800, 600}, "1", true},
        {{1366, 768}, "1.5", true},  {{1024, 768}, "1.5", false}, {{800, 600}, "1.25", false},
    };
    for (const auto& c : cases) {
        const Placement p = openAt(c.screen, QString::fromLatin1(c.scale));
        const std::string what = std::to_string(c.screen.width()) + "x" +
                                 std::to_string(c.screen.height()) + " at " + c.scale;
        // Stops at a failed run, whose empty rectangles would say nothing about the placement.
        ASSERT_FALSE(p.area.isEmpty()) << what;
        // The frame's top-left corner, with the title bar and the entry, is always on screen.
        EXPECT_TRUE(p.area.contains(p.frame.topLeft())) << what;
        if (c.fits) {
            EXPECT_TRUE(p.area.contains(p.frame)) << what;
            const QPoint off = p.frame.center() - p.area.center();
            // The distances across and down are added, which leaves room for rounding: 2 and 2
            // pass, 3 and 2 do not.
            EXPECT_LE(off.manhattanLength(), 4) << what;
        }
        // Where it does not fit, it starts where the area starts.
        if (p.frame.width() > p.area.width()) {
            // Width and height are checked apart, as a window may be too large in one direction
            // only.
            EXPECT_EQ(p.frame.left(), p.area.left()) << what;
        }
        if (p.frame.height() > p.area.height()) {
            EXPECT_EQ(p.frame.top(), p.area.top()) << what;
        }
    }
}

} // namespace
