#include "WindowFixture.h"

namespace {

class Search : public WindowFixture {
protected:
    void search(const QString& keyword) {
        type("EditSearch", keyword);
        click("ButtonSearch");
    }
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
    EXPECT_EQ(rows("ListBoxSearch"), QStringList{QStringLiteral("b.example")});
    EXPECT_EQ(rows("ListBoxSearchNum"), QStringList{QStringLiteral("1")});
}

TEST_F(Search, ClickingOrMovingToAResultRemembersItsLine) {
    hosts.write("x1\ny\nx2\nx3\n");
    open();
    search(QStringLiteral("x"));
    EXPECT_TRUE(remembered().isEmpty());
    clickRow("ListBoxSearch", 1);
    EXPECT_EQ(remembered(), QStringLiteral("2"));
    QTest::keyClick(list("ListBoxSearch"), Qt::Key_Down);
    EXPECT_EQ(remembered(), QStringLiteral("3"));
    clickRow("ListBoxSearch", 0, Qt::ControlModifier);
    EXPECT_EQ(remembered(), QStringLiteral("0"));
}

TEST_F(Search, DeleteByResultRemovesTheClickedLineAndSearchesAgain) {
    hosts.write("ad1.example\nkeep\nad2.example\nad3.example\n");
    TForm1& form = open();
    search(QStringLiteral("AD"));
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

TEST_F(Search, AnEmptiedKeywordStillDeletesThenKeepsTheOldResults) {
    hosts.write("ad1\nad2\n");
    TForm1& form = open();
    search(QStringLiteral("ad"));
    clickRow("ListBoxSearch", 0);
    type("EditSearch", QString());
    click("Button1");

    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("搜索关键词不能为空"));
    EXPECT_EQ(hosts.read(), "ad2\n");
    EXPECT_EQ(form.statusText(), QStringLiteral("1条数据"));
    EXPECT_EQ(rows("ListBoxSearch"), (QStringList{QStringLiteral("ad1"), QStringLiteral("ad2")}));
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

} // namespace
