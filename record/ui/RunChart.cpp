/*
 * Draws one run as a chart of water temperature, setpoint and fill level against minutes since the
 * start, with step and fault markers and a hover read-out. Samples become pixel-space polylines
 * with at most four points per pixel column, and the chart is painted into a cached pixmap; paint
 * events copy the exposed part of it and draw the read-out on top. showRun() either replaces
 * everything, which invalidates the lines and the cache, or, for the same run grown on an
 * unchanged axis, appends to the lines and marks only the changed vertical strip for repainting.
 * place() derives the plot rectangle from the font and the widget size, and any change to that
 * rectangle invalidates the lines, because all their coordinates are pixels.
 */
#include "record/ui/RunChart.h"

#include "record/ui/HistoryWindow.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace brovik::record {

namespace {

// Line and marker colours; the hover swatches use the same colours, so the read-out matches the
// lines.
const QColor TemperatureColor(200, 40, 30);
const QColor SetpointColor(240, 150, 40);
const QColor FillColor(30, 90, 200);
const QColor StepColor(150, 150, 150);
const QColor StepTextColor(100, 100, 100);
const QColor FaultColor(220, 0, 0);
const QColor GridColor(228, 228, 228);
const QColor FrameColor(160, 160, 160);
const QColor CursorColor(90, 90, 90);

// Top of the temperature axis. yCelsius spreads 0 to 80 °C over the plot height, and render()
// labels nine grid lines, one every 10 °C.
constexpr double MaxCelsius = 80;
// Top of the fill axis. Because 0 to 8 l spans the same height, each litre lines up with a 10 °C
// grid line.
constexpr double MaxLitres = 8;
constexpr int Pad = 8;         // around the whole
constexpr int ZoneMargin = 2;  // the lines' room beyond the plot, over its frame
constexpr int StripMargin = 3; // beyond a line's end: its cap and join

// Flat caps and bevelled joins: at these widths they look as round ones,
// and draw three times as fast.
QPen LinePen(const QColor& color, qreal width, Qt::PenStyle style = Qt::SolidLine) {
    return QPen(color, width, style, Qt::FlatCap, Qt::BevelJoin);
}

QPen TemperaturePen() { return LinePen(TemperatureColor, 2.0); }
QPen SetpointPen() { return LinePen(SetpointColor, 1.5, Qt::DashLine); }
QPen FillPen() { return LinePen(FillColor, 1.5); }

QFont BoldFont(QFont font) {
    font.setBold(true);
    return font;
}

// Enlarges only fonts set in points; a pixel-sized font reports a pointSizeF() of -1 and keeps its
// size.
QFont TitleFont(QFont font) {
    font.setBold(true);
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 1.1);
    }
    return font;
}

// Step numbers and the fault word use a fixed 10-pixel size, whatever the widget font's size.
QFont MarkFont(QFont font) {
    font.setPixelSize(10);
    return font;
}

// The time axis' grid, in minutes: every ten; on an axis of ten or twenty
// minutes (a short run) every minute or two.
int TimeStep(double minutes) { return minutes <= 10 ? 1 : minutes <= 20 ? 2 : 10; }

// The lines of the read-out: the name, a colon, the value.
QString Number(double value, const QString& unit) {
    // One decimal in the current locale, then a space and the unit; for example, 65.27 with °C
    // gives "65.3 °C" in an English locale and "65,3 °C" in a German one.
    return QLocale().toString(value, 'f', 1) + u' ' + unit;
}

// Draws line through the points of it that reach into area (whole, when
// dashed: the dashes keep their places). Points are in time order, so their
// x never falls.
void DrawLine(QPainter& painter, const QPolygonF& points, const QRect& area, const QPen& pen) {
    // An empty polyline draws nothing, and a line lying wholly left or right of area (allowing
    // StripMargin) is skipped before the pen is set.
    if (points.isEmpty()) {
        return;
    }
    const auto xLess = [](const QPointF& p, double x) { return p.x() < x; };
    const auto xGreater = [](double x, const QPointF& p) { return x < p.x(); };
    if (points.front().x() > area.right() + 1 + StripMargin ||
        points.back().x() < area.left() - StripMargin) {
        return;
    }
    painter.setPen(pen);
    // Dashed lines are drawn whole, because cutting the polyline would restart the dash pattern at
    // the cut and shift the dashes between a strip repaint and a full one.
    if (pen.style() != Qt::SolidLine) {
        painter.drawPolyline(points);
        return;
    }
    // The binary searches rely on x never decreasing: from is the first point at or right of the
    // left edge minus StripMargin, and to is the first point beyond the right edge plus
    // StripMargin.
    auto from = std::lower_bound(points.begin(), points.end(), area.left() - StripMargin, xLess);
    auto to = std::upper_bound(from, points.end(), area.right() + 1 + StripMargin, xGreater);
    // Taking one more neighbour on each side keeps the segments that enter and leave area, so a
    // strip repaint joins up with the pixels it leaves untouched.
    if (from != points.begin()) {
        --from;
    }
    if (to != points.end()) {
        ++to;
    }
    // A lone point would draw nothing with a flat cap, so it is drawn as a round-capped dot
    // instead.
    if (to - from == 1) {
        QPen dot = pen;
        dot.setCapStyle(Qt::RoundCap);
        painter.setPen(dot);
        painter.drawPoint(*from);
    } else {
        painter.drawPolyline(&*from, static_cast<int>(to - from));
    }
}

} // namespace

