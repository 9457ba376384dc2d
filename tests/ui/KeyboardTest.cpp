// The window used with the keyboard alone: keys run the same handlers as the clicks, with the
// same messages, and Tab reaches every control in the designed order.
#include "WindowFixture.h"

#include "OpenRecorder.h"

#include "MessageBoxes.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTabBar>
#include <QWheelEvent>

#include <string>

using namespace velmora;

namespace {

// Drives the real window through key events sent to controls found by object name. A test writes
// the hosts file, opens the window with openActive, types and presses keys, then compares the
// file, the lists, the status text and the recorded message boxes. The window has to be active
// before a key is sent, because focus decides where Tab leads and what a list does with its first
// Down.
class Keyboard : public WindowFixture {
protected:
    // Waits until the window is active, since QApplication::focusWidget stays null without an
    // active window. The check is an EXPECT because a gtest ASSERT cannot be used in a function
    // that returns a value.
    TForm1& openActive() {
        TForm1& form = open();
        QApplication::setActiveWindow(&form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }
    // Focuses the control as Tab would, then sends the key to that same control. A keypad Enter
    // needs both Qt::Key_Enter and Qt::KeypadModifier from the caller.
    void press(const char* name, Qt::Key key, Qt::KeyboardModifiers mods = {}) const {
        QWidget* w = control<QWidget>(name);
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, key, mods);
    }
    // Gives an empty string when nothing has focus, so a comparison fails instead of following a
    // null pointer.
    QString focused() const {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }
    // Qt promises no order for selectedIndexes, so sort the result before comparing a selection of
    // several rows; the tests here expect one row each time.
    QStringList selectedRows(const char* listName) const {
        QStringList out;
        for (const QModelIndex& i : list(listName)->selectionModel()->selectedIndexes())
            out << i.data().toString();
        return out;
    }

    OpenRecorder browser;
    // Refers to the recorder's own list, so browser has to stay declared above it: members are
    // initialised in declaration order.
    QStringList& opened = browser.opened;
};

TEST_F(Keyboard, EnterInTheEntryAddsWithTheClicksMessages) {
    hosts.write("a\r\n");
    TForm1& form = openActive();
    type("hostsData", QStringLiteral("127.0.0.1 http://www.one.example/"));
    // Return and the keypad's Enter are different key codes in Qt, so each gets its own add.
    press("hostsData", Qt::Key_Return);
    type("hostsData", QStringLiteral("127.0.0.1 two.example"));
    press("hostsData", Qt::Key_Enter, Qt::KeypadModifier);
    // The scheme and the trailing slash are dropped from the typed address, and the added lines
    // end in CRLF like the line already there.
    EXPECT_EQ(hosts.read(), "a\r\n127.0.0.1 www.one.example\r\n127.0.0.1 two.example\r\n");
    EXPECT_EQ(form.statusText(), QStringLiteral("3条数据"));
    EXPECT_TRUE(edit("hostsData")->text().isEmpty());

    // Nothing typed, the sample address, and a line the file already holds: "a" was written at the
    // start of the test.
    const std::pair<QString, QString> refusals[] = {
        {QString(), QStringLiteral("请填写要屏蔽的网址.")},
        {QStringLiteral("127.0.0.1 www.***.com"), QStringLiteral("这个是举例,你也屏蔽呀.")},
        {QStringLiteral("a"), QStringLiteral("该词汇已经存在.")},
    };
    for (const auto& [typed, message] : refusals) {
        type("hostsData", typed);
        press("hostsData", Qt::Key_Return);
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u) << typed.toStdString();
        EXPECT_EQ(shown[0].text, message);
        EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
    }
    // One line from the start plus the two added above; a refused entry must not reach the list.
    EXPECT_EQ(form.hostsList().size(), 3u);
}

TEST_F(Keyboard, EnterInTheSearchBoxSearches) {
    hosts.write("ad1\nkeep\nad2\n");
    openActive();
    type("EditSearch", QStringLiteral("ad"));
    press("EditSearch", Qt::Key_Return);
    EXPECT_EQ(rows("ListBoxSearch"), (QStringList{QStringLiteral("ad1"), QStringLiteral("ad2")}));
    type("EditSearch", QString());
    // The keyword is now empty, so the search is refused with a message instead of matching every
    // line.
    press("EditSearch", Qt::Key_Enter, Qt::KeypadModifier);
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("搜索关键词不能为空"));
}

