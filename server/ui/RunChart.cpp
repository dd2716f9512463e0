/*
 * Builds and paints the chart of one run. The constructor sets up three axes and the two fixed
 * series. showRun turns a run's samples into points in minutes since the run's start, and splits
 * the set-point into one dashed series per unbroken stretch. drawForeground paints the step and
 * fault markers over the plot on every repaint. clear() is the reset that both the constructor and
 * showRun call first. startMs_, set by showRun, is the zero of minutes() for both the points and
 * the markers, so the markers line up with the samples.
 */
#include "server/ui/RunChart.h"

#include "server/core/ServerConstants.h"

#include <QChart>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace brovik::server {

namespace {

// Pens for temperature, set-point, fill level, step markers and fault markers, in that order.
const QColor TemperaturColor(200, 40, 30);
const QColor SollColor(240, 150, 40);
const QColor FuellColor(30, 90, 200);
const QColor StepColor(150, 150, 150);
const QColor FaultColor(220, 0, 0);

// Returns a series with no owner; the caller hands it to the chart with addSeries, which takes
// ownership.
QLineSeries* Series(const QString& name, const QColor& color, Qt::PenStyle style, qreal width) {
    auto* series = new QLineSeries;
    series->setName(name);
    QPen pen(color);
    pen.setWidthF(width);
    pen.setStyle(style);
    series->setPen(pen);
    return series;
}

} // namespace

// The view is made with its chart: QChartView(parent) makes a chart of its
// own, which setChart() would let go of without deleting it.
RunChart::RunChart(QWidget* parent) : QChartView(new QChart, parent) {
    setObjectName(QStringLiteral("VerlaufChart"));
    setRenderHint(QPainter::Antialiasing);
    QChart* chart = this->chart();
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));

    // Axes start unowned and go to the chart through addAxis below. Nine ticks split the ranges
    // into eight parts: a label every 10 °C on 0–80 and every litre on 0–8.
    time_ = new QValueAxis;
    time_->setTitleText(QStringLiteral("Zeit seit Start (min)"));
    time_->setLabelFormat(QStringLiteral("%d"));
    celsius_ = new QValueAxis;
    celsius_->setTitleText(QStringLiteral("Temperatur (°C)"));
    celsius_->setRange(0, 80);
    celsius_->setTickCount(9);
    celsius_->setLabelFormat(QStringLiteral("%d"));
    litres_ = new QValueAxis;
    litres_->setTitleText(QStringLiteral("Füllstand (l)"));
    litres_->setRange(0, 8);
    litres_->setTickCount(9);
    litres_->setLabelFormat(QStringLiteral("%d"));
    // Axes go into the chart before any series is attached to them, and each series is added
    // before attachAxis, the order Qt Charts requires.
    chart->addAxis(time_, Qt::AlignBottom);
    chart->addAxis(celsius_, Qt::AlignLeft);
    chart->addAxis(litres_, Qt::AlignRight);

    temperatur_ = Series(QStringLiteral("Temperatur"), TemperaturColor, Qt::SolidLine, 2.0);
    fuellstand_ = Series(QStringLiteral("Füllstand"), FuellColor, Qt::SolidLine, 1.5);
    chart->addSeries(temperatur_);
    temperatur_->attachAxis(time_);
    temperatur_->attachAxis(celsius_);
    chart->addSeries(fuellstand_);
    fuellstand_->attachAxis(time_);
    fuellstand_->attachAxis(litres_);
    // Gives a fresh chart the same empty ten-minute frame as a later clear().
    clear();
}

// The two fixed series are only emptied. The set-point series are removed and deleted because
// showRun makes new ones each time, and removeSeries hands ownership back to the caller.
void RunChart::clear() {
    temperatur_->clear();
    fuellstand_->clear();
    for (QLineSeries* series : soll_) {
        chart()->removeSeries(series);
        delete series;
    }
    soll_.clear();
    steps_.clear();
    faults_.clear();
    // The viewport update repaints the foreground, so markers from the old run disappear.
    time_->setRange(0, 10);
    chart()->setTitle(QString());
    viewport()->update();
}

