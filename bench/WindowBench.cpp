// Drives the real main window, offscreen, over one hosts file and prints the median time of
// each user operation over several runs, with the minor page faults it took (fresh memory is
// what costs on virtual machines), then the process's peak resident memory; last, the peak once
// a search has matched every line and every line has been deleted.
#include "Application.h"
#include "BoxRecorder.h"
#include "HostsLocation.h"
#include "MemoryTuning.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

// Page faults the process has taken: minor ones on Linux (a fresh page, nothing read from
// disk); on Windows every fault, which for fresh memory is the same.
double pageFaults() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PageFaultCount);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
#endif
}

struct Measured {
    double seconds;
    double faults;
};

Measured measure(const std::function<void()>& action) {
    const double faultsBefore = pageFaults();
    QElapsedTimer timer;
    timer.start();
    action();
    return {static_cast<double>(timer.nsecsElapsed()) / 1e9, pageFaults() - faultsBefore};
}

template <class T> T* child(TForm1& form, const char* name) {
    return form.findChild<T*>(QString::fromLatin1(name));
}

// Lets the list lay out its remaining rows, a batch per pass of the event loop, until its last
// row has a place.
void settle(QAbstractItemView& view) {
    const QAbstractItemModel& model = *view.model();
    const QModelIndex last = model.index(model.rowCount() - 1, 0);
    for (int pass = 0; pass < 100000 && last.isValid() && view.visualRect(last).isEmpty(); ++pass)
        QApplication::processEvents();
}

double peakResidentMB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    platform::keepLargeBuffersForReuse(); // as the program itself does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmora_window_bench HOSTS_FILE KEYWORD [RUNS]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString keyword = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const QString pathological = QStringLiteral("*a*a*a*a*a*a*a*a*a*b");

    ui::setApplicationTitle(QStringLiteral("Velmora"));
    BoxRecorder boxes; // any box would be a failure of the run; it is dismissed and reported
    std::vector<std::pair<std::string, std::vector<Measured>>> timings;
    const auto record = [&](const std::string& name, Measured m) {
        auto it = std::find_if(timings.begin(), timings.end(),
                               [&](const auto& t) { return t.first == name; });
        if (it == timings.end())
            it = timings.insert(timings.end(), {name, {}});
        it->second.push_back(m);
    };

    double peakBeforeMatchAll = 0;
    std::size_t lineCount = 0;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        const QString hosts = dir.filePath(QStringLiteral("hosts"));
        if (!QFile::copy(source, hosts))
            return 1;
        platform::setSystemHostsPath(hosts);

        std::unique_ptr<TForm1> form;
        record("start-up to a filled list", measure([&] {
                   form = std::make_unique<TForm1>();
                   form->show();
                   QApplication::processEvents();
               }));
        const std::size_t lines = form->hostsList().size();
        lineCount = lines;
        if (lines == 0) { // the empty program: its start-up is all there is to time
            peakBeforeMatchAll = peakResidentMB();
            continue;
        }
        auto* hostsView = child<QAbstractItemView>(*form, "ListBoxhosts");
        // The first rows show at once; the rest of a long list is laid out in batches after.
        record("rest of the list laid out, after start-up", measure([&] { settle(*hostsView); }));
        auto* search = child<QLineEdit>(*form, "EditSearch");
        auto* searchButton = child<QPushButton>(*form, "ButtonSearch");
        auto* results = child<QAbstractItemView>(*form, "ListBoxSearch");

        search->setText(keyword);
        record("search, ordinary keyword", measure([&] { searchButton->click(); }));
        search->setText(pathological);
        record("search, pathological keyword", measure([&] { searchButton->click(); }));

        child<QLineEdit>(*form, "hostsData")
            ->setText(QStringLiteral("0.0.0.0 velmora-bench-%1.example").arg(run));
        record("add (duplicate test and save)",
               measure([&] { child<QPushButton>(*form, "ButtonSeQingWangZhiTianJia")->click(); }));
        record("save alone (delete with nothing selected)",
               measure([&] { child<QPushButton>(*form, "ButtonSeQingWangZhiShanChu")->click(); }));

        const int first = static_cast<int>(lines / 2);
        const int last = first + static_cast<int>(lines / 10) - 1;
        auto* model = hostsView->model();
        hostsView->selectionModel()->select(
            QItemSelection(model->index(first, 0), model->index(last, 0)),
            QItemSelectionModel::Select);
        record("delete 10% selected (and save)",
               measure([&] { child<QPushButton>(*form, "ButtonSeQingWangZhiShanChu")->click(); }));

        search->setText(keyword);
        searchButton->click();
        results->selectionModel()->setCurrentIndex(results->model()->index(0, 0),
                                                   QItemSelectionModel::ClearAndSelect);
        record("delete by result (save and search again)",
               measure([&] { child<QPushButton>(*form, "Button1")->click(); }));

        settle(*hostsView);
        record("scroll to the end of the list", measure([&] {
                   hostsView->scrollToBottom();
                   hostsView->viewport()->repaint();
               }));

        if (run == runs - 1) { // its memory would weigh on every later run
            peakBeforeMatchAll = peakResidentMB();
            search->setText(QStringLiteral("*"));
            record("search that matches every line", measure([&] { searchButton->click(); }));
            settle(*results); // every result laid out, as a user who waits sees them
            hostsView->selectAll();
            record("delete every line (and save)", measure([&] {
                       child<QPushButton>(*form, "ButtonSeQingWangZhiShanChu")->click();
                   }));
        }
    }

    for (auto& [name, values] : timings) {
        std::sort(values.begin(), values.end(),
                  [](const Measured& a, const Measured& b) { return a.seconds < b.seconds; });
        const Measured& median = values[values.size() / 2];
        std::printf("%s\t%.4f\t%.0f\n", name.c_str(), median.seconds, median.faults);
    }
    std::printf("lines\t%zu\n", lineCount);
    std::printf("peak resident memory (MB)\t%.1f\n", peakBeforeMatchAll);
    std::printf(
        "peak memory after a search that matches every line, then a mass delete (MB)\t%.1f\n",
        peakResidentMB());
    if (!boxes.boxes.empty()) {
        std::fprintf(stderr, "unexpected message box: %s\n",
                     boxes.boxes.front().text.toUtf8().constData());
        return 1;
    }
    return 0;
}
