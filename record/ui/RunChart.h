#pragma once

// The chart of one run: temperature and set-point (°C, left axis) and fill
// level (l, right axis) over the minutes since its start, each step's
// beginning marked with its number, each fault in red; above it a title,
// below it a legend. Drawn with QPainter alone.
//
// The series, axes and marks are drawn once into a pixmap, again only when
// the size, the time axis or the run changes; the read-out under the mouse
// (a cursor line, the values there in a small box) is drawn on top of it.
// Each line keeps at most four points per pixel column (the column's first,
// lowest, highest and last value; one where they lie within a pixel), so a
// run of hours draws about as fast as one of minutes. The same run shown again with more (a live run, every second)
// adds its new samples to the lines and draws again only the strip of the
// pixmap they change.

#include "record/core/RunRecord.h"

#include <QPixmap>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

namespace brovik::record {

class RunChart : public QWidget {
    Q_OBJECT
public:
    explicit RunChart(QWidget* parent = nullptr);

    // Shows run (replacing what was shown; the title stays).
    void showRun(const RunData& run);
    // Shows nothing, without a title.
    void clear();
    void setTitle(const QString& title);
    QString title() const { return title_; }

    // What is shown, for the tests: the samples in the temperature, the
    // set-point and the fill level, and the step numbers marked.
    int temperaturePoints() const { return static_cast<int>(samples_.size()); }
    int setPointPoints() const { return setPoints_; }
    int fillPoints() const { return static_cast<int>(samples_.size()); }
    std::vector<int> stepsMarked() const;
    int faultsMarked() const { return static_cast<int>(faults_.size()); }
    // The points the lines are drawn through, all lines together.
    int drawnPoints() const;

    // Where the series are drawn, in the widget.
    QRect plotArea() const { return plot_; }
    // The time axis: 0 to this many minutes.
    double minutesShown() const { return minutes_; }
    // The sample under pos: the nearest in time, if pos lies in the plot and
    // its pixel column not wholly before the first sample or after the last.
    std::optional<RunSample> sampleAt(QPoint pos) const;
    // The read-out shown under the mouse, one "Name: value" a line; empty
    // when none is shown.
    QString readout() const { return hover_ ? hover_->lines.join(u'\n') : QString(); }

    // The chart as drawn, without the read-out: brings the pixmap up to
    // date (painting does it too).
    const QPixmap& image();
    // What the last image() drew again: the whole, a strip, or nothing.
    QRect lastDrawn() const { return lastDrawn_; }

    QSize sizeHint() const override { return {800, 480}; }
    QSize minimumSizeHint() const override { return {360, 240}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // One line, in widget coordinates, thinned to at most four points per
    // pixel column, at its middle; samples are added in time order.
    struct Line {
        QPolygonF points;
        int column = 0;      // the column being filled
        int columnStart = 0; // its first point in points
        double first = 0, low = 0, high = 0, last = 0;
        bool lowFirst = true;
        void add(double x, double y);
    };
    struct Label {
        QRectF rect;
        QString text;
    };
    struct Hover {
        QPoint pos;
        RunSample sample;
        QStringList lines;
        QRect rect; // what it covers
    };

    double xAt(qint64 tMs) const;
    double yCelsius(double celsius) const;
    double yLitres(double litres) const;
    // Places title, axes and plot for the widget's size and font.
    void place();
    // Everything is drawn again, the lines laid out anew.
    void invalidate();
    // Lays out the lines and marks for the plot and time axis, if not done.
    void ensureLines();
    void addSamples(std::size_t from);
    void layOutMarks(std::size_t stepsFrom, std::size_t faultsFrom);
    void render();
    // Everything inside the plot's zone that clip touches.
    void renderPlot(QPainter& painter, const QRect& clip) const;
    void hoverAt(QPoint pos);
    void hoverOff();
    QRect hoverRect(const Hover& hover) const;
    void drawHover(QPainter& painter, const Hover& hover) const;

    QString title_;
    qint64 startMs_ = 0;
    double minutes_ = 10; // the time axis' end
    std::vector<RunSample> samples_;
    std::vector<StepMark> steps_;
    std::vector<FaultMark> faults_;
    int setPoints_ = 0;

    // Where the series go; and the zone renderPlot() draws: the plot with
    // its frame and room for the lines' width.
    QSize placedFor_;
    QRect plot_;
    QRect zone_;
    // Laid out for plot_ and the time axis.
    bool linesValid_ = false;
    Line temperature_;
    Line fill_;
    std::vector<Line> setpoints_; // one per stretch of heating
    std::vector<Label> stepLabels_;
    std::vector<Label> faultLabels_;
    double stepLabelEnd_[2] = {-1e9, -1e9}; // right end of each row's last number
    int stepLabelRow_ = 0;                  // the row the next number tries first

    // The pixmap, and what of it must be drawn again.
    QPixmap cache_;
    bool stale_ = true;
    QRect staleStrip_;
    QRect lastDrawn_;

    std::optional<QPoint> mouse_; // over the chart
    std::optional<Hover> hover_;
};

} // namespace brovik::record
