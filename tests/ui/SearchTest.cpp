#include "SystemSupport.h"
#include "WindowFixture.h"

#include "CaseMapping.h"
#include "HostsSearch.h"
#include "LineListModel.h"

#include <QRegularExpression>

#include <functional>
#include <random>

using namespace velmora;
using namespace velmora::core;

namespace {

class Search : public WindowFixture {
protected:
    void search(const QString& keyword) {
        type("EditSearch", keyword);
        click("ButtonSearch");
    }
    // The index of the result last clicked, as text; empty until the first click.
    QString remembered() const { return edit("EditNum")->text(); }
};

TEST_F(Search, ListsMatchingLinesWithTheirCaseAndIndices) {
    hosts.write("127.0.0.1 AD.example\n# comment\n0.0.0.0 abc.test\n0.0.0.0 axc.test\n"
                "0.0.0.0 end.example\n");
    TForm1& form = open();
    struct Case {
        QString keyword;
        QStringList results;
        QStringList indices;
    };
    // Case is ignored, a keyword may match anywhere in the line, and "?" stands for one character,
    // so "a?c" finds both abc and axc. The comment line is counted too, which is why abc.test has
    // index 2.
    const Case cases[] = {
        {QStringLiteral("ad"), {QStringLiteral("127.0.0.1 AD.example")}, {QStringLiteral("0")}},
        {QStringLiteral("a?c"),
         {QStringLiteral("0.0.0.0 abc.test"), QStringLiteral("0.0.0.0 axc.test")},
         {QStringLiteral("2"), QStringLiteral("3")}},
        {QStringLiteral("EXAMPLE"),
         {QStringLiteral("127.0.0.1 AD.example"), QStringLiteral("0.0.0.0 end.example")},
         {QStringLiteral("0"), QStringLiteral("4")}},
        {QStringLiteral("nowhere"), {}, {}},
    };
    for (const auto& c : cases) {
        search(c.keyword);
        EXPECT_EQ(rows("ListBoxSearch"), c.results) << c.keyword.toStdString();
        EXPECT_EQ(rows("ListBoxSearchNum"), c.indices);
    }
    EXPECT_TRUE(boxes.boxes.empty()) << "no message, even when nothing matches";
    // Still the text from loading: a search does not touch the status.
    EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有5条数据"));
}

TEST_F(Search, AnEmptyKeywordKeepsTheResults) {
    hosts.write("a.example\nb.example\n");
    open();
    search(QStringLiteral("b"));
    search(QString());
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("搜索关键词不能为空"));
    // The refused search must not clear what the search for "b" found.
    EXPECT_EQ(rows("ListBoxSearch"), QStringList{QStringLiteral("b.example")});
    EXPECT_EQ(rows("ListBoxSearchNum"), QStringList{QStringLiteral("1")});
}

TEST_F(Search, ClickingOrMovingToAResultRemembersItsLine) {
    hosts.write("x1\ny\nx2\nx3\n");
    open();
    search(QStringLiteral("x"));
    EXPECT_TRUE(remembered().isEmpty());
    // Row 1 of the results is x2, but what is remembered is its index in the file, 2, as y lies
    // between the matches.
    clickRow("ListBoxSearch", 1);
    EXPECT_EQ(remembered(), QStringLiteral("2"));
    // Moving with the keyboard counts as a click: the next row is x3, at index 3.
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Down);
    EXPECT_EQ(remembered(), QStringLiteral("3"));
    clickRow("ListBoxSearch", 0, Qt::ControlModifier);
    EXPECT_EQ(remembered(), QStringLiteral("0"));
}

TEST_F(Search, DeleteByResultRemovesTheClickedLineAndSearchesAgain) {
    hosts.write("ad1.example\nkeep\nad2.example\nad3.example\n");
    TForm1& form = open();
    search(QStringLiteral("AD"));
    // Row 1 is ad2.example, at index 2 of the file. Once it is gone, ad3.example moves up from
    // index 3 to 2, and the repeated search must list it there.
    clickRow("ListBoxSearch", 1);
    click("Button1");

    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), "ad1.example\nkeep\nad3.example\n");
    EXPECT_EQ(form.statusText(), QStringLiteral("3条数据"));
    EXPECT_EQ(rows("ListBoxSearch"),
              (QStringList{QStringLiteral("ad1.example"), QStringLiteral("ad3.example")}));
    EXPECT_EQ(rows("ListBoxSearchNum"), (QStringList{QStringLiteral("0"), QStringLiteral("2")}));
    EXPECT_EQ(remembered(), QStringLiteral("2")) << "kept, as the user last saw it";
}

