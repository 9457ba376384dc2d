// The main window: the hosts editing page, the About page and their event handlers. The window
// owns all of the program's state.
#pragma once

#include "HostsFile.h"
#include "HostsText.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace Ui {
class TForm1;
}
namespace platform {
class ElevatedSaver;
class EventHandlers;
} // namespace platform
class IndexListModel;
class LineListModel;
class ResultListModel;
class QLabel;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    const HostsLines& hostsList() const;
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
    std::vector<std::size_t> selectedHostsRows() const;
    // Every change of the hosts lines goes through here, so results never name a moved line.
    void linesChanged();
    void lineAppended();
    void linesRemoved(const std::vector<std::size_t>& removed);
    void showResults(std::vector<std::size_t> found);
    void searchAgain();
    platform::FileOutcome saveElevated(const HostsLines& lines, TextEncoding encoding,
                                       LineBreak lineBreak);
    QString updatePageAddress() const;
    void updateLinkDescription();
    void updateResultsDescription();

    std::unique_ptr<Ui::TForm1> ui_;
    platform::EventHandlers* handlers_;
    QLabel* statusPanel_;
    LineListModel* hostsModel_;
    IndexListModel* resultIndicesModel_;
    ResultListModel* resultsModel_;
    std::unique_ptr<platform::ElevatedSaver> elevated_;

    std::optional<TextEncoding> encoding_;
    // The file as last read or written, so a change by another program is never overwritten.
    platform::FileState fileState_;
    // Why the file could not be read whole; set until a load succeeds, and then no save may
    // write over what was not read.
    std::optional<QString> unreadReason_ = QString();
    // The keyword of the results on show, searched again whenever the lines change.
    std::optional<std::u16string> searchedKeyword_;
    std::optional<LineBreak> lineBreak_; // as found at load; none for a new file or one line
    // Bumped whenever the hosts lines or the search results change, so a remembered result can
    // tell that it no longer names the line the user clicked.
    unsigned long hostsGeneration_ = 0;
    unsigned long searchGeneration_ = 0;
    std::optional<std::pair<unsigned long, unsigned long>> rememberedAt_;
    std::u16string rememberedLine_;
};

extern TForm1* Form1;
// The hosts file's full path, set once when the window is created.
extern QString HostsPath;

// The address the update check opens, before its query.
inline constexpr char16_t kUpdatePageBase[] = u"http://download.velmora.example";
