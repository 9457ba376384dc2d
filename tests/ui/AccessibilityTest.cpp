// What a screen reader finds in the real window: roles, names, descriptions, actions.
#include "WindowFixture.h"

#include "OpenRecorder.h"

#include "MessageBoxes.h"

#include <QAccessible>
#include <QSet>

#include <functional>

using namespace velmora;

namespace {

class Accessibility : public WindowFixture {
protected:
    // Qt owns the interface it returns, so callers must not delete it. It is null for an object
    // that has none.
    static QAccessibleInterface* of(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }
};

// Walks the accessibility tree from the window down and collects what each focusable widget would
// be announced as. Two controls that sound the same could not be told apart by ear, so the pair of
// name and description has to be unique.
TEST_F(Accessibility, EveryFocusableControlHasANameAndNoTwoAreAlike) {
    open();
    QSet<QString> seen;
    int focusable = 0;
    // A std::function, because the lambda has to call itself by name. Children are visited whether
    // or not their parent is focusable, since most containers only hold the controls.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        // Controls, not the items inside them (a page tab shares its tab bar's name).
        if (node->state().focusable && node->object() && node->object()->isWidgetType()) {
            ++focusable;
            const QString name = node->text(QAccessible::Name);
            const QString description = node->text(QAccessible::Description);
            const QString who = node->object() ? node->object()->objectName() : QString();
            EXPECT_FALSE(name.trimmed().isEmpty()) << who.toStdString();
            // The line break keeps name and description apart, so that different splits of the
            // same text do not give equal keys. The two 删除 buttons share a name and pass only
            // through their descriptions.
            const QString key = name + QLatin1Char('\n') + description;
            EXPECT_FALSE(seen.contains(key))
                << who.toStdString() << " sounds like another control: " << name.toStdString();
            seen.insert(key);
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(of(window.get()));
    // Both pages' controls, the hidden ones and the page tabs.
    EXPECT_GE(focusable, 16);
}

TEST_F(Accessibility, RolesNamesAndDescriptions) {
    TForm1& form = open();
    QAccessibleInterface* root = of(&form);
    EXPECT_EQ(root->role(), QAccessible::Window) << "a frame, as screen readers announce windows";
    EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Velmora2.01.20160102"));

    // The first field is the object name used to find the widget; the others are what a screen
    // reader is told. An empty description in the table is checked as well, so a description added
    // to such a control fails the test.
    struct Expected {
        const char* name;
        QAccessible::Role role;
        QString accessibleName;
        QString description;
    };
    const Expected controls[] = {
        {"hostsData", QAccessible::EditableText, QStringLiteral("要屏蔽的网址"), {}},
        {"ButtonSeQingWangZhiTianJia", QAccessible::Button, QStringLiteral("添加"), {}},
        {"ButtonSeQingWangZhiShanChu", QAccessible::Button, QStringLiteral("删除"),
         QStringLiteral("删除在列表中选中的行")},
        {"ListBoxhosts", QAccessible::List, QStringLiteral("Hosts文件内容"), {}},
        {"EditSearch", QAccessible::EditableText, QStringLiteral("搜索关键词"), {}},
        {"ButtonSearch", QAccessible::Button, QStringLiteral("搜索"), {}},
        {"ListBoxSearch", QAccessible::List, QStringLiteral("搜索结果"), {}},
        {"Button1", QAccessible::Button, QStringLiteral("删除"),
         QStringLiteral("删除在搜索结果中点击的那一行")},
        {"Label20", QAccessible::Link, QStringLiteral("检测更新"),
         QString::fromUtf16(kUpdatePageBase) + QStringLiteral("/XiaZai/?cls=12&ver=2.01.20160102")},
    };
    for (const auto& c : controls) {
        QAccessibleInterface* node = of(control<QWidget>(c.name));
        // Stops the test on a null interface, which the next lines would dereference.
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->role(), c.role) << c.name;
        EXPECT_EQ(node->text(QAccessible::Name), c.accessibleName) << c.name;
        EXPECT_EQ(node->text(QAccessible::Description), c.description) << c.name;
        EXPECT_TRUE(node->state().focusable) << c.name;
    }
}

// The description has to follow the version field after the window is open, not keep the address
// it started with. The opened address is then compared with that description, so what is announced
// and what is opened cannot drift apart.
TEST_F(Accessibility, TheLinkNamesTheAddressItOpensAndItsPressActionOpensIt) {
    OpenRecorder browser;
    open();
    type("Edit_Ver", QStringLiteral("9"));
    QAccessibleInterface* link = of(control<QWidget>("Label20"));
    EXPECT_TRUE(link->text(QAccessible::Description).endsWith(QStringLiteral("ver=9")));

    QAccessibleActionInterface* actions = link->actionInterface();
    ASSERT_NE(actions, nullptr);
    // Confirms that the link offers the press action before it is invoked by name.
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], link->text(QAccessible::Description));
}

TEST_F(Accessibility, TheNumberOfResultsIsToldWithoutTouchingTheStatusBar) {
    hosts.write("ad1\nkeep\nad2\nad3\n");
    TForm1& form = open();
    // Fetched once and read again after each search, so the count has to reach the interface a
    // screen reader already holds.
    QAccessibleInterface* results = of(list("ListBoxSearch"));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ad"), QStringLiteral("3条结果")},
        {QStringLiteral("keep"), QStringLiteral("1条结果")},
        {QStringLiteral("nowhere"), QStringLiteral("0条结果")},
    };
    for (const auto& [keyword, told] : cases) {
        type("EditSearch", keyword);
        click("ButtonSearch");
        EXPECT_EQ(results->text(QAccessible::Description), told) << keyword.toStdString();
    }
    // Still the text from loading the four lines, although three searches have run since.
    EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有4条数据"));

    // A delete by result searches again, and the count follows.
    type("EditSearch", QStringLiteral("ad"));
    // The last search found nothing, so this one fills the result list again with ad1, ad2 and
    // ad3. Deleting row 0 then leaves two.
    click("ButtonSearch");
    clickRow("ListBoxSearch", 0);
    click("Button1");
    EXPECT_EQ(results->text(QAccessible::Description), QStringLiteral("2条结果"));
}

// The question box's two buttons are each reached by Tab and named to a screen reader as they
// read.
TEST_F(Accessibility, TheQuestionBoxButtonsAreNamedAsTheyRead) {
    open();
    // Nobody agrees to the question here, so the answer must be false. The box is recorded with
    // its button texts and their spoken names.
    EXPECT_FALSE(ui::askQuestion(QStringLiteral("现在完成那次保存吗?")));
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].buttons.size(), 2);
    // In a button text the ampersand marks the shortcut key and is not shown: a button written as
    // &Yes reads, and must be spoken, as Yes.
    QStringList read;
    for (const QString& text : shown[0].buttons)
        read << QString(text).remove(QLatin1Char('&'));
    EXPECT_EQ(shown[0].spokenButtons, read);
}

} // namespace
