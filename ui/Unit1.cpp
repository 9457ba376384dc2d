#include "Unit1.h"

#include "ui_Unit1.h"

#include "IndexListModel.h"
#include "LineListModel.h"
#include "ResultListModel.h"

#include "HostsDocument.h"
#include "HostsEditing.h"
#include "OutcomeTexts.h"
#include "SearchResults.h"

#include "Accessibility.h"
#include "AsciiHostNames.h"
#include "CaseMapping.h"
#include "EventHandlers.h"
#include "FaultedInMemory.h"
#include "HostsLocation.h"
#include "MessageBoxes.h"
#include "NewFileLineBreak.h"
#include "ShellOpen.h"
#include "StrToInt.h"
#include "SystemCodePage.h"
#include "WindowPlacement.h"

#include <QCoreApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

using namespace velmora;
using namespace velmora::core;

TForm1* Form1 = nullptr;
QString HostsPath;

namespace {

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// A save cut short earlier, seen to by this read or save or by the helper.
void tellAboutEarlierSave(const files::FileOutcome& outcome) {
    const QString text = ui::earlierSaveText(outcome, HostsPath);
    if (!text.isEmpty())
        ui::showMessage(text);
}

// The window keeps painting while the system asks for the password or the helper works.
void keepPainting() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), handlers_(new ui::EventHandlers(this)),
      document_(std::make_unique<document::HostsDocument>(
          platform::systemCodePage(), platform::newFilesUseCrLf(), platform::fileBytesMemory())),
      results_(std::make_unique<document::SearchResults>(platform::lowerCaseTable())),
      hostsModel_(new ui::LineListModel(document_->lines(), this)),
      resultIndicesModel_(new ui::IndexListModel(results_->found(), this)),
      resultsModel_(new ui::ResultListModel(document_->lines(), results_->found(), this)) {
    Form1 = this;
    // The file is read while the controls are made (7 to 12 ms): the load that FormCreate
    // starts takes what was read.
    document_->readAhead(nativePath(platform::systemHostsPath()));
    ui_->setupUi(this);

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(713, 504);
    setWindowIcon(QIcon(QStringLiteral(":/icons/velmora.png")));
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                                QStringLiteral("Noto Sans CJK SC")});
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    // A style sheet stops a window's font at every control it styles; its own rule reaches all.
    setStyleSheet(QStringLiteral("* { font-family: \"宋体\"; font-size: 12px; }"));
    ui::placeOnScreen(this);

    statusPanel_ = new QLabel(ui_->StatusBar1);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    ui_->StatusBar1->addWidget(statusPanel_, 1);

    ui_->ListBoxhosts->setModel(hostsModel_);
    ui_->ListBoxSearch->setModel(resultsModel_);
    ui_->ListBoxSearchNum->setModel(resultIndicesModel_);

    // Screen readers announce the window as a window, and the red label as the link it acts as.
    ui::setAccessibleRole(this, QAccessible::Window);
    ui::setAccessibleRole(ui_->Label20, QAccessible::Link);
    updateLinkDescription();
    connect(ui_->Edit_Ver, &QLineEdit::textChanged, this, &TForm1::updateLinkDescription);

    bindEvents();
    FormCreate();
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

const HostsLines& TForm1::hostsList() const {
    return document_->lines();
}

QString TForm1::statusText() const {
    return statusPanel_->text();
}

