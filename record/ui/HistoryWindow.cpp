/*
 * Builds the history window and keeps its table of runs, its chart and its message line in step
 * with two sources: the recorder's live run, checked once a second, and the runs of a record file,
 * read through a RecordReader whose results come back by callback. Reads are numbered, and a
 * callback whose number is no longer the latest is dropped, so a slow answer never overwrites a
 * newer one. fill() rebuilds the rows from the live run and the last list read, keeping past_
 * aligned with the rows below the live one. showRow() then picks what the chart shows: a copy of
 * the live run at once, or a run read from the file. CSV export, opening another file and the
 * HACCP report work from shown_ and recordPath_.
 */
#include "record/ui/HistoryWindow.h"

#include "record/core/RunRecorder.h"
#include "record/ui/HaccpReport.h"
#include "record/ui/RunChart.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace brovik::record {

namespace {

// Column headers in display order; fill() builds exactly this many cells per row, and the position
// of "Hygiene" must match HygieneColumn.
const QStringList Columns = {
    QStringLiteral("Beginn"), QStringLiteral("Dauer"),  QStringLiteral("ab Schritt"),
    QStringLiteral("Ende"),   QStringLiteral("A0"),     QStringLiteral("HUE"),
    QStringLiteral("Halten"), QStringLiteral("Wasser"), QStringLiteral("Hygiene"),
};
// Index of "Hygiene" in Columns, the only cell that is coloured red when a target is missed.
constexpr int HygieneColumn = 8;

// Tooltip text appended to the cells from column 4 ("A0") onward, and only for rows that have
// hygiene figures.
const QString WhatIsMeasured = QStringLiteral(
    "Gemessen: das Wasser im Tank am Fühler, nicht die Oberfläche des Spülguts.\n"
    "A0: bezogen auf 80 °C, z = 10 K, ab 65 °C. HUE: Wärmeeinheiten je Sekunde nach "
    "der NSF-Rate, ohne Anrechnung über 165 °F.");

} // namespace

// The recorder may be null; then the timer never starts and only the file's runs are listed. Every
// child widget is parented to this window, so Qt deletes them with it.
HistoryWindow::HistoryWindow(const Clock& clock, const RunRecorder* recorder, QString recordPath,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), recorder_(recorder), clock_(clock),
      recordPath_(std::move(recordPath)) {
    setObjectName(QStringLiteral("Verlauf"));
    setWindowTitle(QStringLiteral("Verlauf"));
    resize(1000, 720);

    chart_ = new RunChart(this);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("VerlaufMeldung"));
    message_->setWordWrap(true);
    // Starts with zero rows; fill() sets the count each time it rebuilds.
    list_ = new QTableWidget(0, static_cast<int>(Columns.size()), this);
    list_->setObjectName(QStringLiteral("VerlaufLaeufe"));
    list_->setHorizontalHeaderLabels(Columns);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->setVisible(false);
    list_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->horizontalHeader()->setStretchLastSection(true);

    auto* refreshButton = new QPushButton(QStringLiteral("Aktualisieren"), this);
    refreshButton->setObjectName(QStringLiteral("VerlaufAktualisieren"));
    exportButton_ = new QPushButton(QStringLiteral("CSV exportieren …"), this);
    exportButton_->setObjectName(QStringLiteral("VerlaufExport"));
    auto* openButton = new QPushButton(QStringLiteral("Datei öffnen …"), this);
    openButton->setObjectName(QStringLiteral("VerlaufOeffnen"));
    auto* reportButton = new QPushButton(QStringLiteral("HACCP-Bericht (PDF) …"), this);
    reportButton->setObjectName(QStringLiteral("VerlaufBericht"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(refreshButton);
    buttons->addWidget(exportButton_);
    buttons->addWidget(openButton);
    buttons->addWidget(reportButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chart_, 4);
    layout->addWidget(message_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(refreshButton, &QPushButton::clicked, this, [this]() { refresh(); });
    // Clearing showFirst_ keeps a list read that is still pending from moving the selection back
    // to row 0 when it arrives.
    connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) {
        showFirst_ = false; // the operator's choice stands
        showRow(row);
    });
    // The suggested name is built from the start of the run in shown_, as year, month and day,
    // then hour and minute; showRow disables this button while no run is shown.
    connect(exportButton_, &QPushButton::clicked, this, [this]() {
        const QString name = QFileDialog::getSaveFileName(
            this, QStringLiteral("Lauf als CSV exportieren"),
            QStringLiteral("lauf-%1.csv")
                .arg(QDateTime::fromMSecsSinceEpoch(shown_.summary.startMs)
                         .toString(QStringLiteral("yyyyMMdd-HHmm"))),
            QStringLiteral("CSV (*.csv)"));
        if (!name.isEmpty()) {
            exportCsv(name);
        }
    });
    connect(reportButton, &QPushButton::clicked, this, [this]() { askReport(); });
    connect(openButton, &QPushButton::clicked, this, [this]() {
        const QString name = QFileDialog::getOpenFileName(
            this, QStringLiteral("Aufzeichnung öffnen"), QString(),
            QStringLiteral("Aufzeichnung (*.sqlite *.db);;Alle Dateien (*)"));
        if (!name.isEmpty()) {
            openRecord(name);
        }
    });

    // The live run follows from the recorder. This thread is the control's:
    // the record file is read on the reader's threads, never here.
    liveTimer_ = new QTimer(this);
    // followLive() returns at once while the recorder's revision has not moved, so idle ticks cost
    // little.
    liveTimer_->setInterval(1000);
    connect(liveTimer_, &QTimer::timeout, this, [this]() { followLive(); });
    // Without a recorder the timer exists but is never started, so openRecord can stop it in
    // either case.
    if (recorder_) {
        liveTimer_->start();
    }
    // The reader must exist before load(), which issues the first read.
    reader_ = new RecordReader(this);
    load();
}

