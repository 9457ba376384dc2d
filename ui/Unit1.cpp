#include "Unit1.h"

#include "ui_Unit1.h"

#include "IndexListModel.h"
#include "LineListModel.h"
#include "ResultListModel.h"

#include "ChunksAhead.h"
#include "HostsEditing.h"
#include "HostsSearch.h"
#include "Utf8.h"

#include "Accessibility.h"
#include "CaseMapping.h"
#include "ElevatedSaver.h"
#include "EventHandlers.h"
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

#include <algorithm>
#include <stdexcept>

TForm1* Form1 = nullptr;
QString HostsPath;

namespace {

AnsiCodePage ansiCodePage() {
    return platform::systemCodePage();
}

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fromNative(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString kindText(platform::FileKind kind) {
    switch (kind) {
    case platform::FileKind::Directory:
        return QStringLiteral("文件夹");
    case platform::FileKind::CharacterDevice:
        return QStringLiteral("字符设备");
    case platform::FileKind::BlockDevice:
        return QStringLiteral("块设备");
    case platform::FileKind::Fifo:
        return QStringLiteral("管道 (FIFO)");
    case platform::FileKind::Socket:
        return QStringLiteral("套接字");
    case platform::FileKind::Regular:
    case platform::FileKind::Other:
        break;
    }
    return QStringLiteral("特殊文件");
}

QString unsafePathText(const platform::FileOutcome& outcome) {
    return QStringLiteral("符号链接 \"%1\" 经过的文件夹 \"%2\" 可被其他用户修改")
        .arg(fromNative(outcome.link), fromNative(outcome.folder));
}

// The file comes out a piece at a time, each encoded on a thread of its own while the one
// before is written, so no second copy of a large file is ever held.
struct EncodedChunks {
    HostsEncoder encoder;
    ChunksAhead ahead{
        ChunksAhead::pulling([this](std::string& chunk) { return encoder.next(chunk); })};
    platform::ChunkSource source() {
        return [this](std::string& chunk) { return ahead.next(chunk); };
    }
};

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// A save cut short earlier (a crash, a power cut) was undone before this read or save.
void tellRestored(const platform::FileOutcome& outcome) {
    if (outcome.restored)
        platform::showMessage(
            QStringLiteral("上次保存Hosts文件 \"%1\" 时被中断, 已恢复为保存前的内容.")
                .arg(HostsPath));
}

// A save the window's own rights cannot do goes to the administrator's helper.
bool needsRights(const platform::FileOutcome& outcome) {
    return outcome.status == platform::FileStatus::Failed && outcome.denied &&
           outcome.attribute.empty();
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()),
      handlers_(new platform::EventHandlers(this)), hostsModel_(new LineListModel(this)),
      resultIndicesModel_(new IndexListModel(this)),
      resultsModel_(new ResultListModel(hostsModel_->lines(), *resultIndicesModel_, this)) {
    Form1 = this;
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
    platform::placeOnScreen(this);

    statusPanel_ = new QLabel(ui_->StatusBar1);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    ui_->StatusBar1->addWidget(statusPanel_, 1);

    ui_->ListBoxhosts->setModel(hostsModel_);
    ui_->ListBoxSearch->setModel(resultsModel_);
    ui_->ListBoxSearchNum->setModel(resultIndicesModel_);

    // Screen readers announce the window as a window, and the red label as the link it acts as.
    platform::setAccessibleRole(this, QAccessible::Window);
    platform::setAccessibleRole(ui_->Label20, QAccessible::Link);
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
    return hostsModel_->lines();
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
    const auto resultClicked = [this] {
        platform::runUserHandler([this] { ListBoxSearchClick(); });
    };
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
    setStatusText(QString::number(hostsModel_->lines().size()) + QStringLiteral("条数据"));
}

// Load: failures are silent, and the list keeps what was read. Why it failed is kept, for the
// save that must then refuse to write over what was not read.
void TForm1::ButtonJiaZaiClick() {
    hostsModel_->clear();
    linesChanged();
    unreadReason_ = QStringLiteral("尚未读取");
    const AnsiCodePage ansi = ansiCodePage();
    std::optional<HostsDecoder> decoder;
    platform::FileOutcome read;
    DecodedHosts decoded;
    try {
        // Read and checked on a thread of its own while the pieces before are decoded. What the
        // reader sets is looked at only once a piece or the end has come through the queue.
        const std::string path = nativePath(HostsPath);
        std::optional<std::size_t> size;
        ChunksAhead pieces([&](const ChunksAhead::Sink& sink) {
            read = platform::readHostsFile(
                path, [&](std::size_t bytes) { size = bytes; },
                [&](std::string_view chunk) { sink(std::string(chunk)); });
        });
        for (std::string piece; pieces.next(piece);) {
            if (!decoder && size)
                decoder.emplace(ansi, *size); // room for the whole text at once
            else if (!decoder)
                decoder.emplace(ansi);
            decoder->feed(piece);
        }
        if (read.status == platform::FileStatus::Done) {
            if (!decoder)
                decoder.emplace(ansi);
            decoded = decoder->finish();
        }
    } catch (const HostsFormatError& e) {
        unreadReason_ = QString::fromUtf8(e.what());
        return;
    }
    tellRestored(read);
    switch (read.status) {
    case platform::FileStatus::Done:
        break;
    case platform::FileStatus::Missing:
        // Nothing there to lose, so the first save may create it.
        fileState_ = {};
        unreadReason_.reset();
        return;
    case platform::FileStatus::NotRegular:
        unreadReason_ = QStringLiteral("它不是普通文件, 而是%1").arg(kindText(read.kind));
        return;
    case platform::FileStatus::UnsafePath:
        unreadReason_ = unsafePathText(read);
        return;
    default:
        unreadReason_ = QString::fromStdString(platform::errorText(read.error));
        return;
    }
    encoding_ = decoded.encoding;
    lineBreak_ = decoded.lineBreak;
    fileState_ = read.state;
    unreadReason_.reset();
    hostsModel_->assign(std::move(decoded.lines));
    linesChanged();
    setStatusText(QStringLiteral("Hosts文件大约有%1条数据").arg(hostsModel_->lines().size()));
}

platform::FileOutcome TForm1::saveElevated(const HostsLines& lines, TextEncoding encoding,
                                           LineBreak lineBreak) {
    if (!elevated_)
        elevated_ = std::make_unique<platform::ElevatedSaver>(platform::elevatedSaveCommand());
    EncodedChunks chunks{HostsEncoder(lines, encoding, lineBreak, ansiCodePage())};
    // The window keeps painting while the system asks for the password.
    return elevated_->save(fileState_, chunks.source(), [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
}

void TForm1::ButtonSeQingWangZhiBaoCunClick() {
    // Saving what was never read whole would destroy the rest of the file.
    if (unreadReason_)
        throw std::runtime_error(
            QStringLiteral(
                "Hosts文件 \"%1\" 没有完整读取 (%2), 为免覆盖其中未读到的内容, 不予保存.")
                .arg(HostsPath, *unreadReason_)
                .toStdString());
    const HostsLines& lines = hostsModel_->lines();
    const TextEncoding encoding = encoding_.value_or(TextEncoding::Ansi);
    // A file that has no break yet takes the platform's.
    const LineBreak lineBreak =
        lineBreak_.value_or(platform::newFilesUseCrLf() ? LineBreak::CrLf : LineBreak::Lf);
    platform::FileOutcome saved = [&] {
        EncodedChunks chunks{HostsEncoder(lines, encoding, lineBreak, ansiCodePage())};
        return platform::saveHostsFile(nativePath(HostsPath), fileState_, chunks.source());
    }();
    if (needsRights(saved)) {
        platform::FileOutcome elevated = saveElevated(lines, encoding, lineBreak);
        // Where no helper can be started, the system's own reason says most.
        if (elevated.status != platform::FileStatus::Failed || !elevated.failedPath.empty())
            saved = std::move(elevated);
    }

    tellRestored(saved);
    switch (saved.status) {
    case platform::FileStatus::Done:
        fileState_ = saved.state;
        return;
    case platform::FileStatus::Changed:
        // Another program's lines must not be lost: show them, and let the user act again.
        handlers_->triggerClick(ui_->ButtonJiaZai);
        fail(QStringLiteral("Hosts文件 \"%1\" 已被其他程序修改, 已重新读取, 没有保存. 请重新操作.")
                 .arg(HostsPath));
    case platform::FileStatus::NotRegular:
        fail(QStringLiteral("Hosts文件 \"%1\" 不是普通文件, 而是%2, 不予保存.")
                 .arg(HostsPath, kindText(saved.kind)));
    case platform::FileStatus::UnsafePath:
        fail(QStringLiteral("Hosts文件 \"%1\" 的%2, 不予保存.")
                 .arg(HostsPath, unsafePathText(saved)));
    case platform::FileStatus::NotVerified:
        fail(QStringLiteral("文件 \"%1\" 保存后的内容与应写入的不一致, 可能被其他程序改动或拦截.")
                 .arg(HostsPath));
    case platform::FileStatus::Declined:
        fail(QStringLiteral("没有获得管理员权限, Hosts文件 \"%1\" 没有保存.").arg(HostsPath));
    case platform::FileStatus::Missing:
    case platform::FileStatus::Failed:
        break;
    }
    const QString where = saved.failedPath.empty() ? HostsPath : fromNative(saved.failedPath);
    if (saved.protectedBySecurity)
        fail(QStringLiteral("Hosts文件 \"%1\" 可能受到安全软件的保护, 无法保存: %2")
                 .arg(where, QString::fromStdString(platform::errorText(saved.error))));
    QString text = QStringLiteral("无法保存文件 \"%1\": %2")
                       .arg(where, QString::fromStdString(platform::errorText(saved.error)));
    if (!saved.attribute.empty())
        text = QStringLiteral("无法保存文件 \"%1\": 新文件无法保留扩展属性 %2 (%3)")
                   .arg(where, QString::fromStdString(saved.attribute),
                        QString::fromStdString(platform::errorText(saved.error)));
    if (!saved.safetyCopy.empty())
        text += QStringLiteral(". 原来的内容保存在 \"%1\"").arg(fromNative(saved.safetyCopy));
    fail(text);
}

void TForm1::ButtonSeQingWangZhiTianJiaClick() {
    const QString entry = ui_->hostsData->text();
    if (entry.isEmpty()) {
        platform::showMessage(QStringLiteral("请填写要屏蔽的网址."));
        return;
    }
    if (toView(entry) == kExampleEntry) {
        platform::showMessage(QStringLiteral("这个是举例,你也屏蔽呀."));
        return;
    }
    const std::u16string normalized = normalizeEntry(toView(entry));
    ui_->hostsData->setText(toQString(normalized));
    if (normalized.empty()) {
        platform::showMessage(QStringLiteral("请填写要屏蔽的网址."));
        return;
    }
    if (findLineIgnoringCase(hostsModel_->lines(), normalized, platform::lowerCaseTable())) {
        platform::showMessage(QStringLiteral("该词汇已经存在."));
        ui_->hostsData->clear();
        return;
    }
    hostsModel_->append(normalized);
    lineAppended();
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
    ui_->hostsData->clear();
}

std::vector<std::size_t> TForm1::selectedHostsRows() const {
    std::vector<std::size_t> rows;
    for (const QItemSelectionRange& range : ui_->ListBoxhosts->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(static_cast<std::size_t>(row));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TForm1::ButtonSeQingWangZhiShanChuClick() {
    if (hostsModel_->lines().empty()) {
        platform::showMessage(QStringLiteral("没有记录可以删除."));
        return;
    }
    const std::vector<std::size_t> rows = selectedHostsRows();
    if (!rows.empty()) {
        hostsModel_->removeSorted(rows);
        linesRemoved(rows);
    }
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
}

void TForm1::linesChanged() {
    ++hostsGeneration_;
    if (searchedKeyword_)
        searchAgain();
}

// The old results go before the new are found, so a million of them are never held twice.
void TForm1::searchAgain() {
    showResults({});
    showResults(searchLines(hostsModel_->lines(), *searchedKeyword_, platform::lowerCaseTable()));
}

// An added line is tested alone, and removed lines take their results with them: the same
// results a new search would give, without searching every line again.
void TForm1::lineAppended() {
    if (!searchedKeyword_)
        return linesChanged();
    const HostsLines& lines = hostsModel_->lines();
    HostsLines added;
    added.append(lines.line(lines.size() - 1));
    std::vector<std::size_t> found = resultIndicesModel_->indices();
    if (!searchLines(added, *searchedKeyword_, platform::lowerCaseTable()).empty())
        found.push_back(lines.size() - 1);
    ++hostsGeneration_;
    showResults(std::move(found));
}

void TForm1::linesRemoved(const std::vector<std::size_t>& removed) {
    if (!searchedKeyword_)
        return linesChanged();
    std::vector<std::size_t> found;
    std::size_t gone = 0; // removed lines before the result at hand
    for (const std::size_t line : resultIndicesModel_->indices()) {
        while (gone < removed.size() && removed[gone] < line)
            ++gone;
        if (gone < removed.size() && removed[gone] == line)
            continue;
        found.push_back(line - gone);
    }
    ++hostsGeneration_;
    showResults(std::move(found));
}

void TForm1::showResults(std::vector<std::size_t> found) {
    resultIndicesModel_->assign(std::move(found));
    resultsModel_->reset();
    ++searchGeneration_;
    updateResultsDescription();
}

void TForm1::ButtonSearchClick() {
    const QString keyword = ui_->EditSearch->text();
    if (keyword.isEmpty()) {
        platform::showMessage(QStringLiteral("搜索关键词不能为空"));
        return;
    }
    searchedKeyword_ = std::u16string(toView(keyword));
    searchAgain();
}

void TForm1::ListBoxSearchClick() {
    // Only a row the user selected counts; focus arriving by itself picks none.
    const QModelIndex current = ui_->ListBoxSearch->currentIndex();
    if (!current.isValid() || !ui_->ListBoxSearch->selectionModel()->isSelected(current))
        return;
    const std::size_t line =
        resultIndicesModel_->indices()[static_cast<std::size_t>(current.row())];
    ui_->EditNum->clear();
    ui_->EditNum->setText(QString::number(line));
    rememberedAt_ = std::pair{hostsGeneration_, searchGeneration_};
    rememberedLine_ = std::u16string(hostsModel_->lines().line(line));
}

void TForm1::Button1Click() {
    if (resultsModel_->rowCount() == 0) {
        platform::showMessage(QStringLiteral("没有记录可以删除."));
        return;
    }
    const int index = platform::strToInt(ui_->EditNum->text());
    // Only the line the user clicked, as it was clicked: once the lines or the results have
    // changed, the remembered index may name another line.
    const HostsLines& lines = hostsModel_->lines();
    const bool valid = index >= 0 && static_cast<std::size_t>(index) < lines.size();
    if (rememberedAt_ != std::pair{hostsGeneration_, searchGeneration_} ||
        (valid && lines.line(static_cast<std::size_t>(index)) != rememberedLine_)) {
        platform::showMessage(QStringLiteral("请先在搜索结果中点击要删除的记录."));
        return;
    }
    if (valid) {
        const std::vector<std::size_t> removed{static_cast<std::size_t>(index)};
        hostsModel_->removeSorted(removed);
        linesRemoved(removed);
    }
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
    handlers_->triggerClick(ui_->ButtonSearch);
}

void TForm1::Label20Click() {
    // Where no browser may be started for the user, the user opens the address.
    const QString address = updatePageAddress();
    if (!platform::shellOpen(address))
        platform::showMessage(QStringLiteral("请在浏览器中打开以下地址:\n%1").arg(address));
}