void TForm1::bindEvents() {
    handlers_->bindClick(ui_->ButtonJiaZai, [this] { ButtonJiaZaiClick(); });
    handlers_->bindClick(ui_->ButtonSeQingWangZhiBaoCun,
                         [this] { ButtonSeQingWangZhiBaoCunClick(); });
    handlers_->bindClick(ui_->ButtonSeQingWangZhiTianJia,
                         [this] { ButtonSeQingWangZhiTianJiaClick(); });
    handlers_->bindClick(ui_->ButtonSeQingWangZhiShanChu,
                         [this] { ButtonSeQingWangZhiShanChuClick(); });
    handlers_->bindClick(ui_->ButtonSearch, [this] { ButtonSearchClick(); });
    handlers_->bindClick(ui_->Button1, [this] { Button1Click(); });
    handlers_->bindWidgetClick(ui_->Label20, [this] { Label20Click(); });
    // The result list's click fires on every change of its selection, by mouse or keyboard.
    const auto resultClicked = [this] { ui::runUserHandler([this] { ListBoxSearchClick(); }); };
    connect(ui_->ListBoxSearch->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            resultClicked);
    connect(ui_->ListBoxSearch, &QAbstractItemView::clicked, this, resultClicked);

    // The keyboard runs the same handlers as the clicks.
    const std::initializer_list<int> enter = {Qt::Key_Return, Qt::Key_Enter};
    handlers_->bindKeys(ui_->hostsData, enter, ui_->ButtonSeQingWangZhiTianJia);
    handlers_->bindKeys(ui_->EditSearch, enter, ui_->ButtonSearch);
    handlers_->bindKeys(ui_->ListBoxhosts, {Qt::Key_Delete}, ui_->ButtonSeQingWangZhiShanChu);
    handlers_->bindKeys(ui_->ListBoxSearch, {Qt::Key_Delete}, ui_->Button1);
    handlers_->bindKeys(ui_->Label20, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}, ui_->Label20);
    handlers_->keepNoRowOnFocus(ui_->ListBoxhosts);
    handlers_->keepNoRowOnFocus(ui_->ListBoxSearch);
}

QString TForm1::updatePageAddress() const {
    return QString::fromUtf16(kUpdatePageBase) + QStringLiteral("/XiaZai/?cls=12&ver=") +
           ui_->Edit_Ver->text();
}

void TForm1::updateLinkDescription() {
    ui_->Label20->setAccessibleDescription(updatePageAddress());
}

// Screen readers learn the number of results here; the status bar keeps the line count.
void TForm1::updateResultsDescription() {
    ui_->ListBoxSearch->setAccessibleDescription(
        QStringLiteral("%1条结果").arg(ui_->ListBoxSearch->model()->rowCount()));
}

void TForm1::FormCreate() {
    HostsPath = platform::systemHostsPath();
    setWindowTitle(windowTitle() + ui_->Edit_Ver->text());
    handlers_->triggerClick(ui_->ButtonJiaZai);
}

void TForm1::setStatusText(const QString& text) {
    statusPanel_->setText(text);
}

void TForm1::showCount() {
    setStatusText(QString::number(document_->lines().size()) + QStringLiteral("条数据"));
}

void TForm1::changeLines(const std::function<void()>& change) {
    hostsModel_->resetAround(change);
}

void TForm1::changeResults(const std::function<void()>& change) {
    resultIndicesModel_->resetAround([&] { resultsModel_->resetAround(change); });
    if (results_->searched())
        updateResultsDescription();
}

// Load: failures are silent, and the list keeps what was read. Why it failed stays with the
// document, whose saves then refuse to write over what was not read. A save with the
// administrator's rights that was cut short is the one failure the user can mend from here, so
// the window asks.
void TForm1::ButtonJiaZaiClick() {
    document::LoadOutcome loaded =
        replaceLines([&] { return document_->load(nativePath(HostsPath)); });
    if (loaded.status == document::LoadStatus::Interrupted &&
        ui::askQuestion(ui::interruptedSaveQuestion(HostsPath)))
        loaded = finishInterruptedSave();
    tellAboutEarlierSave(loaded.file);
    if (loaded.status == document::LoadStatus::Read)
        setStatusText(QStringLiteral("Hosts文件大约有%1条数据").arg(document_->lines().size()));
}

document::LoadOutcome
TForm1::replaceLines(const std::function<document::LoadOutcome()>& readLines) {
    document::LoadOutcome loaded;
    changeResults([&] {
        changeLines([&] {
            try {
                loaded = readLines();
            } catch (...) {
                results_->linesReplaced(document_->lines()); // none are left to name
                throw;
            }
        });
        results_->linesReplaced(document_->lines());
    });
    return loaded;
}

// The helper's answer is told here; the file read again after it is told as any load is. Not
// finished, the file stays unread, as the load left it.
document::LoadOutcome TForm1::finishInterruptedSave() {
    document::FinishOutcome finished;
    // The lines stay empty until the file is read again, so what the views paint meanwhile is
    // what they showed.
    const document::LoadOutcome loaded = replaceLines([&] {
        finished = document_->finishInterruptedSave(keepPainting);
        return finished.reloaded.value_or(document_->lastLoad());
    });
    if (finished.finished.status == files::FileStatus::Done)
        tellAboutEarlierSave(finished.finished);
    else
        ui::showErrorBox(
            ui::withClosingPeriod(ui::finishFailureText(finished.finished, HostsPath)));
    return loaded;
}