TEST_F(Keyboard, EnterOrSpaceOnAFocusedButtonPressesIt) {
    hosts.write("a\nb\nc\n");
    TForm1& form = openActive();
    type("hostsData", QStringLiteral("d"));
    press("ButtonSeQingWangZhiTianJia", Qt::Key_Space);
    // Three lines at the start, so four after Space and five after Return.
    EXPECT_EQ(form.hostsList().size(), 4u);
    type("hostsData", QStringLiteral("e"));
    press("ButtonSeQingWangZhiTianJia", Qt::Key_Return);
    EXPECT_EQ(form.hostsList().size(), 5u);

    clickRow("ListBoxhosts", 0);
    // Pressing moves the focus from the list to the button, and the row selected there must
    // survive that for "a" to be deleted.
    press("ButtonSeQingWangZhiShanChu", Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(hosts.read(), "b\nc\nd\ne\n");

    type("EditSearch", QStringLiteral("c"));
    press("ButtonSearch", Qt::Key_Space);
    EXPECT_EQ(rows("ListBoxSearch"), QStringList{QStringLiteral("c")});
    // Nothing was taken from the recorder earlier in this test, so this covers every step above.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Keyboard, DeleteInTheHostsListDeletesTheSelectedLines) {
    hosts.write("a\nb\nc\nd\n");
    TForm1& form = openActive();
    clickRow("ListBoxhosts", 1);
    // Ctrl adds row 3 to the selection, so "b" and "d" go in a single Delete.
    clickRow("ListBoxhosts", 3, Qt::ControlModifier);
    press("ListBoxhosts", Qt::Key_Delete);
    EXPECT_EQ(hosts.read(), "a\nc\n");
    EXPECT_EQ(form.statusText(), QStringLiteral("2条数据"));

    // A held key deletes once, not once for every repeat.
    clickRow("ListBoxhosts", 0);
    // Sends a press without a release, which leaves the key held down for the repeat that follows.
    QTest::sendKeyEvent(QTest::Press, list("ListBoxhosts"), Qt::Key_Delete, QString(),
                        Qt::NoModifier);
    // The final true marks the event as an auto-repeat. If it counted as a new press, "c" could be
    // deleted as well; the file must still hold it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(list("ListBoxhosts"), &repeat);
    EXPECT_EQ(hosts.read(), "c\n");

    clickRow("ListBoxhosts", 0);
    press("ListBoxhosts", Qt::Key_Delete);
    // The first Delete removes "c", the last line, without a box; the second finds an empty list
    // and brings the only message.
    press("ListBoxhosts", Qt::Key_Delete);
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("没有记录可以删除."));
}

TEST_F(Keyboard, DeleteInTheResultsDeletesByResultAndFailuresReachTheErrorBox) {
    hosts.write("ad1\nkeep\nad2\nad3\n");
    TForm1& form = openActive();
    type("EditSearch", QStringLiteral("ad"));
    press("EditSearch", Qt::Key_Return);

    // Nothing clicked yet: the same failure as the button's, in the general error box.
    press("ListBoxSearch", Qt::Key_Delete);
    auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("'' is not a valid integer value."));
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);

    // Down, Down picks the second result; Delete removes exactly that line.
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Down);
    // With no current row, the first Down lands on row 0 (ad1) and this one on row 1 (ad2).
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Down);
    EXPECT_EQ(selectedRows("ListBoxSearch"), QStringList{QStringLiteral("ad2")});
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Delete);
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), "ad1\nkeep\nad3\n");
    // The results are renewed after the deletion, so a row number still points at the right line
    // for the next Delete.
    EXPECT_EQ(rows("ListBoxSearch"), (QStringList{QStringLiteral("ad1"), QStringLiteral("ad3")}));
    EXPECT_EQ(form.statusText(), QStringLiteral("3条数据"));
}