QString HistoryWindow::message() const { return message_->text(); }

// Turns the window into a viewer of path alone: the recorder is dropped and the timer stopped, so
// this window lists no live row from then on.
void HistoryWindow::openRecord(const QString& path) {
    recorder_ = nullptr;
    liveTimer_->stop();
    recordPath_ = path;
    setWindowTitle(QStringLiteral("Verlauf – %1").arg(path));
    fileRuns_.clear(); // of the file before: its rows must not be chosen in this one
    load();
}

// Shows what is known now (the live run, or nothing after openRecord has cleared the list) and
// asks for the file's list with showFirst set, so row 0 is shown again once the list arrives.
void HistoryWindow::load() {
    fill();
    showRow(0);
    readList(true);
}

void HistoryWindow::refresh() { readList(false); }

// showFirst is OR-ed into showFirst_, so a refresh that follows a first-row request does not
// cancel it; only listRead() or a click clears it. Each call bumps listAsked_, and the callback
// acts only if no later call has been made.
void HistoryWindow::readList(bool showFirst) {
    showFirst_ = showFirst_ || showFirst;
    const quint64 asked = ++listAsked_;
    reader_->readRuns(recordPath_, [this, asked](RecordReader::Runs read) {
        if (asked == listAsked_) {
            listRead(std::move(read));
        }
    });
}

// Stores the new list and rewrites the message line: the read failure and/or a note that recording
// is off, otherwise the file path. It then rebuilds the rows and, if a first-row request is
// pending, shows row 0 and clears the request in the same step.
void HistoryWindow::listRead(RecordReader::Runs read) {
    fileRuns_ = std::move(read.runs);
    QStringList notes;
    if (read.failure) {
        notes << QStringLiteral("Keine früheren Läufe: %1").arg(*read.failure);
    }
    if (recorder_ && !recorder_->recording()) {
        notes << QStringLiteral("Aufzeichnung aus: nur der Lauf seit dem Start des Servers");
    }
    message_->setText(notes.isEmpty() ? QStringLiteral("Aufzeichnung: %1").arg(recordPath_)
                                      : notes.join(u'\n'));
    fill();
    if (std::exchange(showFirst_, false)) {
        showRow(0);
    }
}