void TForm1::ButtonSeQingWangZhiBaoCunClick() {
    document::SaveOutcome saved;
    try {
        saved = document_->save(keepPainting);
    } catch (const core::HostsFormatError& e) { // an added line the encoding cannot write
        fail(ui::formatErrorText(e.kind(), e.line()));
    }
    tellAboutEarlierSave(saved.file);
    if (saved.done())
        return;
    // Another program's lines must not be lost: show them, and let the user act again. Not
    // read again, the list is left empty, and the count says so.
    if (saved.changedByAnother()) {
        handlers_->triggerClick(ui_->ButtonJiaZai);
        if (document_->lastLoad().status != document::LoadStatus::Read)
            showCount();
    }
    fail(ui::saveFailureText(saved, document_->lastLoad(), HostsPath));
}

namespace {

// A long list is laid out a batch at a time after a change, and its scroll range set at the end:
// then runs once the last row has its place, unless the list is hidden. A pass of the event loop
// lays out one batch.
template <class Then>
void onceLaidOut(QAbstractItemView* view, Then then, int passesLeft = 100000) {
    QTimer::singleShot(0, view, [view, then, passesLeft] {
        if (!view->isVisible())
            return;
        const QAbstractItemModel& model = *view->model();
        if (view->visualRect(model.index(model.rowCount() - 1, 0)).isEmpty()) {
            if (passesLeft > 0)
                onceLaidOut(view, then, passesLeft - 1);
            return;
        }
        then();
    });
}

// The view goes to a row once it is laid out, unless the user has moved on.
void showOnceLaidOut(QAbstractItemView* view, int row) {
    onceLaidOut(view, [view, row] {
        if (const QModelIndex current = view->currentIndex(); current.row() == row)
            view->scrollTo(current);
    });
}

// A row added to a long list lays it out again from its first batch, its scroll range cut to
// that batch's meanwhile: where the list was scrolled to is given back.
void keepScrolledOnceLaidOut(QAbstractItemView* view, int value) {
    onceLaidOut(view, [view, value] { view->verticalScrollBar()->setValue(value); });
}

} // namespace

void TForm1::ButtonSeQingWangZhiTianJiaClick() {
    const QString entry = ui_->hostsData->text();
    if (entry.isEmpty()) {
        ui::showMessage(QStringLiteral("请填写要屏蔽的网址."));
        return;
    }
    if (ui::toView(entry) == kExampleEntry) {
        ui::showMessage(QStringLiteral("这个是举例,你也屏蔽呀."));
        return;
    }
    const std::u16string normalized =
        platform::withAsciiHostNames(normalizeEntry(ui::toView(entry)));
    ui_->hostsData->setText(ui::toQString(normalized));
    if (normalized.empty()) {
        ui::showMessage(QStringLiteral("请填写要屏蔽的网址."));
        return;
    }
    // Never added to be refused by every save after: a character the file's encoding lacks
    // (an emoji in a GBK file) is said now, the entry kept to be mended.
    if (!document_->lines().canWrite(normalized)) {
        ui::showMessage(QStringLiteral("要屏蔽的网址含有无法按文件编码保存的字符."));
        return;
    }
    if (findLineIgnoringCase(document_->lines(), normalized, platform::lowerCaseTable())) {
        ui::showMessage(QStringLiteral("该词汇已经存在."));
        ui_->hostsData->clear();
        return;
    }
    const int scrolled = ui_->ListBoxhosts->verticalScrollBar()->value();
    hostsModel_->appendAround([&] { document_->append(normalized); });
    keepScrolledOnceLaidOut(ui_->ListBoxhosts, scrolled);
    changeResults([&] { results_->lineAppended(document_->lines()); });
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
    ui_->hostsData->clear();
}