TEST_F(Search, AnEmptiedKeywordStillDeletesAndTheResultsShowTheLinesAsTheyAre) {
    hosts.write("ad1\nad2\n");
    TForm1& form = open();
    search(QStringLiteral("ad"));
    clickRow("ListBoxSearch", 0);
    // The delete goes by the click and not by the keyword. Only the search that follows it objects
    // to the empty keyword, so the box appears although ad1 has been removed.
    type("EditSearch", QString());
    click("Button1");

    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("搜索关键词不能为空"));
    EXPECT_EQ(hosts.read(), "ad2\n");
    EXPECT_EQ(form.statusText(), QStringLiteral("1条数据"));
    EXPECT_EQ(rows("ListBoxSearch"), QStringList{QStringLiteral("ad2")})
        << "never a row for a line that is gone";
    // ad2 was at index 1 and moves to 0 with the line before it gone.
    EXPECT_EQ(rows("ListBoxSearchNum"), QStringList{QStringLiteral("0")});
}

TEST_F(Search, DeleteRefusals) {
    hosts.write("ad1\nad2\nad3\n");
    TForm1& form = open();
    const std::string file = hosts.read();
    const auto expectOnly = [&](const QString& text, QMessageBox::Icon icon) {
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, text);
        EXPECT_EQ(shown[0].icon, icon);
        EXPECT_EQ(hosts.read(), file);
        EXPECT_EQ(form.hostsList().size(), 3u);
    };

    // No results at all.
    click("Button1");
    expectOnly(QStringLiteral("没有记录可以删除."), QMessageBox::NoIcon);

    // Results, but none clicked since start.
    search(QStringLiteral("ad"));
    click("Button1");
    expectOnly(QStringLiteral("'' is not a valid integer value."), QMessageBox::Critical);

    // A click, then the list changes under it: the index may name another line now.
    clickRow("ListBoxSearch", 2);
    type("hostsData", QStringLiteral("zz"));
    click("ButtonSeQingWangZhiTianJia");
    boxes.take();
    const std::string afterAdd = hosts.read();
    click("Button1");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("请先在搜索结果中点击要删除的记录."));
    EXPECT_EQ(hosts.read(), afterAdd);

    // A click, then the same result taken out of the selection again (Ctrl and a click), with the
    // Delete key or the button: nothing is picked.
    search(QStringLiteral("ad"));
    clickRow("ListBoxSearch", 0);
    clickRow("ListBoxSearch", 0, Qt::ControlModifier);
    ASSERT_TRUE(list("ListBoxSearch")->selectionModel()->selectedIndexes().isEmpty());
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Delete);
    click("Button1");
    const auto refused = boxes.take();
    ASSERT_EQ(refused.size(), 2u);
    for (const auto& box : refused)
        EXPECT_EQ(box.text, QStringLiteral("请先在搜索结果中点击要删除的记录."));
    EXPECT_EQ(hosts.read(), afterAdd);

    // A new search also makes the click stale, and so does a delete by result.
    search(QStringLiteral("ad"));
    click("Button1");
    EXPECT_EQ(boxes.take().size(), 1u);
    clickRow("ListBoxSearch", 0);
    click("Button1");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), "ad2\nad3\nzz\n");
    click("Button1");
    EXPECT_EQ(boxes.take().size(), 1u);
    EXPECT_EQ(hosts.read(), "ad2\nad3\nzz\n");
}