void HistoryWindow::fill() {
    // live is null in a file-only viewer, which never gets a live row.
    const std::optional<RunData>* live = recorder_ ? &recorder_->live() : nullptr;
    // The live run stands first while it runs, or while the file does not
    // have it.
    liveRow_ = live && live->has_value() &&
               ((*live)->summary.end == RunEnd::Running || !recorder_->recording());
    // past_ starts as a copy of the last list and loses its front when that front duplicates the
    // live row, so past_ always lines up with the table rows below the live one.
    past_ = fileRuns_;
    std::vector<RunSummary> rows;
    if (liveRow_) {
        rows.push_back((*live)->summary);
    }
    rows.insert(rows.end(), past_.begin(), past_.end());
    // The duplicate is recognised only by start time and only at the front of the file list. For
    // example, a live run begun at startMs 5000 and a file whose first run also starts at 5000
    // give one row, not two.
    if (liveRow_ && !past_.empty() && past_.front().startMs == rows.front().startMs) {
        rows.erase(rows.begin() + 1); // the file's copy of the live run
        past_.erase(past_.begin());
    }
    list_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const RunSummary& s = rows[static_cast<std::size_t>(r)];
        // A running run has no figures yet: they are taken at its end.
        const bool figures = s.hygiene.verdict != HygieneVerdict::NoMainWash &&
                             s.end != RunEnd::Running;
        const QStringList targets =
            figures ? HygieneTargetTexts(s.hygiene, s.targets) : QStringList();
        // missed is true when the verdict is anything but Held, or when any target text ends in
        // "verfehlt"; it only colours the cell when figures exist.
        const bool missed = s.hygiene.verdict != HygieneVerdict::Held ||
                            std::any_of(targets.begin(), targets.end(), [](const QString& z) {
                                return z.endsWith(QLatin1String("verfehlt"));
                            });
        // Running rows leave water and hygiene blank. A finished row without figures shows the
        // verdict's text in the Hygiene column instead of the target list.
        const QStringList cells = {
            QDateTime::fromMSecsSinceEpoch(s.startMs).toString(QStringLiteral("dd.MM.yyyy HH:mm")),
            DurationText(s.endMs - s.startMs),
            QString::number(s.startStep),
            RunEndText(s.end),
            figures ? QLocale().toString(s.hygiene.a0, 'f', 1) : QString(),
            figures ? QLocale().toString(s.hygiene.hue, 'f', 0) : QString(),
            figures ? HoldText(s.hygiene, s.targets) : QString(),
            s.end == RunEnd::Running
                ? QString()
                : QLocale().toString(s.consumption.waterL, 'f', 1) + QStringLiteral(" l"),
            s.end == RunEnd::Running ? QString()
            : figures                ? targets.join(QStringLiteral("; "))
                                     : HygieneVerdictText(s.hygiene.verdict),
        };
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Every cell carries the run's fault tips, so the tooltip is the same across a row
            // apart from the measurement note.
            QStringList tip = s.faultTips;
            if (c >= 4 && figures) {
                tip << WhatIsMeasured;
            }
            item->setToolTip(tip.join(u'\n'));
            if (c == HygieneColumn && figures && missed) {
                item->setForeground(QColor(200, 0, 0));
            }
            list_->setItem(r, c, item);
        }
    }
}

// Bumping runAsked_ first makes any read still pending for an earlier row stale, even when this
// row is out of range and nothing new is read.
void HistoryWindow::showRow(int row) {
    showingLive_ = false;
    const quint64 asked = ++runAsked_; // a run still being read for an earlier row is not shown
    if (row < 0 || row >= list_->rowCount()) {
        // An out-of-range row, including row 0 of an empty table, clears the chart and disables
        // export, since shown_ then holds no run.
        shown_ = RunData{};
        chart_->clear();
        exportButton_->setEnabled(false);
        return;
    }
    list_->selectRow(row);
    // The live row is copied from the recorder at once. liveRevision_ is recorded so that
    // followLive() acts only on later changes.
    if (liveRow_ && row == 0) {
        showingLive_ = true;
        liveRevision_ = recorder_->revision();
        shown_ = *recorder_->live();
        showShown();
        return;
    }
    // The row index is reduced by one when row 0 is the live run; for example, table row 3 with a
    // live row reads past_[2].
    const RunSummary& summary = past_[static_cast<std::size_t>(row - (liveRow_ ? 1 : 0))];
    reader_->readRun(recordPath_, summary.id, [this, asked](RecordReader::Run read) {
        if (asked != runAsked_) {
            return;
        }
        // On a failed read the chart keeps the run it showed before; only the message changes.
        if (!read.run) {
            message_->setText(QStringLiteral("Lauf lässt sich nicht lesen: %1")
                                  .arg(read.failure.value_or(QStringLiteral("nicht gefunden"))));
            return;
        }
        shown_ = std::move(*read.run);
        showShown();
    });
}