// Reduces samples to at most four points per pixel column: the column's first value, its two
// extremes in the order they came, and its last. Each sample that lands in the current column
// erases that column's points and writes them again from the running first, low, high and last.
// For example, y values 100, 110, 95, 105 in one column give 100, 110, 95, 105, since the high
// came before the low and lowFirst is false. Every point sits at the column's centre, so x never
// goes back.
void RunChart::Line::add(double x, double y) {
    // floor rather than truncation, so that negative x still splits at whole pixels.
    const int at = static_cast<int>(std::floor(x));
    // A new column, or the first sample: all four running values start at this y.
    if (points.isEmpty() || at != column) {
        column = at;
        columnStart = static_cast<int>(points.size());
        first = low = high = last = y;
        lowFirst = true;
    } else {
        if (y < low) {
            low = y;
            lowFirst = false; // the other extreme came first
        }
        if (y > high) {
            high = y;
            lowFirst = true;
        }
        last = y;
        // Drops the column's earlier points; they are emitted again below from the updated values.
        points.resize(columnStart);
    }
    const double centre = column + 0.5;
    // A spread under one pixel gives a single point; for example, 100.2 and 100.8 give one point
    // at 100.5.
    if (high - low < 1.0) {
        // Within a pixel: one point does.
        points.append(QPointF(centre, (low + high) / 2));
        return;
    }
    const double ys[] = {first, lowFirst ? low : high, lowFirst ? high : low, last};
    for (const double v : ys) {
        // A value equal to the point just appended is skipped; for example, when first equals low,
        // the column gets three points instead of four.
        if (static_cast<int>(points.size()) == columnStart || points.back().y() != v) {
            points.append(QPointF(centre, v));
        }
    }
}

// Mouse tracking delivers moves without a pressed button, which the hover read-out needs.
// WA_OpaquePaintEvent is set because paintEvent covers its whole rectangle from the cache, which
// render() fills completely.
RunChart::RunChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VerlaufChart"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    place();
}

// Returns to an empty ten-minute axis and drops the hover. place() runs again because the cleared
// title no longer takes room above the plot.
void RunChart::clear() {
    title_.clear();
    startMs_ = 0;
    minutes_ = 10;
    samples_.clear();
    steps_.clear();
    faults_.clear();
    setPoints_ = 0;
    place();
    invalidate();
    hoverOff();
}

// The title moves the plot's top, so place() may invalidate the lines; the full cache is redrawn
// in either case.
void RunChart::setTitle(const QString& title) {
    if (title == title_) {
        return;
    }
    title_ = title;
    place();
    stale_ = true;
    update();
}

