#pragma once

// The chart of one run: temperature and set-point (°C, left axis) and fill
// level (l, right axis) over the minutes since its start, each step's
// beginning marked with its number, each fault in red.

#include "server/core/RunRecord.h"

#include <QChartView>
#include <vector>

class QLineSeries;
class QValueAxis;

namespace brovik::server {

class RunChart : public QChartView {
    Q_OBJECT
public:
    explicit RunChart(QWidget* parent = nullptr);

    // Shows run (replacing what was shown).
    void showRun(const RunData& run);
    void clear();

    // What is shown, for the tests: points of the temperature, set-point
    // and fill level, and the step numbers marked.
    int temperaturePoints() const;
    int setPointPoints() const;
    int fillPoints() const;
    std::vector<int> stepsMarked() const;
    int faultsMarked() const { return static_cast<int>(faults_.size()); }

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    double minutes(qint64 tMs) const { return (tMs - startMs_) / 60000.0; }

    QLineSeries* temperatur_;
    QLineSeries* fuellstand_;
    // One series per stretch of heating, so that the line has gaps.
    std::vector<QLineSeries*> soll_;
    QValueAxis* time_;
    QValueAxis* celsius_;
    QValueAxis* litres_;
    qint64 startMs_ = 0;
    std::vector<StepMark> steps_;
    std::vector<FaultMark> faults_;
};

} // namespace brovik::server
