/*
 * Turns the fleet's machine records into table cells. reload and machineChanged copy each
 * MachineRecord into a MachineView with ViewOf, and data answers every role from those copies
 * alone, so a row shows what the fleet held when it was last told about that machine. DisplayRole
 * gives the German cell texts and UserRole the raw values the window's proxy sorts by, with
 * sentinels for missing values. BackgroundRole marks good, bad and unknown states, and ToolTipRole
 * adds details, with every text from the network passed through PlainTip. A one-minute timer
 * re-announces the "seit" column so that its elapsed text keeps ageing between messages.
 */
#include "fleet/ui/FleetTableModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QTextDocument>

namespace brovik::fleet {

namespace {

// An absent value gives an empty cell. Otherwise the default locale formats it; main sets that
// locale to German, so 71.5 with one decimal shows as "71,5".
QString Number(std::optional<double> value, int decimals) {
    return value ? QLocale().toString(*value, 'f', decimals) : QString();
}

// Zero or a negative time counts as "no time" and gives an empty cell rather than a date near the
// epoch. The year is shown with two digits.
QString DateTimeText(qint64 ms) {
    return ms > 0 ? QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral("dd.MM.yy HH:mm"))
                  : QString();
}

// Good (green) marks an online machine and a held verdict, Bad (red) anything to check, and Quiet
// (grey) an unknown connection or a "none" verdict.
const QColor Good(0xd8, 0xf0, 0xd8);
const QColor Bad(0xf8, 0xd0, 0xd0);
const QColor Quiet(0xe8, 0xe8, 0xe8);

// The mark of a time further ahead of the fleet's clock than AheadBoundMs.
const QString Ahead = QStringLiteral(" (Zeit voraus)");
// The bound is shown in whole minutes by integer division: a bound of 300000 ms would read "5
// min".
const QString AheadTip = QStringLiteral("Die Zeit der Maschine liegt mehr als %1 min vor der Uhr "
                                        "der Flotte: ihre Uhr prüfen")
                             .arg(AheadBoundMs / 60000);

// Red only when both the value and its target are known and the value is strictly below the
// target. A value equal to its target counts as met, and a missing target never colours the cell.
bool Missed(std::optional<double> value, std::optional<double> target) {
    return value && target && *value < *target;
}

} // namespace

QString PlainTip(const QString& text) {
    // A tooltip is rich text when it looks like it (Qt::mightBeRichText):
    // then escaped inside <qt>, it shows every character as sent.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

// reload fills the views before any view is attached. The ageing timer then fires every 60 s for
// as long as the model lives.
FleetTableModel::FleetTableModel(const Fleet& fleet, std::function<qint64()> now, QObject* parent)
    : QAbstractTableModel(parent), fleet_(fleet),
      now_(std::move(now)) {
    reload();
    ageing_.setInterval(60 * 1000);
    connect(&ageing_, &QTimer::timeout, this, [this]() {
        // With no rows, index(rowCount() - 1, Seit) would be invalid, so nothing is emitted. Only
        // the Seit column of every row is announced, and the other cells stay as they are.
        if (!views_.empty()) {
            emit dataChanged(index(0, Seit), index(rowCount() - 1, Seit));
        }
    });
    ageing_.start();
}

// A full reset, because the fleet's list may have shrunk or changed order. Views are pushed in the
// fleet's order, so row i always mirrors fleet_.machines()[i], and machineChanged relies on that.
void FleetTableModel::reload() {
    beginResetModel();
    views_.clear();
    for (const MachineRecord& record : fleet_.machines()) {
        views_.push_back(ViewOf(record));
    }
    endResetModel();
}

// An index outside the fleet's list is ignored.
void FleetTableModel::machineChanged(int row) {
    const auto& machines = fleet_.machines();
    if (row < 0 || row >= static_cast<int>(machines.size())) {
        return;
    }
    // A row beyond the views means machines were added. Every missing row from views_.size() to
    // the fleet's end is inserted, not just the one named. With 3 views and 5 machines, rows 3 and
    // 4 both come in, even if only index 4 was reported.
    if (row >= static_cast<int>(views_.size())) {
        const int first = static_cast<int>(views_.size());
        const int last = static_cast<int>(machines.size()) - 1;
        beginInsertRows({}, first, last);
        for (int i = first; i <= last; ++i) {
            views_.push_back(ViewOf(machines[i]));
        }
        endInsertRows();
        return;
    }
    // An existing row is copied again in full, and the whole row is announced, since any of its
    // cells may have changed.
    views_[row] = ViewOf(machines[row]);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

int FleetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(views_.size());
}

int FleetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// The vertical header gets nothing. Both tables are indexed by Column, so they must keep the
// enum's order and hold exactly ColumnCount entries.
QVariant FleetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    static const char* const names[ColumnCount] = {
        "Maschine", "Verbindung", "seit", "Betriebsart", "Programm", "Schritt", "Temperatur",
        "Letzter Lauf", "A0", "HUE", "Halten", "Urteil", "Hinweis", "Offene Störung"};
    static const char* const tips[ColumnCount] = {
        "Kennung der Maschine (machine_id)",
        "Verbindung der Maschine zum Broker",
        "Seit wann die Verbindung so ist",
        "Was die Maschine gerade tut",
        "Das Spülprogramm",
        "Schritt des Programms / Schritte",
        "Wassertemperatur am Fühler (Sollwert im Tooltip)",
        "Nummer, Ende und Ausgang des letzten Laufs",
        "A0 des letzten Laufs (rot: Ziel verfehlt)",
        "HUE des letzten Laufs (rot: Ziel verfehlt)",
        "Zeit am Sollwert im letzten Lauf, tiefster und höchster Wert",
        "Urteil über das Halten des Sollwerts im letzten Lauf",
        "Was zu prüfen ist: eine gebrochene Kette, ein Lauf mit anderem Siegel, eine andere "
        "Aufzeichnung",
        "Eine gemeldete Störung, die noch nicht zurückgesetzt ist"};
    if (section < 0 || section >= ColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromUtf8(names[section]);
    }
    if (role == Qt::ToolTipRole) {
        return QString::fromUtf8(tips[section]);
    }
    return {};
}