void RunChart::showRun(const RunData& run) {
    // prefixOf is true when had is no longer than now and its last element equals now's element at
    // the same index; only that one element is compared. more also requires the same start time
    // and an equal first sample before anything is appended.
    const auto prefixOf = [](const auto& had, const auto& now) {
        return had.size() <= now.size() && (had.empty() || now[had.size() - 1] == had.back());
    };
    // The same run with more: a live run, again a second later.
    const bool more = !samples_.empty() && run.summary.startMs == startMs_ &&
                      prefixOf(samples_, run.samples) && run.samples.front() == samples_.front() &&
                      prefixOf(steps_, run.steps) && prefixOf(faults_, run.faults);
    startMs_ = run.summary.startMs;
    // The run's length in minutes, or zero when endMs lies before startMs.
    const double span = (std::max(run.summary.endMs, run.summary.startMs) - startMs_) / 60000.0;
    // Whole ten minutes, at least ten.
    const double minutes = std::max(10.0, std::ceil(span / 10.0) * 10.0);
    // The axis is rounded up to whole tens; for example, a 23.4-minute run gets a 30-minute axis
    // and a 4-minute run a 10-minute one. A longer axis changes every x, so sameAxis rules out
    // appending.
    const bool sameAxis = minutes == minutes_;
    minutes_ = minutes;
    // A full reload also happens when the lines were invalidated (resize, font), since then there
    // is nothing valid to append to.
    if (!more || !sameAxis || !linesValid_) {
        samples_ = run.samples;
        steps_ = run.steps;
        faults_ = run.faults;
        setPoints_ = static_cast<int>(
            std::count_if(samples_.begin(), samples_.end(),
                          [](const RunSample& s) { return s.setpoint.has_value(); }));
        invalidate();
    } else {
        // strip starts empty and collects every pixel region this append changes.
        QRect strip;
        const std::size_t samplesFrom = samples_.size();
        if (run.samples.size() > samplesFrom) {
            // The column of the old last sample is included because Line::add rewrites that column
            // when new samples land in it.
            const int from = static_cast<int>(std::floor(xAt(samples_.back().tMs)));
            samples_.insert(samples_.end(),
                            run.samples.begin() + static_cast<std::ptrdiff_t>(samplesFrom),
                            run.samples.end());
            setPoints_ += static_cast<int>(std::count_if(
                samples_.begin() + static_cast<std::ptrdiff_t>(samplesFrom), samples_.end(),
                [](const RunSample& s) { return s.setpoint.has_value(); }));
            // Continues the existing lines from the first new sample.
            addSamples(samplesFrom);
            const int to = static_cast<int>(std::floor(xAt(samples_.back().tMs)));
            // The strip spans the zone's full height, since any value in those columns may have
            // changed, plus StripMargin for caps and joins beyond the ends.
            strip = QRect(QPoint(from - StripMargin, zone_.top()),
                          QPoint(to + StripMargin, zone_.bottom()));
        }
        const std::size_t stepsFrom = steps_.size();
        const std::size_t faultsFrom = faults_.size();
        // Label counts are taken before layOutMarks, so only the labels it adds now widen the
        // strip.
        const std::size_t stepLabelsFrom = stepLabels_.size();
        const std::size_t faultLabelsFrom = faultLabels_.size();
        // This relies on run.steps and run.faults starting with the marks already held, which more
        // checked with prefixOf.
        steps_.insert(steps_.end(), run.steps.begin() + static_cast<std::ptrdiff_t>(stepsFrom),
                      run.steps.end());
        faults_.insert(faults_.end(), run.faults.begin() + static_cast<std::ptrdiff_t>(faultsFrom),
                       run.faults.end());
        layOutMarks(stepsFrom, faultsFrom);
        // A marker's repaint strip is its pixel column plus halfWidth on each side: 1 for the
        // one-pixel dotted step line, 2 for the two-pixel fault line.
        const auto markStrip = [this](qint64 tMs, int halfWidth) {
            const int x = static_cast<int>(std::floor(xAt(tMs)));
            return QRect(QPoint(x - halfWidth, zone_.top()), QPoint(x + halfWidth, zone_.bottom()));
        };
        for (std::size_t i = stepsFrom; i < steps_.size(); ++i) {
            strip |= markStrip(steps_[i].tMs, 1);
        }
        for (std::size_t i = faultsFrom; i < faults_.size(); ++i) {
            strip |= markStrip(faults_[i].tMs, 2);
        }
        for (std::size_t i = stepLabelsFrom; i < stepLabels_.size(); ++i) {
            // Step labels are widened by 2 px because renderPlot fills their background 1 px
            // beyond the text rectangle.
            strip |= stepLabels_[i].rect.toAlignedRect().adjusted(-2, 0, 2, 0);
        }
        for (std::size_t i = faultLabelsFrom; i < faultLabels_.size(); ++i) {
            strip |= faultLabels_[i].rect.toAlignedRect().adjusted(-1, 0, 1, 0);
        }
        // Clipped to zone_, the only area renderPlot repaints. staleStrip_ accumulates until the
        // next paint, so several appends before one paint are all redrawn.
        strip &= zone_;
        if (!strip.isEmpty()) {
            staleStrip_ |= strip;
            update(strip);
        }
    }
    if (mouse_) {
        hoverAt(*mouse_); // what lies under the mouse may have come or moved
    }
}

// The step numbers of all markers held, in the order received, whether or not they fall on the
// plot.
std::vector<int> RunChart::stepsMarked() const {
    std::vector<int> steps;
    steps.reserve(steps_.size());
    for (const StepMark& mark : steps_) {
        steps.push_back(mark.step);
    }
    return steps;
}

// The total polyline points held across temperature, fill and every setpoint segment, which is a
// measure of what each full redraw strokes.
int RunChart::drawnPoints() const {
    int points = static_cast<int>(temperature_.points.size() + fill_.points.size());
    for (const Line& line : setpoints_) {
        points += static_cast<int>(line.points.size());
    }
    return points;
}

// Maps a time to x. For example, with a plot left of 50 and a width of 600 on a 10-minute axis, a
// sample 5 minutes after the start lands at 50 + 600 × 5/10 = 350. Times beyond the axis fall
// right of the plot.
double RunChart::xAt(qint64 tMs) const {
    return plot_.left() + plot_.width() * ((tMs - startMs_) / 60000.0) / minutes_;
}

// 80 °C maps to plot_.top() and 0 °C to plot_.top() + height; values above 80 land above the plot
// and are clipped when drawn.
double RunChart::yCelsius(double celsius) const {
    return plot_.top() + plot_.height() * (1.0 - celsius / MaxCelsius);
}

// The same mapping for the fill level, 0 to 8 l.
double RunChart::yLitres(double litres) const {
    return plot_.top() + plot_.height() * (1.0 - litres / MaxLitres);
}

