#pragma once

// The window "Verlauf": the chart of a run above the list of runs. The
// running program comes from the recorder and follows live; past runs come
// from a record file, read when the list is refreshed or a run is chosen, on
// a thread of their own: the window shows what it read when it comes. Any
// run can be exported as CSV; another record file (one of BrovikSim's) can
// be opened.

#include "record/adapters/RecordReader.h"
#include "record/core/RunRecord.h"
#include "shared/core/Clock.h"

#include <QDate>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace brovik::record {

class RunChart;
class RunRecorder;

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // clock: the wall time a report is made at; recorder: the live run (null
    // in a viewer of a file alone); recordPath: the file of past runs.
    HistoryWindow(const Clock& clock, const RunRecorder* recorder, QString recordPath,
                  QWidget* parent = nullptr);

    // Reads the list of runs again from the record file; shows it when it
    // comes.
    void refresh();
    // Shows the run in row (0 is the live run when there is one): the live
    // run at once, one from the file when it has been read.
    void showRow(int row);
    // Writes the run shown as CSV; false, with the reason shown, when not.
    bool exportCsv(const QString& fileName);
    void openRecord(const QString& path);
    // Writes the HACCP report of the runs that began from day from to day
    // to (read off this thread); the message says when it is written.
    void writeReport(QDate from, QDate to, const QString& fileName);
    // Brings the live run's chart and the list up to date (every second,
    // by its timer).
    void followLive();

    RunChart* chart() const { return chart_; }
    QTableWidget* runList() const { return list_; }
    QString message() const;
    const RunData& shown() const { return shown_; }
    // Whether a read of the record file is under way.
    bool reading() const { return reader_->pending() > 0; }

private:
    // The live run at once, the first row once the file's list has come.
    void load();
    // Asks for the file's list; showFirst: then shows its first row.
    void readList(bool showFirst);
    void listRead(RecordReader::Runs read);
    void fill();
    void showShown();
    void askReport();

    const RunRecorder* recorder_;
    const Clock& clock_;
    QString recordPath_;
    RunChart* chart_;
    QTableWidget* list_;
    QLabel* message_;
    QPushButton* exportButton_;
    QTimer* liveTimer_;
    RecordReader* reader_;
    std::vector<RunSummary> fileRuns_; // as last read
    std::vector<RunSummary> past_;     // the rows below the live one
    // Only the result of the read asked for last is shown.
    quint64 listAsked_ = 0;
    quint64 runAsked_ = 0;
    bool showFirst_ = false;
    bool liveRow_ = false; // row 0 is the live run
    bool showingLive_ = false;
    quint64 liveRevision_ = 0;
    RunData shown_;
};

} // namespace brovik::record
