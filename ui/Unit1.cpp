#include "Unit1.h"

#include "ui_Unit1.h"

#include "IndexListModel.h"
#include "LineListModel.h"

#include "HostsEditing.h"
#include "HostsSearch.h"
#include "Utf8.h"

#include "CaseMapping.h"
#include "EventHandlers.h"
#include "FileAttributes.h"
#include "FileIo.h"
#include "HostsLocation.h"
#include "MemoryTuning.h"
#include "MessageBoxes.h"
#include "NewFileLineBreak.h"
#include "ShellOpen.h"
#include "StrToInt.h"

#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

TForm1* Form1 = nullptr;
QString HostsPath;

namespace {

AnsiCodePage ansiCodePage() {
    // The narrow system encoding on Linux is UTF-8.
    return {decodeUtf8, encodeUtf8};
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()),
      handlers_(new platform::EventHandlers(this)), hostsModel_(new LineListModel(this)),
      resultsModel_(new LineListModel(this)), resultIndicesModel_(new IndexListModel(this)) {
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
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    statusPanel_ = new QLabel(ui_->StatusBar1);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    ui_->StatusBar1->addWidget(statusPanel_, 1);

    ui_->ListBoxhosts->setModel(hostsModel_);
    ui_->ListBoxSearch->setModel(resultsModel_);
    ui_->ListBoxSearchNum->setModel(resultIndicesModel_);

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

// Load: failures are silent, and the list keeps what was read.
void TForm1::ButtonJiaZaiClick() {
    hostsModel_->clear();
    ++hostsGeneration_;
    loadState_ = LoadState::Failed;
    try {
        const AnsiCodePage ansi = ansiCodePage();
        std::optional<HostsDecoder> decoder;
        try {
            platform::readFileChunks(
                HostsPath,
                [&](std::size_t size) {
                    platform::prepareLargeBuffer(2 * size); // the text, two bytes a character
                    decoder.emplace(ansi, size);
                },
                [&](std::string_view chunk) {
                    if (!decoder)
                        decoder.emplace(ansi);
                    decoder->feed(chunk);
                });
        } catch (const platform::FileError& e) {
            // Missing: nothing there to lose, so the first save may create it.
            if (e.code() == ENOENT || e.code() == ENOTDIR)
                loadState_ = LoadState::Missing;
            throw;
        }
        if (!decoder)
            decoder.emplace(ansi);
        DecodedHosts decoded = decoder->finish();
        encoding_ = decoded.encoding;
        lineBreak_ = decoded.lineBreak;
        hostsModel_->assign(std::move(decoded.lines));
        loadState_ = LoadState::Loaded;
        setStatusText(QStringLiteral("Hosts文件大约有%1条数据").arg(hostsModel_->lines().size()));
    } catch (...) {
    }
}

void TForm1::ButtonSeQingWangZhiBaoCunClick() {
    // Saving what was never read whole would destroy the rest of the file.
    if (loadState_ == LoadState::Failed || loadState_ == LoadState::NotRead)
        throw std::runtime_error(
            QStringLiteral("Hosts文件 \"%1\" 没有完整读取, 为免覆盖其中未读到的内容, 不予保存.")
                .arg(HostsPath)
                .toStdString());
    platform::setArchiveOnly(HostsPath);
    // Written piece by piece, so no second copy of a large file is ever held.
    // A file that has no break yet takes the platform's.
    const LineBreak lineBreak =
        lineBreak_.value_or(platform::newFilesUseCrLf() ? LineBreak::CrLf : LineBreak::Lf);
    HostsEncoder encoder(hostsModel_->lines(), encoding_.value_or(TextEncoding::Ansi), lineBreak,
                         ansiCodePage());
    const platform::ContentDigest written = platform::replaceFileAtomically(
        HostsPath, [&encoder](std::string& chunk) { return encoder.next(chunk); });

    // Another program (a security tool, say) may block or rewrite the file behind our back.
    platform::ContentDigest found;
    try {
        found = platform::digestOfFile(HostsPath);
    } catch (const platform::FileError& e) {
        throw std::runtime_error(QStringLiteral("无法读回刚保存的文件 \"%1\": %2")
                                     .arg(HostsPath, platform::systemErrorText(e.code()))
                                     .toStdString());
    }
    if (found != written)
        throw std::runtime_error(
            QStringLiteral("文件 \"%1\" 保存后的内容与应写入的不一致, 可能被其他程序改动或拦截.")
                .arg(HostsPath)
                .toStdString());
    loadState_ = LoadState::Loaded;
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
    ++hostsGeneration_;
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
        ++hostsGeneration_;
    }
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
}

void TForm1::ButtonSearchClick() {
    const QString keyword = ui_->EditSearch->text();
    if (keyword.isEmpty()) {
        platform::showMessage(QStringLiteral("搜索关键词不能为空"));
        return;
    }
    const HostsLines& lines = hostsModel_->lines();
    std::vector<std::size_t> found =
        searchLines(lines, toView(keyword), platform::lowerCaseTable());
    HostsLines matched;
    for (std::size_t i : found)
        matched.append(lines.line(i));
    resultsModel_->assign(std::move(matched));
    resultIndicesModel_->assign(std::move(found));
    ++searchGeneration_;
}

void TForm1::ListBoxSearchClick() {
    // Only a row the user selected counts; focus arriving by itself picks none.
    const QModelIndex current = ui_->ListBoxSearch->currentIndex();
    if (!current.isValid() || !ui_->ListBoxSearch->selectionModel()->isSelected(current))
        return;
    ui_->EditNum->clear();
    ui_->EditNum->setText(
        resultIndicesModel_->data(resultIndicesModel_->index(current.row()), Qt::DisplayRole)
            .toString());
    rememberedAt_ = std::pair{hostsGeneration_, searchGeneration_};
}

void TForm1::Button1Click() {
    if (resultsModel_->lines().empty()) {
        platform::showMessage(QStringLiteral("没有记录可以删除."));
        return;
    }
    const int index = platform::strToInt(ui_->EditNum->text());
    // Once the lines or the results have changed, the remembered index may name another line.
    if (rememberedAt_ != std::pair{hostsGeneration_, searchGeneration_}) {
        platform::showMessage(QStringLiteral("请先在搜索结果中点击要删除的记录."));
        return;
    }
    if (index >= 0 && static_cast<std::size_t>(index) < hostsModel_->lines().size()) {
        hostsModel_->removeSorted({static_cast<std::size_t>(index)});
        ++hostsGeneration_;
    }
    handlers_->triggerClick(ui_->ButtonSeQingWangZhiBaoCun);
    showCount();
    handlers_->triggerClick(ui_->ButtonSearch);
}

void TForm1::Label20Click() {
    platform::shellOpen(QString::fromUtf16(kUpdatePageBase) +
                        QStringLiteral("/XiaZai/?cls=12&ver=") + ui_->Edit_Ver->text());
}