// Reserves room around the plot from font metrics. The top holds the title and half a label line,
// the sides hold the rotated axis titles and the tick labels ("80" on the left, "8" on the right),
// and the bottom holds the tick labels, the time-axis title and the legend. ZoneMargin leaves room
// for the zone, which extends two pixels beyond the plot.
void RunChart::place() {
    placedFor_ = size();
    const QFontMetrics metrics(font());
    const QFontMetrics bold(BoldFont(font()));
    const QFontMetrics title(TitleFont(font()));
    const int top = Pad + (title_.isEmpty() ? 0 : title.height() + 6) + metrics.height() / 2;
    const int axisTitle = Pad + bold.height() + 6;
    const int left = axisTitle + metrics.horizontalAdvance(QStringLiteral("80")) + 4 + ZoneMargin;
    const int right = axisTitle + metrics.horizontalAdvance(QStringLiteral("8")) + 4 + ZoneMargin;
    const int bottom =
        ZoneMargin + 4 + metrics.height() + 4 + bold.height() + 8 + metrics.height() + Pad;
    QRect plot(QPoint(left, top), QPoint(width() - 1 - right, height() - 1 - bottom));
    // Under 20 pixels either way the plot is empty: render() then draws only the title, and
    // nothing is laid out or hovered.
    if (plot.width() < 20 || plot.height() < 20) {
        plot = QRect();
    }
    // Only a real change of the plot invalidates the lines, since every stored point is in pixels
    // of the old plot.
    if (plot != plot_) {
        plot_ = plot;
        zone_ = plot.adjusted(-ZoneMargin, -ZoneMargin, ZoneMargin, ZoneMargin);
        linesValid_ = false;
        stale_ = true;
    }
}

// Forces the lines to be rebuilt and the whole cache redrawn at the next paint; any pending strip
// is dropped because the full redraw covers it.
void RunChart::invalidate() {
    linesValid_ = false;
    stale_ = true;
    staleStrip_ = QRect();
    update();
}

// Rebuilds lines and labels lazily from image(), so several invalidations before one paint cost
// only one rebuild.
void RunChart::ensureLines() {
    if (linesValid_) {
        return;
    }
    temperature_ = Line{};
    fill_ = Line{};
    setpoints_.clear();
    stepLabels_.clear();
    faultLabels_.clear();
    // Both label rows start far to the left, so the first step label always fits.
    stepLabelEnd_[0] = stepLabelEnd_[1] = -1e9;
    stepLabelRow_ = 0;
    if (!plot_.isEmpty()) {
        // Line::add keeps at most four points per pixel column, so the reserve is the smaller of
        // the sample count and four per column.
        temperature_.points.reserve(static_cast<qsizetype>(
            std::min<std::size_t>(samples_.size(), 4 * static_cast<std::size_t>(plot_.width()))));
        fill_.points.reserve(temperature_.points.capacity());
        addSamples(0);
        layOutMarks(0, 0);
    }
    // Marked valid even with an empty plot, where there is nothing to build.
    linesValid_ = true;
    stale_ = true;
}

// Feeds samples from index from onward into the lines; it is called with 0 for a rebuild and with
// the old sample count for an append.
void RunChart::addSamples(std::size_t from) {
    if (plot_.isEmpty()) {
        return;
    }
    for (std::size_t i = from; i < samples_.size(); ++i) {
        const RunSample& s = samples_[i];
        const double x = xAt(s.tMs);
        temperature_.add(x, yCelsius(s.temperature));
        fill_.add(x, yLitres(s.fillL));
        if (s.setpoint) {
            // A setpoint line breaks where samples lack a setpoint: each stretch of setpoint
            // samples opens its own Line, so nothing is drawn across the gap. With from > 0, i - 1
            // is the last old sample, so an ongoing setpoint continues its line.
            if (i == 0 || !samples_[i - 1].setpoint) {
                setpoints_.push_back(Line{});
            }
            setpoints_.back().add(x, yCelsius(*s.setpoint));
        }
    }
}

// Appends labels for the steps from stepsFrom and the faults from faultsFrom onward. stepLabelRow_
// and stepLabelEnd_ persist between calls, so an append continues the layout left by a rebuild.
void RunChart::layOutMarks(std::size_t stepsFrom, std::size_t faultsFrom) {
    if (plot_.isEmpty()) {
        return;
    }
    const QFontMetricsF metrics(MarkFont(font()));
    const double right = plot_.left() + plot_.width();
    // Numbers in two rows, so that close steps still show theirs; a number
    // that would overlap the one before in its row is left out.
    for (std::size_t i = stepsFrom; i < steps_.size(); ++i) {
        // Snapped to the centre of its pixel column, the same x that renderPlot uses for the
        // dotted line.
        const double x = std::floor(xAt(steps_[i].tMs)) + 0.5;
        if (x < plot_.left() || x > right) {
            continue;
        }
        const QString text = QString::number(steps_[i].step);
        const double width = metrics.horizontalAdvance(text);
        int& row = stepLabelRow_;
        // Tries the current row and then the other; after a label is placed, the next one starts
        // in the other row. For example, with labels 6 px wide at x 100, 104 and 108, the first
        // goes in row 0 (ending at 103) and the second in row 1 (ending at 107). The third starts
        // at 105, which is not more than 2 px past either end, so it is dropped and the next label
        // tries row 0 again.
        for (int tries = 0; tries < 2; ++tries, row = 1 - row) {
            if (x - width / 2 > stepLabelEnd_[row] + 2) {
                // Row 1 sits one text height plus one pixel below row 0, and both start 2 px under
                // the plot's top.
                const double y = plot_.top() + 2 + row * (metrics.height() + 1);
                stepLabels_.push_back({QRectF(x - width / 2, y, width, metrics.height()), text});
                stepLabelEnd_[row] = x + width / 2;
                row = 1 - row;
                break;
            }
        }
    }
    const QString faultWord = QStringLiteral("Fehler");
    const double width = metrics.horizontalAdvance(faultWord);
    for (std::size_t i = faultsFrom; i < faults_.size(); ++i) {
        const double x = xAt(faults_[i].tMs);
        if (x < plot_.left() || x > right) {
            continue;
        }
        // Right of its line, or left of it at the right end.
        const double textLeft = x + 4 + width <= right ? x + 4 : x - 4 - width;
        // Fault labels all sit 3 px above the plot's bottom and are not checked against each other
        // for overlap.
        faultLabels_.push_back(
            {QRectF(textLeft, plot_.bottom() - 3 - metrics.height(), width, metrics.height()),
             faultWord});
    }
}