// Points are gathered in local lists and each whole list goes to replace() once, one change per
// series instead of one per point.
void RunChart::showRun(const RunData& run) {
    clear();
    startMs_ = run.summary.startMs;
    QList<QPointF> temperatur, fuellstand;
    temperatur.reserve(static_cast<qsizetype>(run.samples.size()));
    fuellstand.reserve(static_cast<qsizetype>(run.samples.size()));
    QList<QPointF> soll;
    // Closes the current stretch into a new dashed series. Only the first stretch keeps its legend
    // marker, so "Sollwert" appears once. An empty stretch makes nothing, so a run of samples
    // without a set-point adds no series.
    const auto endSoll = [this, &soll]() {
        if (soll.isEmpty()) {
            return;
        }
        QLineSeries* series = Series(QStringLiteral("Sollwert"), SollColor, Qt::DashLine, 1.5);
        chart()->addSeries(series);
        series->attachAxis(time_);
        series->attachAxis(celsius_);
        series->replace(soll);
        // One entry in the legend for all stretches.
        if (!soll_.empty()) {
            for (QLegendMarker* marker : chart()->legend()->markers(series)) {
                marker->setVisible(false);
            }
        }
        soll_.push_back(series);
        soll.clear();
    };
    // Example: set-points present, present, absent, present give two series of two points and one
    // point, with nothing drawn across the gap.
    for (const RunSample& s : run.samples) {
        const double x = minutes(s.tMs);
        temperatur.append({x, s.temperatur});
        fuellstand.append({x, s.fuellstand});
        if (s.sollTemperatur) {
            soll.append({x, *s.sollTemperatur});
        } else {
            endSoll();
        }
    }
    // Closes the last stretch when the run ends during heating.
    endSoll();
    temperatur_->replace(temperatur);
    fuellstand_->replace(fuellstand);
    steps_ = run.steps;
    faults_ = run.faults;
    // An end earlier than the start counts as zero minutes, never a negative span.
    const double span = minutes(std::max(run.summary.endMs, run.summary.startMs));
    // Whole ten minutes, at least ten.
    const double right = std::max(10.0, std::ceil(span / 10.0) * 10.0);
    time_->setRange(0, right);
    time_->setTickCount(static_cast<int>(right / 10.0) + 1);
    viewport()->update();
}

int RunChart::temperaturePoints() const { return static_cast<int>(temperatur_->count()); }
int RunChart::fillPoints() const { return static_cast<int>(fuellstand_->count()); }

int RunChart::setPointPoints() const {
    int points = 0;
    // Sums the points over every stretch.
    for (const QLineSeries* series : soll_) {
        points += static_cast<int>(series->count());
    }
    return points;
}

std::vector<int> RunChart::stepsMarked() const {
    std::vector<int> steps;
    for (const StepMark& mark : steps_) {
        steps.push_back(mark.step);
    }
    return steps;
}

// Markers are painted over the chart on each repaint instead of being series, so they follow
// resizes and axis changes. Nothing is drawn until the chart has a plot area.
void RunChart::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    const QRectF area = chart()->plotArea();
    if (area.isEmpty()) {
        return;
    }
    // Maps a time to a pixel x through the temperature series' axes; it shares time_, so y plays
    // no part.
    const auto xAt = [this](qint64 tMs) {
        return chart()->mapToPosition(QPointF(minutes(tMs), 0), temperatur_).x();
    };
    painter->save();
    QFont font = painter->font();
    font.setPixelSize(10);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    // Numbers in two rows, so that close steps still show theirs; a number
    // that would overlap the one before in its row is left out.
    double lastLabel[2] = {-1e9, -1e9};
    // lastLabel holds the right edge of the last number in each row and starts far left, so the
    // first number always fits. After a number is placed, the next one starts in the other row.
    int row = 0;
    for (const StepMark& mark : steps_) {
        const double x = xAt(mark.tMs);
        // Marks outside the plot, allowing half a pixel, are skipped.
        if (x < area.left() - 0.5 || x > area.right() + 0.5) {
            continue;
        }
        painter->setPen(QPen(StepColor, 1, Qt::DotLine));
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString label = QString::number(mark.step);
        const double width = metrics.horizontalAdvance(label);
        // Tries the current row, then the other. The loop's increment flips row, so after two
        // misses row is back where it began and the number is left out. Example, width 6: step at
        // x=100 goes in row 0 (edge 103), x=104 goes in row 1 (edge 107), and x=106 fits neither
        // row (97+... 103 ≤ 105, 103 ≤ 109), so it is dropped.
        for (int tries = 0; tries < 2; ++tries, row = 1 - row) {
            if (x - width / 2 > lastLabel[row] + 2) {
                painter->setPen(Qt::darkGray);
                // Row 1 sits one text height plus one pixel below row 0.
                const double y = area.top() + 2 + row * (metrics.height() + 1);
                painter->drawText(QRectF(x - width / 2, y, width, metrics.height()),
                                  Qt::AlignCenter, label);
                lastLabel[row] = x + width / 2;
                row = 1 - row;
                break;
            }
        }
    }
    // Faults get a solid 2 px line and a "Fehler" label near the bottom, with no overlap check.
    for (const FaultMark& fault : faults_) {
        const double x = xAt(fault.tMs);
        if (x < area.left() - 0.5 || x > area.right() + 0.5) {
            continue;
        }
        painter->setPen(QPen(FaultColor, 2));
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter->drawText(QPointF(x + 3, area.bottom() - 4), QStringLiteral("Fehler"));
    }
    // Restores the pen and font for whatever paints after this.
    painter->restore();
}

} // namespace brovik::server