// The lines of the file, whatever its line breaks.
QStringList fileLines(const std::string& bytes) {
    // The break at the end of the file leaves one empty piece, which is dropped; an empty line
    // before it stays, so "a\n\n" gives "a" and "". No bytes at all give no lines.
    QStringList lines = QString::fromUtf8(bytes).split(QRegularExpression(QStringLiteral("\r?\n")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Whatever happened to the lines since the search, the lower delete removes the line clicked.
TEST_F(Search, DeleteByResultRemovesTheLineClickedWhateverHappenedBefore) {
    const std::string start =
        "127.0.0.1 localhost\n0.0.0.0 a.example\n0.0.0.0 keep-me.example\n0.0.0.0 target.example\n";
    // Despite its text, this is the line that each case clicks and deletes. It lies between two
    // other matches, so an index off by one would remove a neighbour and be noticed.
    const QString keep = QStringLiteral("0.0.0.0 keep-me.example");
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The changes move the line in different ways: from index 2 it goes to 1 after the delete,
    // stays at 2 after the add and the failed save, and goes to 3 after the reload.
    const Case cases[] = {
        {"a delete of selected lines",
         [&] {
             clickRow("ListBoxhosts", 1);
             click("ButtonSeQingWangZhiShanChu");
         }},
        {"an add",
         [&] {
             type("hostsData", QStringLiteral("0.0.0.0 z.example"));
             click("ButtonSeQingWangZhiTianJia");
         }},
        {"a save that failed",
         [&] {
             clickRow("ListBoxhosts", 0);
             // Lasts until the end of this lambda, so the delete by result that follows can save
             // again.
             const SaveFailure failure(hosts.path());
             click("ButtonSeQingWangZhiShanChu");
         }},
        {"a reload after another program's change",
         [&] {
             hosts.write("0.0.0.0 other.example\n" + start);
             type("hostsData", QStringLiteral("0.0.0.0 z.example"));
             click("ButtonSeQingWangZhiTianJia");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts.write(start);
        open();
        search(QStringLiteral("example"));
        c.change();
        // The failed save and the reload each bring up a box; they are dropped here so that the
        // check after the delete sees only its own.
        boxes.take();
        // Taken after the change, so the expected lines follow from whatever the window now shows.
        const QStringList shown = rows("ListBoxhosts");
        // Found by its text, as its row among the results depends on the change; -1 means it is
        // missing.
        const int row = static_cast<int>(rows("ListBoxSearch").indexOf(keep));
        ASSERT_GE(row, 0);
        clickRow("ListBoxSearch", row);
        click("Button1");
        EXPECT_TRUE(boxes.take().empty());
        QStringList expected = shown;
        expected.removeOne(keep);
        EXPECT_EQ(fileLines(hosts.read()), expected);
        EXPECT_EQ(rows("ListBoxhosts"), expected);
    }
}

// Random editing through the window, checked after every step against a plain list of the
// lines the user should have.
TEST_F(Search, RandomEditingNeverRemovesALineTheUserDidNotPick) {
    QStringList model;
    std::string start;
    for (int i = 0; i < 12; ++i) {
        model << QStringLiteral("0.0.0.0 h%1.example").arg(i);
        start += model.last().toStdString() + "\n";
    }
    hosts.write(start);
    open();
    // A fixed seed repeats the same steps on each run with the same standard library, so a step
    // number in a failure can be reached again.
    std::mt19937 rng(20261215);
    // Gives 0 to n - 1, so n must be at least 1; the branches below check for empty lists before
    // they pick from them.
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // At the start "h1" finds three lines, h1, h10 and h11; "n?" finds only lines added later.
    const QString keywords[] = {QStringLiteral("example"), QStringLiteral("h1"),
                                QStringLiteral("n?"), QStringLiteral("*1*.ex"),
                                QStringLiteral("2")};
    QString clicked; // the result row the user last clicked, as its text
    QString keyword; // of the results on show
    // What a new search for the keyword would list now.
    const auto searchedAgain = [&] {
        // Searches the model from scratch, so the comparison shows whether the rows on show are up
        // to date.
        HostsLines lines;
        for (const QString& line : model)
            lines.append(ui::toView(line));
        QStringList found;
        for (std::size_t i :
             searchLines(lines, ui::toView(keyword), platform::lowerCaseTable()).toVector())
            found << model[static_cast<int>(i)];
        return found;
    };
    // Numbers the added lines so that no two lines are ever equal; a text then names exactly one
    // line, which removeOne below depends on.
    int added = 0;
    for (int step = 0; step < 250; ++step) {
        const int action = pick(5);
        if (action == 0) {
            const QString line = QStringLiteral("0.0.0.0 n%1.example").arg(added++);
            type("hostsData", line);
            click("ButtonSeQingWangZhiTianJia");
            model << line;
        } else if (action == 1 && !model.isEmpty()) {
            QList<int> chosen;
            // One to three picks, which may repeat.
            for (int k = 0, n = 1 + pick(3); k < n; ++k)
                chosen << pick(static_cast<int>(model.size()));
            list("ListBoxhosts")->clearSelection();
            for (int row : chosen)
                clickRow("ListBoxhosts", row, Qt::ControlModifier);
            // Read from the view and not from the picks: a second click with Control on the same
            // row takes it out of the selection again. It must happen before the delete, which
            // changes the rows.
            QStringList kept;
            const auto* selection = list("ListBoxhosts")->selectionModel();
            for (int row = 0; row < model.size(); ++row)
                if (!selection->isRowSelected(row, {}))
                    kept << model[row];
            click("ButtonSeQingWangZhiShanChu");
            model = kept;
        } else if (action == 2) {
            keyword = keywords[pick(5)];
            search(keyword);
        } else if (action == 3 && !rows("ListBoxSearch").isEmpty()) {
            const QStringList results = rows("ListBoxSearch");
            const int row = pick(static_cast<int>(results.size()));
            clickRow("ListBoxSearch", row);
            clicked = results[row];
        } else if (action == 4) {
            click("Button1");
            const auto shown = boxes.take();
            if (shown.empty()) {
                // No box means that a line was deleted, and it must be the one last clicked. With
                // nothing clicked, or with that line already gone, the text is not in the model
                // and the test fails. After a box the model stays as it is.
                ASSERT_TRUE(model.removeOne(clicked)) << "step " << step;
            }
        }
        boxes.take();
        ASSERT_EQ(rows("ListBoxhosts"), model) << "step " << step;
        // Searching and clicking a result do not save, so the file is not read again for them.
        if (action != 2 && action != 3) {
            ASSERT_EQ(fileLines(hosts.read()), model) << "step " << step;
        }
        // Before the first search there is no keyword to compare with. After it, the results must
        // follow each change of the lines without a new search by the user.
        if (!keyword.isEmpty()) {
            ASSERT_EQ(rows("ListBoxSearch"), searchedAgain()) << "step " << step;
        }
    }
}

} // namespace