// Brings the cached pixmap up to date and returns it: a full render() when stale_, otherwise
// staleStrip_ repainted over the existing pixels, otherwise nothing. lastDrawn_ records which of
// these happened, as the widget rectangle, the strip or an empty rectangle.
const QPixmap& RunChart::image() {
    if (placedFor_ != size()) {
        place(); // resized while hidden: the resize event comes when it shows
    }
    ensureLines();
    // The cache is sized in device pixels; for example, a 1000×400 widget at ratio 2 gets a
    // 2000×800 pixmap. setDevicePixelRatio lets painting keep using widget coordinates.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (cache_.size() != pixels) {
        cache_ = QPixmap(pixels);
        cache_.setDevicePixelRatio(ratio);
        stale_ = true;
    }
    if (stale_) {
        render();
        lastDrawn_ = rect();
    } else if (!staleStrip_.isEmpty()) {
        QPainter painter(&cache_);
        renderPlot(painter, staleStrip_);
        lastDrawn_ = staleStrip_;
    } else {
        lastDrawn_ = QRect();
    }
    // Both flags are cleared only here, once the cache has taken every pending change.
    stale_ = false;
    staleStrip_ = QRect();
    return cache_;
}

// Redraws the whole cache: background, title, axis labels and titles and legend, then the plot
// zone through renderPlot.
void RunChart::render() {
    QPainter painter(&cache_);
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    painter.fillRect(rect(), base);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(text);

    if (!title_.isEmpty()) {
        const QFont font = TitleFont(this->font());
        const QFontMetrics metrics(font);
        painter.setFont(font);
        // The title is elided on the right to the widget width less the padding.
        painter.drawText(QRect(Pad, Pad, width() - 2 * Pad, metrics.height()), Qt::AlignCenter,
                         metrics.elidedText(title_, Qt::ElideRight, width() - 2 * Pad));
    }
    // Without a plot only the title is drawn.
    if (plot_.isEmpty()) {
        return;
    }

    const QFont font = this->font();
    const QFontMetrics metrics(font);
    const QFont bold = BoldFont(font);
    const QFontMetrics boldMetrics(bold);
    painter.setFont(font);
    // The two value axes: °C on the left, litres on the right, the same
    // nine lines of the grid.
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("80"));
    // The left labels run 0 to 80 °C and the right ones 0 to 8 l at the same heights, because both
    // scales map their maximum to the plot top.
    for (int tick = 0; tick <= 8; ++tick) {
        const double y = yCelsius(tick * 10.0) - metrics.height() / 2.0;
        painter.drawText(QRectF(zone_.left() - 4 - labelWidth, y, labelWidth, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(tick * 10));
        painter.drawText(QRectF(zone_.right() + 1 + 4, y, labelWidth, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(tick));
    }
    // The time axis: a number at every line of the grid, or at every
    // second, ... when they would crowd.
    const int step = TimeStep(minutes_);
    // perStep is the pixel spacing of the grid lines, and every is how many grid steps each label
    // spans so that labels as wide as the largest minute number plus 12 px do not overlap. For
    // example, a 10-minute axis (step 1) on a 100 px plot gives a perStep of 10, and a widest of
    // 26 px gives every = 3, with labels at 0, 3, 6 and 9.
    const double perStep = plot_.width() * step / minutes_;
    const int widest = metrics.horizontalAdvance(QString::number(static_cast<int>(minutes_))) + 12;
    const int every = std::max(1, static_cast<int>(std::ceil(widest / perStep)));
    const int ticks = static_cast<int>(std::lround(minutes_ / step));
    const int labelTop = zone_.bottom() + 1 + 4;
    for (int tick = 0; tick <= ticks; tick += every) {
        const double x = plot_.left() + tick * perStep;
        painter.drawText(QRectF(x - widest / 2.0, labelTop, widest, metrics.height()),
                         Qt::AlignCenter, QString::number(tick * step));
    }
    painter.setFont(bold);
    const int axisTitleTop = labelTop + metrics.height() + 4;
    painter.drawText(QRect(plot_.left(), axisTitleTop, plot_.width(), boldMetrics.height()),
                     Qt::AlignCenter, QStringLiteral("Zeit seit Start (min)"));
    // Draws title centred along the plot's height with its centre at centreX, rotated a quarter
    // turn so that it reads upward.
    const auto upright = [&](double centreX, const QString& title) {
        painter.save();
        painter.translate(centreX, plot_.center().y() + 0.5);
        painter.rotate(-90);
        painter.drawText(QRectF(-plot_.height() / 2.0, -boldMetrics.height() / 2.0, plot_.height(),
                                boldMetrics.height()),
                         Qt::AlignCenter, title);
        painter.restore();
    };
    upright(Pad + boldMetrics.height() / 2.0, QStringLiteral("Temperatur (°C)"));
    upright(width() - Pad - boldMetrics.height() / 2.0, QStringLiteral("Füllstand (l)"));

    // The legend, centred below.
    painter.setFont(font);
    struct Entry {
        QString name;
        QPen pen;
    };
    const Entry entries[] = {{QStringLiteral("Temperatur"), TemperaturePen()},
                             {QStringLiteral("Sollwert"), SetpointPen()},
                             {QStringLiteral("Füllstand"), FillPen()}};
    constexpr int Swatch = 22, Gap = 5, Between = 20;
    // Starts at -Between so that the total has no gap after the last entry.
    int legendWidth = -Between;
    for (const Entry& e : entries) {
        legendWidth += Swatch + Gap + metrics.horizontalAdvance(e.name) + Between;
    }
    const int legendTop = axisTitleTop + boldMetrics.height() + 8;
    double x = (width() - legendWidth) / 2.0;
    for (const Entry& e : entries) {
        const double y = legendTop + metrics.height() / 2.0;
        QPen pen = e.pen;
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(x, y), QPointF(x + Swatch, y));
        x += Swatch + Gap;
        const int nameWidth = metrics.horizontalAdvance(e.name);
        painter.setPen(text);
        painter.drawText(QRectF(x, legendTop, nameWidth, metrics.height()), Qt::AlignCenter,
                         e.name);
        x += nameWidth + Between;
    }

    // The plot zone is drawn last, over its full extent.
    renderPlot(painter, zone_);
}

