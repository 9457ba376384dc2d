// The main window: the hosts editing page, the About page and their event handlers. The window
// owns the hosts document and the search results, and words every outcome for the user.
#pragma once

#include "HostsLines.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TForm1;
}
namespace velmora::document {
class HostsDocument;
class SearchResults;
struct LoadOutcome;
} // namespace velmora::document
namespace velmora::ui {
class EventHandlers;
class IndexListModel;
class LineListModel;
class ResultListModel;
} // namespace velmora::ui
class QAbstractItemView;
class QLabel;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    const velmora::core::HostsLines& hostsList() const;
    QString statusText() const;

    void FormCreate();
    void ButtonJiaZaiClick();
    void ButtonSeQingWangZhiBaoCunClick();
    void ButtonSeQingWangZhiTianJiaClick();
    void ButtonSeQingWangZhiShanChuClick();
    void ButtonSearchClick();
    void ListBoxSearchClick();
    void Button1Click();
    void Label20Click();

private:
    void bindEvents();
    void showCount();
    void setStatusText(const QString& text);
    std::vector<velmora::core::LineRun> selectedHostsRuns() const;
    // Every change of the lines or the results goes through here, so the views never show
    // them half-changed and the results never name a moved line.
    void changeLines(const std::function<void()>& change);
    void changeResults(const std::function<void()>& change);
    void removeLines(const std::vector<velmora::core::LineRun>& runs);
    void keepPlace(QAbstractItemView* view, int row);
    // Runs readLines, which reads the file anew, with the views and the results told.
    velmora::document::LoadOutcome
    replaceLines(const std::function<velmora::document::LoadOutcome()>& readLines);
    velmora::document::LoadOutcome finishInterruptedSave();
    QString updatePageAddress() const;
    void updateLinkDescription();
    void updateResultsDescription();

    std::unique_ptr<Ui::TForm1> ui_;
    velmora::ui::EventHandlers* handlers_;
    QLabel* statusPanel_;
    // Made when the window is created, once the hosts path is known.
    std::unique_ptr<velmora::document::HostsDocument> document_;
    std::unique_ptr<velmora::document::SearchResults> results_;
    velmora::ui::LineListModel* hostsModel_ = nullptr;
    velmora::ui::IndexListModel* resultIndicesModel_ = nullptr;
    velmora::ui::ResultListModel* resultsModel_ = nullptr;
};

extern TForm1* Form1;
// The hosts file's full path, set once when the window is created.
extern QString HostsPath;

// The address the update check opens, before its query.
inline constexpr char16_t kUpdatePageBase[] = u"http://download.velmora.example";