// Delete pressed in a list leaves the user where the lines were: the line after them (or the
// new last one) is picked, so the next Delete or arrow goes on from there. The buttons pick
// none, as before.
TEST_F(Keyboard, DeleteInAListPicksTheLineAfterTheDeletedOnes) {
    // Reached by Tab, Down to the second row, Delete.
    const auto deleteTheSecondRow = [&](const char* name) {
        control<QWidget>(name)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list(name), Qt::Key_Down);
        QTest::keyClick(list(name), Qt::Key_Down);
        QTest::keyClick(list(name), Qt::Key_Delete);
    };
    hosts.write("a\nb\nc\nd\n");
    openActive();
    deleteTheSecondRow("ListBoxhosts");
    EXPECT_EQ(hosts.read(), "a\nc\nd\n");
    EXPECT_EQ(selectedRows("ListBoxhosts"), QStringList{QStringLiteral("c")});
    QTest::keyClick(list("ListBoxhosts"), Qt::Key_Down);
    QTest::keyClick(list("ListBoxhosts"), Qt::Key_Delete);
    EXPECT_EQ(hosts.read(), "a\nc\n");
    EXPECT_EQ(selectedRows("ListBoxhosts"), QStringList{QStringLiteral("c")}) << "the new last";
    QTest::keyClick(list("ListBoxhosts"), Qt::Key_Delete);
    EXPECT_EQ(hosts.read(), "a\n");
    EXPECT_EQ(selectedRows("ListBoxhosts"), QStringList{QStringLiteral("a")});

    hosts.write("ad1\nkeep\nad2\nad3\n");
    openActive();
    type("EditSearch", QStringLiteral("ad"));
    press("EditSearch", Qt::Key_Return);
    deleteTheSecondRow("ListBoxSearch");
    EXPECT_EQ(hosts.read(), "ad1\nkeep\nad3\n");
    EXPECT_EQ(selectedRows("ListBoxSearch"), QStringList{QStringLiteral("ad3")});
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Delete);
    EXPECT_EQ(hosts.read(), "ad1\nkeep\n") << "the picked result is the one deleted next";
    EXPECT_EQ(selectedRows("ListBoxSearch"), QStringList{QStringLiteral("ad1")});
    EXPECT_TRUE(boxes.take().empty());

    // The button's click leaves nothing picked in either list.
    clickRow("ListBoxhosts", 0);
    click("ButtonSeQingWangZhiShanChu");
    EXPECT_EQ(hosts.read(), "keep\n");
    EXPECT_TRUE(selectedRows("ListBoxhosts").isEmpty());

    // A long list is laid out again a batch at a time: once it is, the picked line is in view.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "0.0.0.0 n" + std::to_string(i) + ".example\n";
    hosts.write(text);
    openActive();
    QAbstractItemView* const view = list("ListBoxhosts");
    control<QWidget>("ListBoxhosts")->setFocus(Qt::TabFocusReason);
    view->selectionModel()->setCurrentIndex(view->model()->index(15000, 0),
                                            QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(view, Qt::Key_Delete);
    const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
    for (int pass = 0; pass < 1000 && view->visualRect(last).isEmpty(); ++pass)
        QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(selectedRows("ListBoxhosts"), QStringList{QStringLiteral("0.0.0.0 n15001.example")});
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
}

TEST_F(Keyboard, TabFollowsTheDesignedOrderThenReachesTheUpdateCheck) {
    hosts.write("a\n");
    openActive();
    edit("hostsData")->setFocus(Qt::TabFocusReason);
    const QStringList expected = {QStringLiteral("hostsData"),
                                  QStringLiteral("ButtonSeQingWangZhiTianJia"),
                                  QStringLiteral("ButtonSeQingWangZhiShanChu"),
                                  QStringLiteral("EditSearch"),
                                  QStringLiteral("ButtonSearch"),
                                  QStringLiteral("ListBoxSearch"),
                                  QStringLiteral("Button1"),
                                  QStringLiteral("ListBoxhosts"),
                                  QStringLiteral("Label20")};
    QStringList seen;
    for (int i = 0; i < expected.size(); ++i) {
        seen << focused();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(seen, expected);
    // Then the page tabs, and round again.
    EXPECT_TRUE(qobject_cast<QTabBar*>(QApplication::focusWidget())) << focused().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("hostsData"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), QStringLiteral("ListBoxhosts"));
}

