#include "SystemSupport.h"
#include "WindowFixture.h"

#include "Application.h"
#include "MessageBoxes.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include <memory>

namespace {

using Startup = WindowFixture;

// The file has three line breaks and gives three rows, the last one empty: the break that ends the
// file does not start a fourth. The count of 3 therefore includes the comment and the blank line.
TEST_F(Startup, WindowAsDesigned) {
    hosts.write("127.0.0.1 localhost\r\n# comment\r\n\r\n");
    TForm1& form = open();

    EXPECT_EQ(form.windowTitle(), QStringLiteral("Velmora2.01.20160102"));
    const auto* pages = control<QTabWidget>("PageControl1");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Hosts文件编辑"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("关于我们"));
    EXPECT_EQ(edit("hostsData")->text(), QStringLiteral("127.0.0.1 www.***.com"));
    EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有3条数据"));
    EXPECT_EQ(rows("ListBoxhosts"), (QStringList{QStringLiteral("127.0.0.1 localhost"),
                                                 QStringLiteral("# comment"), QString()}));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Qt's own texts are Chinese on every system: on Linux from qt6-translations-l10n, on Windows
// from the program's own folder.
TEST_F(Startup, TheToolkitsOwnTextsAreChinese) {
    ASSERT_TRUE(velmora::ui::loadToolkitTranslations()) << "Qt's translations are missing";
    open();
    type("hostsData", QString());
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("确定")});
    EXPECT_FALSE(velmora::ui::askQuestion(QStringLiteral("现在完成那次保存吗?")));
    const auto asked = boxes.take();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].buttons, (QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}));

    for (const char* name : {"hostsData", "EditSearch", "Edit_Ver"}) {
        const std::unique_ptr<QMenu> menu(edit(name)->createStandardContextMenu());
        QStringList texts;
        for (const QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text().section(QLatin1Char('\t'), 0, 0);
        EXPECT_TRUE(texts.contains(QStringLiteral("撤消(&U)")) ||
                    texts.contains(QStringLiteral("撤销(&U)")))
            << texts.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("&Undo")));
        EXPECT_FALSE(texts.contains(QStringLiteral("Select All")));
    }
}

TEST_F(Startup, FixedSizeCentredWithoutMaximize) {
    TForm1& form = open();
    EXPECT_EQ(form.size(), QSize(713, 504));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The two offsets are summed: 5 across and 3 down pass, 5 and 4 fail.
    EXPECT_LE((form.geometry().center() - screen.center()).manhattanLength(), 8);
}

TEST_F(Startup, ControlsWhereTheLayoutPutsThem) {
    open();
    struct Place {
        const char* name;
        QRect geometry;
        bool visible;
    };
    // Geometry is relative to the parent widget. isVisible() also needs every ancestor shown, so a
    // false tells something only because the window is already open.
    const Place places[] = {
        {"hostsData", {10, 30, 615, 20}, true},
        {"ButtonSeQingWangZhiTianJia", {645, 30, 44, 22}, true},
        {"ButtonSeQingWangZhiShanChu", {645, 58, 44, 22}, true},
        {"ButtonSeQingWangZhiBaoCun", {645, 86, 44, 22}, false},
        {"ButtonJiaZai", {646, 135, 43, 22}, false},
        {"ListBoxhosts", {10, 56, 615, 161}, true},
        {"EditSearch", {10, 223, 304, 20}, true},
        {"ButtonSearch", {317, 220, 75, 25}, true},
        {"ListBoxSearch", {10, 247, 615, 177}, true},
        {"Button1", {644, 255, 43, 22}, true},
        {"ListBoxSearchNum", {645, 279, 41, 145}, false},
        {"EditNum", {641, 391, 49, 20}, false},
        {"Label20", {626, 435, 60, 12}, true},
        {"StatusBar1", {0, 485, 713, 19}, true},
    };
    for (const auto& p : places) {
        const QWidget* w = control<QWidget>(p.name);
        EXPECT_EQ(w->geometry(), p.geometry) << p.name;
        EXPECT_EQ(w->isVisible(), p.visible) << p.name;
    }
    EXPECT_EQ(list("ListBoxhosts")->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list("ListBoxSearch")->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(Startup, TheHiddenButtonsStayHiddenWhileTheirHandlersRun) {
    hosts.write("a\r\n");
    open();
    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia"); // triggers the hidden save
    EXPECT_EQ(hosts.read(), "a\r\n0.0.0.0 b\r\n");
    EXPECT_FALSE(button("ButtonSeQingWangZhiBaoCun")->isVisible());
    EXPECT_FALSE(button("ButtonJiaZai")->isVisible());
}

TEST_F(Startup, AMissingFileGivesAnEmptyListAndTheFirstSaveCreatesIt) {
    TForm1& form = open();
    EXPECT_TRUE(rows("ListBoxhosts").isEmpty());
    // With no file there is no count at all, rather than a count of zero.
    EXPECT_TRUE(form.statusText().isEmpty());
    EXPECT_TRUE(boxes.boxes.empty());

    type("hostsData", QStringLiteral("0.0.0.0 ad.example"));
    click("ButtonSeQingWangZhiTianJia");
    EXPECT_EQ(hosts.read(), "0.0.0.0 ad.example" + newFileBreak()); // no mark, the system's break
    // After a successful save the status uses a shorter text than the one a load gives.
    EXPECT_EQ(form.statusText(), QStringLiteral("1条数据"));
}

} // namespace