QVariant FleetTableModel::data(const QModelIndex& index, int role) const {
    // Rows past the views are answered empty. The column is not range-checked here, so an unknown
    // column falls through to each switch's default.
    if (!index.isValid() || index.row() >= static_cast<int>(views_.size())) {
        return {};
    }
    const MachineView& v = views_[index.row()];
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::DisplayRole) {
        switch (column) {
        case Maschine: return v.machineId;
        case Verbindung:
            // online is a tri-state: 1 online, 0 offline, and any other value unknown.
            return v.online == 1   ? QStringLiteral("online")
                   : v.online == 0 ? QStringLiteral("offline")
                                   : QStringLiteral("unbekannt");
        // The elapsed time exists only while the connection state is known. It is taken against
        // the injected clock at every call, which is why the timer only needs to re-announce the
        // column.
        case Seit: return v.online >= 0 ? ElapsedText(now_() - v.sinceMs) : QString();
        case Betriebsart:
            return OperationModeText(v.operationMode) + (v.stateAhead ? Ahead : QString());
        case Programm: return v.program;
        case Schritt:
            if (!v.step) {
                return QString();
            }
            // With a known step count the cell reads "3 / 7", without one just "3".
            return v.stepCount ? QStringLiteral("%1 / %2").arg(*v.step).arg(*v.stepCount)
                               : QString::number(*v.step);
        case Temperatur:
            return v.temperatureC ? QStringLiteral("%1 °C").arg(Number(v.temperatureC, 1))
                                  : QString();
        case LetzterLauf:
            if (!v.hasRun) {
                return QString();
            }
            // This reads as "Nr. 12, end time, ending", with the ahead mark appended when the
            // run's time was ahead of the fleet's clock.
            return QStringLiteral("Nr. %1, %2, %3")
                       .arg(v.runId)
                       .arg(DateTimeText(v.runEndMs), EndingText(v.ending)) +
                   (v.runAhead ? Ahead : QString());
        case A0: return Number(v.a0, 2);
        case Hue: return Number(v.hue, 0);
        case Halten:
            if (!v.holdS) {
                return QString();
            }
            if (v.holdMinC && v.holdMaxC) {
                return QStringLiteral("%1 s, %2–%3 °C")
                    .arg(Number(v.holdS, 0), Number(v.holdMinC, 1), Number(v.holdMaxC, 1));
            }
            return QStringLiteral("%1 s").arg(Number(v.holdS, 0));
        case Urteil: // short in the table, in full in the tooltip
            if (!v.hasRun) {
                return QString();
            }
            // The three common verdicts get short words. Any other verdict, "none" included, shows
            // VerdictText in full, the same text the tooltip gives.
            return v.verdict == QLatin1String("held")          ? QStringLiteral("gehalten")
                   : v.verdict == QLatin1String("not-reached") ? QStringLiteral("nicht erreicht")
                   : v.verdict == QLatin1String("not-held")    ? QStringLiteral("nicht gehalten")
                                                               : VerdictText(v.verdict, v.runSetpointC);
        case Hinweis: return v.warning;
        case Stoerung:
            if (!v.faultSinceMs) {
                return QString();
            }
            // An open fault without tips still shows "Störung", so the cell is never empty while a
            // fault is open.
            return v.faultTips.isEmpty() ? QStringLiteral("Störung")
                                         : v.faultTips.join(QStringLiteral("; "));
        default: return {};
        }
    }
    // These are the sort values for the proxy. Missing values get sentinels below any real one: -1
    // for step, A0, HUE and hold time, -1000 for the temperature, and -1 for an unknown elapsed
    // time. A fault sorts as 1 against 0.
    if (role == Qt::UserRole) {
        switch (column) {
        case Verbindung: return v.online;
        case Seit: return v.online >= 0 ? now_() - v.sinceMs : -1;
        case Schritt: return v.step ? *v.step : -1;
        case Temperatur: return v.temperatureC ? *v.temperatureC : -1000.0;
        case LetzterLauf: return v.runEndMs;
        case A0: return v.a0 ? *v.a0 : -1.0;
        case Hue: return v.hue ? *v.hue : -1.0;
        case Halten: return v.holdS ? *v.holdS : -1.0;
        case Stoerung: return v.faultSinceMs ? 1 : 0;
        // Columns without a raw value sort by their display text, which the window's proxy
        // compares locale-aware.
        default: return data(index, Qt::DisplayRole);
        }
    }
    if (role == Qt::BackgroundRole) {
        switch (column) {
        case Verbindung:
            return QBrush(v.online == 1 ? Good : v.online == 0 ? Bad : Quiet);
        case A0: return Missed(v.a0, v.a0Target) ? QBrush(Bad) : QVariant();
        case Hue: return Missed(v.hue, v.hueTarget) ? QBrush(Bad) : QVariant();
        case Urteil:
            if (!v.hasRun) {
                return {};
            }
            // The verdict is green only when held and grey only for "none". Every other verdict,
            // "not-reached" and "not-held" included, is red.
            return QBrush(v.verdict == QLatin1String("held") ? Good
                          : v.verdict == QLatin1String("none") ? Quiet
                                                                : Bad);
        case Stoerung: return v.faultSinceMs ? QBrush(Bad) : QVariant();
        case Hinweis: return v.warning.isEmpty() ? QVariant() : QBrush(Bad);
        case Betriebsart: return v.stateAhead ? QBrush(Bad) : QVariant();
        case LetzterLauf: return v.runAhead ? QBrush(Bad) : QVariant();
        default: return {};
        }
    }
    // Tooltips built from the model's own numbers and dates are used as they are. Verdict, warning
    // and program texts come from the network and go through PlainTip.
    if (role == Qt::ToolTipRole) {
        switch (column) {
        case Seit: return v.online >= 0 ? QStringLiteral("seit %1").arg(DateTimeText(v.sinceMs)) : QVariant();
        case Temperatur:
            return v.setpointC ? QStringLiteral("Sollwert %1 °C").arg(Number(v.setpointC, 1))
                               : QVariant();
        case A0: return v.a0Target ? QStringLiteral("Ziel %1").arg(Number(v.a0Target, 0)) : QVariant();
        case Hue: return v.hueTarget ? QStringLiteral("Ziel %1").arg(Number(v.hueTarget, 0)) : QVariant();
        case Betriebsart:
            if (!v.stateTimeMs) {
                return QVariant();
            }
            return QStringLiteral("Stand %1").arg(DateTimeText(v.stateTimeMs)) +
                   (v.stateAhead ? QStringLiteral("\n") + AheadTip : QString());
        case LetzterLauf: return v.runAhead ? AheadTip : QVariant();
        case Urteil:
            return v.hasRun ? PlainTip(VerdictText(v.verdict, v.runSetpointC)) : QVariant();
        case Hinweis: return v.warning.isEmpty() ? QVariant() : PlainTip(v.warning);
        case Programm: return v.program.isEmpty() ? QVariant() : PlainTip(v.program);
        case Stoerung:
            return v.faultSinceMs ? QStringLiteral("seit %1").arg(DateTimeText(v.faultSinceMs))
                                  : QVariant();
        default: return {};
        }
    }
    // Only the plain numeric columns are right-aligned. The other columns, mixed text included,
    // keep the view's default alignment.
    if (role == Qt::TextAlignmentRole) {
        switch (column) {
        case Schritt:
        case Temperatur:
        case A0:
        case Hue: return int(Qt::AlignRight | Qt::AlignVCenter);
        default: return {};
        }
    }
    return {};
}

} // namespace brovik::fleet