// Repaints the part of the zone inside clip, from a fresh background up: grid, frame, markers,
// lines and labels. render() calls it for the whole zone and image() for staleStrip_ alone, so it
// must paint every pixel of area itself.
void RunChart::renderPlot(QPainter& painter, const QRect& clip) const {
    const QRect area = clip & zone_;
    if (area.isEmpty() || plot_.isEmpty()) {
        return;
    }
    painter.save();
    painter.setClipRect(area);
    const QColor base = palette().color(QPalette::Base);
    painter.fillRect(area, base);

    // The grid and the frame, on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Only the seven inner lines; the lines at 0 and 80 °C are left to the frame.
    for (int tick = 1; tick < 8; ++tick) {
        const int y = static_cast<int>(std::floor(yCelsius(tick * 10.0)));
        painter.fillRect(QRect(plot_.left(), y, plot_.width(), 1), GridColor);
    }
    const int step = TimeStep(minutes_);
    // Vertical lines at each step strictly inside the axis, for example minutes 1 to 9 on a
    // 10-minute axis.
    for (int tick = 1; tick * step < minutes_; ++tick) {
        const int x =
            static_cast<int>(std::floor(plot_.left() + plot_.width() * tick * step / minutes_));
        painter.fillRect(QRect(x, plot_.top(), 1, plot_.height()), GridColor);
    }
    // The frame lies one pixel outside the plot, inside zone_'s two-pixel margin.
    const QRect frame = plot_.adjusted(-1, -1, 1, 1);
    painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), FrameColor);
    painter.fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), FrameColor);
    painter.fillRect(QRect(frame.left(), frame.top(), 1, frame.height()), FrameColor);
    painter.fillRect(QRect(frame.right(), frame.top(), 1, frame.height()), FrameColor);

    // Step beginnings dotted, faults in red, under the lines.
    const double right = plot_.left() + plot_.width();
    painter.setPen(QPen(StepColor, 1, Qt::DotLine));
    for (const StepMark& mark : steps_) {
        const double x = std::floor(xAt(mark.tMs)) + 0.5;
        // The area tests allow a pixel of slack, so a line on the strip's edge is still redrawn.
        if (x >= plot_.left() && x <= right && x >= area.left() - 1 && x <= area.right() + 2) {
            painter.drawLine(QPointF(x, plot_.top()), QPointF(x, plot_.bottom() + 1));
        }
    }
    painter.setPen(QPen(FaultColor, 2, Qt::SolidLine, Qt::FlatCap));
    for (const FaultMark& fault : faults_) {
        // A two-pixel flat line centred on floor(x) + 1 covers the columns floor(x) and floor(x) +
        // 1.
        const double x = std::floor(xAt(fault.tMs)) + 1.0;
        if (x >= plot_.left() && x <= right + 1 && x >= area.left() - 2 && x <= area.right() + 3) {
            painter.drawLine(QPointF(x, plot_.top()), QPointF(x, plot_.bottom() + 1));
        }
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    // Fill first and temperature last, so the temperature line lies on top.
    DrawLine(painter, fill_.points, area, FillPen());
    for (const Line& line : setpoints_) {
        DrawLine(painter, line.points, area, SetpointPen());
    }
    DrawLine(painter, temperature_.points, area, TemperaturePen());

    // The numbers over everything.
    painter.setFont(MarkFont(font()));
    painter.setPen(StepTextColor);
    for (const Label& label : stepLabels_) {
        if (label.rect.intersects(QRectF(area).adjusted(-1, 0, 1, 0))) {
            // Each step number gets a background one pixel wider than its text, so it stays
            // readable over the lines.
            painter.fillRect(label.rect.adjusted(-1, 0, 1, 0), base);
            painter.drawText(label.rect, Qt::AlignCenter, label.text);
        }
    }
    painter.setPen(FaultColor);
    for (const Label& label : faultLabels_) {
        if (label.rect.intersects(QRectF(area).adjusted(-1, 0, 1, 0))) {
            painter.drawText(label.rect, Qt::AlignCenter, label.text);
        }
    }
    painter.restore();
}