TEST_F(Keyboard, EnterOrSpaceOnTheUpdateCheckOpensThePage) {
    openActive();
    press("Label20", Qt::Key_Return);
    press("Label20", Qt::Key_Space);
    press("Label20", Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(opened.size(), 3);
    for (const QString& address : opened)
        EXPECT_TRUE(address.endsWith(QStringLiteral("/XiaZai/?cls=12&ver=2.01.20160102")));
    // Still a label for the mouse: the help cursor, and a click opens it too.
    EXPECT_EQ(control<QLabel>("Label20")->cursor().shape(), Qt::WhatsThisCursor);
    QTest::mouseClick(control<QWidget>("Label20"), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 4);
    // Only the left button, as on any link: a right or middle click opens nothing.
    QTest::mouseClick(control<QWidget>("Label20"), Qt::RightButton);
    QTest::mouseClick(control<QWidget>("Label20"), Qt::MiddleButton);
    EXPECT_EQ(opened.size(), 4);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Keyboard, TheFirstDownInAListSelectsTheFirstRow) {
    hosts.write("x1\nx2\nx3\n");
    openActive();
    type("EditSearch", QStringLiteral("x"));
    press("EditSearch", Qt::Key_Return);
    for (const char* name : {"ListBoxSearch", "ListBoxhosts"}) {
        // Reached by Tab, as a keyboard user reaches it.
        QWidget* before = QApplication::focusWidget();
        // On the first pass the focus comes from EditSearch, on the second from ListBoxSearch,
        // where the first pass left it.
        control<QWidget>(name)->setFocus(Qt::TabFocusReason);
        // Focus alone must not make a row current; otherwise the first Down would move on to row 1
        // and skip x1.
        EXPECT_FALSE(list(name)->currentIndex().isValid()) << name;
        QTest::keyClick(list(name), Qt::Key_Down);
        EXPECT_EQ(selectedRows(name), QStringList{QStringLiteral("x1")}) << name;
        QTest::keyClick(list(name), Qt::Key_Down);
        EXPECT_EQ(selectedRows(name), QStringList{QStringLiteral("x2")}) << name;
        // Leaving and coming back keeps the row the user moved to.
        before->setFocus(Qt::TabFocusReason);
        control<QWidget>(name)->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(list(name)->currentIndex().row(), 1) << name;
    }
    // The number counts from zero: x2 is the second result, so 1.
    EXPECT_EQ(edit("EditNum")->text(), QStringLiteral("1")) << "the result moved to is remembered";
}

// The first key in a list reached by Tab goes where it says: End to the last line (so a Delete
// then deletes that line, not the first), Page Down a page on, Home and Down to the first; with
// Ctrl the row moved to is not selected, as in any list.
TEST_F(Keyboard, TheFirstKeyInAListGoesWhereItSays) {
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += "x" + std::to_string(i) + "\n";
    hosts.write(text);
    openActive();
    type("EditSearch", QStringLiteral("x"));
    press("EditSearch", Qt::Key_Return);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* row; // empty: somewhere past the first row
    } cases[] = {
        {Qt::Key_End, {}, "x60"},   {Qt::Key_End, Qt::ControlModifier, "x60"},
        {Qt::Key_PageDown, {}, ""}, {Qt::Key_Home, {}, "x1"},
        {Qt::Key_Down, {}, "x1"},
    };
    for (const char* name : {"ListBoxSearch", "ListBoxhosts"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ", key " + std::to_string(c.key) +
                         (c.mods ? " with Ctrl" : ""));
            list(name)->selectionModel()->clear();
            control<QWidget>("EditSearch")->setFocus(Qt::TabFocusReason);
            control<QWidget>(name)->setFocus(Qt::TabFocusReason);
            ASSERT_FALSE(list(name)->currentIndex().isValid());
            QTest::keyClick(list(name), c.key, c.mods);
            const QString current = list(name)->currentIndex().data().toString();
            if (*c.row)
                EXPECT_EQ(current, QString::fromLatin1(c.row));
            else
                EXPECT_NE(current, QStringLiteral("x1"));
            EXPECT_EQ(selectedRows(name), c.mods ? QStringList() : QStringList{current});
        }
    }
    // Tab, End, Delete: the last line goes.
    list("ListBoxhosts")->selectionModel()->clear();
    control<QWidget>("EditSearch")->setFocus(Qt::TabFocusReason);
    control<QWidget>("ListBoxhosts")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list("ListBoxhosts"), Qt::Key_End);
    QTest::keyClick(list("ListBoxhosts"), Qt::Key_Delete);
    EXPECT_EQ(hosts.read().find("x60\n"), std::string::npos);
    EXPECT_NE(hosts.read().find("x1\n"), std::string::npos);
}

// The same in a list of one row: End or Page Down as the first key picks that row, so Tab, End,
// Delete deletes it, in the lines' list and in the results.
TEST_F(Keyboard, TabEndDeleteInAListOfOneRowDeletesThatRow) {
    const struct {
        const char* list;
        Qt::Key key;
        std::string file;
        std::string after;
    } cases[] = {
        {"ListBoxhosts", Qt::Key_End, "only.example\n", ""},
        {"ListBoxhosts", Qt::Key_PageDown, "only.example\n", ""},
        {"ListBoxSearch", Qt::Key_End, "keep\nad.example\n", "keep\n"},
        {"ListBoxSearch", Qt::Key_PageDown, "keep\nad.example\n", "keep\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + ", key " + std::to_string(c.key));
        hosts.write(c.file);
        openActive();
        type("EditSearch", QStringLiteral("ad"));
        press("EditSearch", Qt::Key_Return);
        control<QWidget>(c.list)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list(c.list), c.key);
        EXPECT_EQ(selectedRows(c.list).size(), 1);
        QTest::keyClick(list(c.list), Qt::Key_Delete);
        const auto shown = boxes.take();
        EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0].text.toStdString());
        EXPECT_EQ(hosts.read(), c.after);
    }
}