// Used for both live and file runs; it re-enables the export that an empty row disabled.
void HistoryWindow::showShown() {
    chart_->showRun(shown_);
    chart_->setTitle(QStringLiteral("%1, %2 – %3")
                         .arg(shown_.summary.program,
                              QDateTime::fromMSecsSinceEpoch(shown_.summary.startMs)
                                  .toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                              RunEndText(shown_.summary.end)));
    exportButton_->setEnabled(true);
}

// Does nothing in a file-only viewer or while the recorder's revision is unchanged.
void HistoryWindow::followLive() {
    if (!recorder_ || recorder_->revision() == liveRevision_) {
        return;
    }
    liveRevision_ = recorder_->revision();
    const bool wasLiveRow = liveRow_;
    // running is judged from the recorder's live run, and wasLiveRow from the rows as last filled;
    // a mismatch means the set of rows must change.
    const bool running = recorder_->live() && recorder_->live()->summary.end == RunEnd::Running;
    if (running != wasLiveRow) {
        // A run began or ended: the list changes. A run that begins stands
        // first at once; one that ended is shown as the file has it, once
        // the list has come.
        const bool follow = showingLive_ || running;
        // A run that starts is listed and shown at once from the recorder, without waiting for the
        // file.
        if (running) {
            fill();
            showRow(0);
        }
        // The file list is read in both cases. follow asks for row 0 afterwards when the operator
        // was watching the live run or a new run began; otherwise the chart keeps what it shows.
        readList(follow);
        return;
    }
    // Within the same run only the chart is refreshed, and RunChart::showRun appends the new
    // samples to what it already drew. The table row keeps what the last fill() wrote.
    if (showingLive_) {
        shown_ = *recorder_->live();
        chart_->showRun(shown_);
    }
}

// Modal: exec() blocks until the dialog closes. The date edits belong to the stack dialog, which
// is still alive when their dates are read below.
void HistoryWindow::askReport() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("HACCP-Bericht"));
    const QDate today = QDateTime::fromMSecsSinceEpoch(clock_.wallMs()).date();
    // The range defaults to the thirty days up to today, with today taken from the injected clock.
    auto* from = new QDateEdit(today.addDays(-30), &dialog);
    auto* to = new QDateEdit(today, &dialog);
    for (QDateEdit* edit : {from, to}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("Von:"), from);
    form->addRow(QStringLiteral("Bis:"), to);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("HACCP-Bericht speichern"),
        QStringLiteral("haccp-%1-%2.pdf")
            .arg(from->date().toString(Qt::ISODate), to->date().toString(Qt::ISODate)),
        QStringLiteral("PDF (*.pdf)"));
    if (!name.isEmpty()) {
        writeReport(from->date(), to->date(), name);
    }
}

// A reversed range is refused before any read. The path and creation time are captured by value
// for the reader's thread, so a later openRecord does not change a report already asked for. This
// callback is not numbered, so every report that was asked for is written.
void HistoryWindow::writeReport(QDate from, QDate to, const QString& fileName) {
    if (to < from) {
        message_->setText(QStringLiteral("Bericht: der erste Tag liegt nach dem letzten"));
        return;
    }
    message_->setText(QStringLiteral("Bericht wird geschrieben …"));
    reader_->read<HaccpData>([path = recordPath_, from, to, createdMs = clock_.wallMs()]() {
                                 return ReadHaccpData(path, from, to, createdMs);
                             },
                  [this, fileName](HaccpData data) {
                      QString error;
                      if (data.failure) {
                          message_->setText(QStringLiteral("Bericht nicht möglich: %1")
                                                .arg(*data.failure));
                      } else if (!WriteHaccpPdf(data, fileName, &error)) {
                          message_->setText(QStringLiteral("Bericht nicht möglich: %1").arg(error));
                      } else {
                          message_->setText(QStringLiteral("Bericht geschrieben: %1 (Läufe: %2)")
                                                .arg(fileName)
                                                .arg(data.runs.size()));
                      }
                  });
}

// Truncates any existing file. A failure to open, write or flush reports file.errorString() in the
// message line and returns false.
bool HistoryWindow::exportCsv(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(RunCsv(shown_)) < 0 || !file.flush()) {
        message_->setText(QStringLiteral("CSV lässt sich nicht schreiben: %1").arg(file.errorString()));
        return false;
    }
    message_->setText(QStringLiteral("CSV geschrieben: %1").arg(fileName));
    return true;
}

} // namespace brovik::record