// Returns the sample nearest the middle of the pixel column under pos. It returns nothing outside
// the plot, with no samples, or when that column lies wholly before the first sample or after the
// last. For example, a 10-minute axis over 600 px gives 1000 ms per pixel; the column 30 px in
// spans 30000 to 31000 ms after the start, its middle is 30500, and of samples at 30000 and 31000
// the earlier wins the tie. The binary search needs samples_ in time order.
std::optional<RunSample> RunChart::sampleAt(QPoint pos) const {
    if (samples_.empty() || !plot_.contains(pos)) {
        return std::nullopt;
    }
    // The times of pos' pixel column.
    const double msPerPixel = minutes_ * 60000.0 / plot_.width();
    const double columnMs = startMs_ + (pos.x() - plot_.left()) * msPerPixel;
    if (columnMs + msPerPixel <= samples_.front().tMs || columnMs > samples_.back().tMs) {
        return std::nullopt;
    }
    const double tMs = columnMs + msPerPixel / 2;
    auto after = std::lower_bound(samples_.begin(), samples_.end(), tMs,
                                  [](const RunSample& s, double t) { return s.tMs < t; });
    if (after == samples_.end() ||
        (after != samples_.begin() && tMs - std::prev(after)->tMs <= after->tMs - tMs)) {
        --after;
    }
    return *after;
}

// Builds the read-out's lines, each as "name: value", which BoxFor and drawHover split at ": ".
// Both the old and the new hover rectangles are scheduled for repaint, so the old read-out is
// restored from the cache.
void RunChart::hoverAt(QPoint pos) {
    const std::optional<RunSample> sample = sampleAt(pos);
    if (!sample) {
        hoverOff();
        return;
    }
    Hover hover{pos, *sample, {}, {}};
    hover.lines
        << QStringLiteral("Zeit seit Start: %1").arg(DurationText(sample->tMs - startMs_))
        << QStringLiteral("Temperatur: %1").arg(Number(sample->temperature, QStringLiteral("°C")));
    if (sample->setpoint) {
        hover.lines
            << QStringLiteral("Sollwert: %1").arg(Number(*sample->setpoint, QStringLiteral("°C")));
    }
    hover.lines << QStringLiteral("Füllstand: %1").arg(Number(sample->fillL, QStringLiteral("l")))
                << QStringLiteral("Schritt: %1").arg(sample->step);
    hover.rect = hoverRect(hover);
    if (hover_) {
        update(hover_->rect);
    }
    update(hover.rect);
    hover_ = std::move(hover);
}

// Repaints the old read-out's area from the cache and forgets the read-out.
void RunChart::hoverOff() {
    if (hover_) {
        update(hover_->rect);
        hover_.reset();
    }
}

namespace {

// The read-out's box and what it holds, beside the cursor line at x.
struct Box {
    QRect rect;
    int nameWidth = 0;
};

constexpr int BoxPad = 6;
constexpr int SwatchWidth = 12;
constexpr int CursorGap = 12;

// Sizes the box from the widest name and the widest value and places it 12 px right of the cursor,
// or 12 px left when it would pass the plot's right edge. Its top is 12 px below the mouse, held
// between plot top + 2 and plot bottom − 2 − height. std::max keeps that range valid when the box
// is taller than the plot, which pins it at the top.
Box BoxFor(const QStringList& lines, const QFontMetrics& metrics, int cursorX, QPoint mouse,
           const QRect& plot) {
    Box box;
    int valueWidth = 0;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        box.nameWidth = std::max(box.nameWidth, metrics.horizontalAdvance(line.left(colon)));
        valueWidth = std::max(valueWidth, metrics.horizontalAdvance(line.mid(colon + 2)));
    }
    const int width = BoxPad + SwatchWidth + 4 + box.nameWidth + 12 + valueWidth + BoxPad;
    const int height = BoxPad * 2 + metrics.height() * static_cast<int>(lines.size());
    int left = cursorX + CursorGap;
    if (left + width > plot.right()) {
        left = cursorX - CursorGap - width;
    }
    const int top = std::clamp(mouse.y() + CursorGap, plot.top() + 2,
                               std::max(plot.top() + 2, plot.bottom() - 2 - height));
    box.rect = QRect(left, top, width, height);
    return box;
}