// An added line leaves a long list where it was (more rows than one batch of its layout): the
// last line, reached by End, stays in view, and so does the row with the focus when the user
// comes back to the list.
TEST_F(Keyboard, AnAddedLineLeavesALongListWhereItWas) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text.append("0.0.0.0 n").append(std::to_string(i)).append(".example\n");
    hosts.write(text);
    openActive();
    QAbstractItemView* view = list("ListBoxhosts");
    const auto laidOut = [&] {
        const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
        for (int pass = 0; pass < 1000 && view->visualRect(last).isEmpty(); ++pass)
            QApplication::processEvents();
        QApplication::processEvents();
    };
    laidOut();
    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_End);
    laidOut();
    const int scrolled = view->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    type("hostsData", QStringLiteral("0.0.0.0 added.example"));
    press("hostsData", Qt::Key_Return);
    ASSERT_TRUE(boxes.take().empty());
    laidOut();
    view->setFocus(Qt::BacktabFocusReason);
    laidOut();
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
}

// A long list moves a whole row at a time under the arrows and three under the wheel, its top
// row shown whole after a wheel step, in both lists.
TEST_F(Keyboard, TheArrowsAndTheWheelMoveTheListsByWholeRows) {
    std::string lines;
    for (int i = 0; i < 300; ++i) // appended piece by piece: GCC 12 warns of "x" + a string
        lines.append("x").append(std::to_string(i)).append("\n");
    hosts.write(lines);
    openActive();
    type("EditSearch", QStringLiteral("x"));
    press("EditSearch", Qt::Key_Return);
    for (const char* name : {"ListBoxhosts", "ListBoxSearch"}) {
        QAbstractItemView* view = list(name);
        QWidget* viewport = view->viewport();
        const int row = view->visualRect(view->model()->index(0, 0)).height();
        ASSERT_GT(row, 0) << name;
        const auto topRow = [&] { return view->indexAt(QPoint(1, 1)).row(); };
        const auto topRowWhole = [&] {
            return view->visualRect(view->indexAt(QPoint(1, 1))).top() == 0;
        };

        QWheelEvent down(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(),
                         QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &down);
        EXPECT_EQ(topRow(), QApplication::wheelScrollLines()) << name;
        EXPECT_TRUE(topRowWhole()) << name;

        view->setFocus(Qt::TabFocusReason);
        view->setCurrentIndex(view->indexAt(QPoint(1, viewport->height() - 1)));
        const auto firstRowAt = [&] { return view->visualRect(view->model()->index(0, 0)).top(); };
        const int before = firstRowAt();
        QTest::keyClick(view, Qt::Key_Down);
        EXPECT_EQ(before - firstRowAt(), row)
            << name << ": one row further down, the list moves one row";
    }
}

// The question a load may ask, answered from the keyboard alone: Enter (either key) or Space
// takes the button that has focus, 是 at first; Tab moves to 否; Escape is 否 wherever focus is.
TEST_F(Keyboard, TheQuestionBoxTakesEnterAsYesAndEscapeAsNo) {
    openActive();
    const struct {
        const char* name;
        // Sent in this order while the box is open. With two buttons, a second Tab comes back to
        // 是, so Tab, Tab, Enter answers yes.
        std::vector<QKeyCombination> keys;
        bool yes;
    } cases[] = {
        {"Enter", {Qt::Key_Return}, true},
        {"keypad Enter", {Qt::Key_Enter}, true},
        {"Space", {Qt::Key_Space}, true},
        {"Escape", {Qt::Key_Escape}, false},
        {"Tab, Enter", {Qt::Key_Tab, Qt::Key_Return}, false},
        {"Tab, Space", {Qt::Key_Tab, Qt::Key_Space}, false},
        {"Tab, Escape", {Qt::Key_Tab, Qt::Key_Escape}, false},
        {"Tab, Tab, Enter", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before askQuestion, which returns only once the box is closed.
        boxes.answerKeys = c.keys;
        EXPECT_EQ(ui::askQuestion(QStringLiteral("现在完成那次保存吗?")), c.yes);
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
        EXPECT_EQ(shown[0].icon, QMessageBox::Question);
        EXPECT_EQ(shown[0].text, QStringLiteral("现在完成那次保存吗?"));
        // Button 0 is 是 and button 1 is 否. value() gives an empty string for a missing button,
        // where indexing would go out of range.
        EXPECT_EQ(shown[0].answer, shown[0].buttons.value(c.yes ? 0 : 1))
            << "closed by its keys, not by the recorder";
    }
}

} // namespace
