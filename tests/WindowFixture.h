// Opens the real main window on a temporary hosts file and finds its controls by name.
#pragma once

#include "BoxRecorder.h"
#include "TempHosts.h"

#include "Application.h"
#include "HostsLocation.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// GoogleTest shows a QString that differs as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override { velmora::ui::setApplicationTitle(QStringLiteral("Velmora")); }
    void TearDown() override { velmora::platform::setSystemHostsPath({}); }

    TForm1& open() {
        velmora::platform::setSystemHostsPath(hosts.path());
        window = std::make_unique<TForm1>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    template <class T> T* control(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return control<QPushButton>(name); }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    QAbstractItemView* list(const char* name) const { return control<QAbstractItemView>(name); }

    void click(const char* buttonName) const {
        QTest::mouseClick(button(buttonName), Qt::LeftButton);
    }
    void type(const char* editName, const QString& text) const {
        QLineEdit* e = edit(editName);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        // One key event per character, Chinese included, as an input method delivers them.
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    QStringList rows(const char* listName) const {
        QStringList out;
        const auto* model = list(listName)->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, 0).data().toString();
        return out;
    }
    // Clicks a row as a user would, with shift or control held when asked.
    void clickRow(const char* listName, int row, Qt::KeyboardModifiers mods = {}) const {
        QAbstractItemView* view = list(listName);
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->visualRect(index).center());
    }

    TempHosts hosts;
    BoxRecorder boxes;
    std::unique_ptr<TForm1> window;
};