// Picks a line's colour by its name; an invalid colour, as for the time and step lines, means no
// swatch.
QColor SwatchFor(const QString& line) {
    if (line.startsWith(QStringLiteral("Temperatur"))) {
        return TemperatureColor;
    }
    if (line.startsWith(QStringLiteral("Sollwert"))) {
        return SetpointColor;
    }
    if (line.startsWith(QStringLiteral("Füllstand"))) {
        return FillColor;
    }
    return {};
}

} // namespace

// The area drawHover touches: 5 px either side of the cursor column over the zone's height, which
// covers the cursor and its 4-px dots, united with the box grown by a pixel. hoverAt and hoverOff
// repaint exactly this area.
QRect RunChart::hoverRect(const Hover& hover) const {
    const int x = static_cast<int>(std::floor(xAt(hover.sample.tMs)));
    QRect rect(QPoint(x - 5, zone_.top()), QPoint(x + 5, zone_.bottom()));
    const Box box = BoxFor(hover.lines, QFontMetrics(font()), x, hover.pos, plot_);
    return rect | box.rect.adjusted(-1, -1, 1, 1);
}

// Paints onto the widget over the cached image and never into the cache, so removing the read-out
// only needs the cache copied back.
void RunChart::drawHover(QPainter& painter, const Hover& hover) const {
    painter.save();
    const int cursor = static_cast<int>(std::floor(xAt(hover.sample.tMs)));
    painter.setClipRect(zone_);
    painter.fillRect(QRect(cursor, plot_.top(), 1, plot_.height()), CursorColor);

    // The values on their lines.
    painter.setRenderHint(QPainter::Antialiasing);
    const double x = cursor + 0.5;
    const auto dot = [&](double y, const QColor& color) {
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(color);
        painter.drawEllipse(QPointF(x, y), 4, 4);
    };
    dot(yLitres(hover.sample.fillL), FillColor);
    if (hover.sample.setpoint) {
        dot(yCelsius(*hover.sample.setpoint), SetpointColor);
    }
    dot(yCelsius(hover.sample.temperature), TemperatureColor);

    const QFontMetrics metrics(font());
    const Box box = BoxFor(hover.lines, metrics, cursor, hover.pos, plot_);
    // The box may reach outside the zone, so clipping is turned off for it.
    painter.setClipping(false);
    painter.setPen(QPen(FrameColor, 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Shrunk by one pixel because an unantialiased outline is drawn one pixel beyond the
    // rectangle's width and height.
    painter.drawRect(box.rect.adjusted(0, 0, -1, -1));
    painter.setRenderHint(QPainter::Antialiasing, true);
    int y = box.rect.top() + BoxPad;
    const int nameLeft = box.rect.left() + BoxPad + SwatchWidth + 4;
    for (const QString& line : hover.lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const QColor swatch = SwatchFor(line);
        if (swatch.isValid()) {
            QPen pen(swatch, 2.5,
                     line.startsWith(QStringLiteral("Sollwert")) ? Qt::DashLine : Qt::SolidLine,
                     Qt::FlatCap);
            painter.setPen(pen);
            const double mid = y + metrics.height() / 2.0;
            painter.drawLine(QPointF(box.rect.left() + BoxPad, mid),
                             QPointF(box.rect.left() + BoxPad + SwatchWidth, mid));
        }
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(nameLeft, y, box.nameWidth, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, line.left(colon));
        painter.drawText(QRect(nameLeft + box.nameWidth + 12, y,
                               box.rect.right() - BoxPad - (nameLeft + box.nameWidth + 12) + 1,
                               metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, line.mid(colon + 2));
        y += metrics.height();
    }
    painter.restore();
}

// Copies only the exposed rectangle from the cache, scaling the source rectangle by the pixmap's
// device pixel ratio, then draws the read-out over it.
void RunChart::paintEvent(QPaintEvent* event) {
    const QPixmap& pixmap = image();
    QPainter painter(this);
    const QRect r = event->rect();
    const qreal ratio = pixmap.devicePixelRatio();
    painter.drawPixmap(r, pixmap,
                       QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
    if (hover_) {
        drawHover(painter, *hover_);
    }
}

// A new size means a new plot and a new cache, and the read-out is recomputed because the x and y
// mappings have moved.
void RunChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
    stale_ = true;
    if (mouse_) {
        hoverAt(*mouse_);
    }
}

// Font, palette and style changes alter metrics and colours, so the layout and every cached pixel
// are redone.
void RunChart::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        place();
        invalidate();
    }
}

// The position is kept so that showRun and resizeEvent can refresh the read-out without a new
// mouse event.
void RunChart::mouseMoveEvent(QMouseEvent* event) {
    mouse_ = event->position().toPoint();
    hoverAt(*mouse_);
    QWidget::mouseMoveEvent(event);
}

void RunChart::leaveEvent(QEvent* event) {
    mouse_.reset();
    hoverOff();
    QWidget::leaveEvent(event);
}

} // namespace brovik::record