// The selected rows as runs: selecting every line of a million is one run, not a million rows.
std::vector<core::LineRun> TForm1::selectedHostsRuns() const {
    std::vector<core::LineRun> runs;
    for (const QItemSelectionRange& range : ui_->ListBoxhosts->selectionModel()->selection())
        runs.push_back(
            {static_cast<std::size_t>(range.top()), static_cast<std::size_t>(range.bottom()) + 1});
    std::sort(runs.begin(), runs.end(),
              [](const core::LineRun& a, const core::LineRun& b) { return a.first < b.first; });
    // Ranges of a selection may overlap or touch: joined, they are apart.
    std::size_t kept = 0;
    for (const core::LineRun& run : runs) {
        if (kept != 0 && run.first <= runs[kept - 1].end)
            runs[kept - 1].end = std::max(runs[kept - 1].end, run.end);
        else
            runs[kept++] = run;
    }
    runs.resize(kept);
    return runs;
}

void TForm1::removeLines(const std::vector<core::LineRun>& runs) {
    changeResults([&] {
        changeLines([&] { document_->removeRuns(runs); });
        results_->linesRemoved(document_->lines(), runs);
    });
}

// Deleted from the list itself (its Delete key), the user goes on from where the lines were:
// the line after them is the one picked, as a keyboard or screen reader user expects, rather
// than none, which would send the next arrow back to the list's first line. A click of a
// button picks none, so a second click deletes nothing more.
void TForm1::keepPlace(QAbstractItemView* view, int row) {
    const int rows = view->model()->rowCount();
    if (row < 0 || rows == 0)
        return;
    row = std::min(row, rows - 1);
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect);
    showOnceLaidOut(view, row);
}

void TForm1::ButtonSeQingWangZhiShanChuClick() {
    if (document_->lines().empty()) {
        ui::showMessage(QStringLiteral("没有记录可以删除."));
        return;
    }
    const std::vector<core::LineRun> runs = selectedHostsRuns();
    const bool fromTheList = ui_->ListBoxhosts->hasFocus();
    if (!runs.empty())
        removeLines(runs);
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
    if (fromTheList && !runs.empty())
        keepPlace(ui_->ListBoxhosts, static_cast<int>(runs.front().first));
}

void TForm1::ButtonSearchClick() {
    const QString keyword = ui_->EditSearch->text();
    if (keyword.isEmpty()) {
        ui::showMessage(QStringLiteral("搜索关键词不能为空"));
        return;
    }
    changeResults(
        [&] { results_->search(document_->lines(), std::u16string(ui::toView(keyword))); });
}

void TForm1::ListBoxSearchClick() {
    // Only a row the user selected counts; focus arriving by itself picks none, and a row taken
    // out of the selection again (Ctrl and a click) is no longer picked.
    const QModelIndex current = ui_->ListBoxSearch->currentIndex();
    if (!current.isValid())
        return;
    if (!ui_->ListBoxSearch->selectionModel()->isSelected(current)) {
        results_->forgetPick();
        return;
    }
    const std::size_t line =
        results_->pick(document_->lines(), static_cast<std::size_t>(current.row()));
    ui_->EditNum->clear();
    ui_->EditNum->setText(QString::number(line));
}

void TForm1::Button1Click() {
    if (resultsModel_->rowCount() == 0) {
        ui::showMessage(QStringLiteral("没有记录可以删除."));
        return;
    }
    const int index = ui::strToInt(ui_->EditNum->text());
    // Only the line the user clicked, as it was clicked.
    const document::SearchResults::Pick pick = results_->check(document_->lines(), index);
    if (pick == document::SearchResults::Pick::Stale) {
        ui::showMessage(QStringLiteral("请先在搜索结果中点击要删除的记录."));
        return;
    }
    const int resultRow =
        ui_->ListBoxSearch->hasFocus() ? ui_->ListBoxSearch->currentIndex().row() : -1;
    if (pick == document::SearchResults::Pick::Current)
        removeLines({{static_cast<std::size_t>(index), static_cast<std::size_t>(index) + 1}});
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
    handlers_->triggerClick(ui_->ButtonSearch);
    keepPlace(ui_->ListBoxSearch, resultRow);
}

void TForm1::Label20Click() {
    // Where no browser may be started for the user, the user opens the address.
    const QString address = updatePageAddress();
    if (!platform::shellOpen(address))
        ui::showMessage(QStringLiteral("请在浏览器中打开以下地址:\n%1").arg(address));
}
