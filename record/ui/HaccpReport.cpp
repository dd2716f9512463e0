/*
 * Reads a record's runs and chain check for a range of days and turns them into a HACCP report.
 * ReadHaccpData opens the record for viewing, keeps the runs whose start falls in the range and
 * checks the seal chain. HaccpHtml turns that data into one HTML page: a table row per run,
 * measured against the run's own targets, totals, the chain's state and a signature line.
 * WriteHaccpPdf lays that page out as an A4 landscape PDF.
 */
#include "record/ui/HaccpReport.h"

#include "shared/core/Version.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace brovik::record {

namespace {

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

QString DateTimeText(qint64 ms, const char* format = "dd.MM.yyyy HH:mm") {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QLatin1String(format));
}

// The default locale chooses the decimal separator; under a German locale 12.5 with one decimal
// reads "12,5".
QString NumberText(double value, int decimals) { return QLocale().toString(value, 'f', decimals); }

} // namespace

HaccpData ReadHaccpData(const QString& recordPath, QDate from, QDate to, qint64 createdMs) {
    HaccpData data;
    data.recordPath = recordPath;
    data.from = from;
    data.to = to;
    data.createdMs = createdMs;
    RecordDatabase db(recordPath, RecordDatabase::Mode::View);
    if (db.ok()) {
        // A half-open range in local time, from the start of from to the start of the day after
        // to, so a run starting at midnight after to is left out.
        const qint64 fromMs = from.startOfDay().toMSecsSinceEpoch();
        const qint64 toMs = to.addDays(1).startOfDay().toMSecsSinceEpoch();
        for (const RunSummary& run : db.runs()) {
            if (run.startMs >= fromMs && run.startMs < toMs) {
                // Each match goes to the front, so the result holds the runs in the reverse of the
                // order db.runs() gives them.
                data.runs.insert(data.runs.begin(), run);
            }
        }
        data.chain = db.verifyChain();
    }
    // Taken whether or not the record opened; when it did not, runs stay empty and chain stays
    // unset.
    data.failure = db.failure();
    return data;
}

QString HaccpHtml(const HaccpData& data) {
    QString html;
    html += QStringLiteral("<html><body style=\"font-size:8pt\">");
    html += QStringLiteral("<h2>HACCP-Bericht: Spülprotokoll</h2>");
    html += QStringLiteral("<p>Zeitraum: %1 bis %2<br>Aufzeichnung: %3<br>Erstellt: %4 mit %5</p>")
                .arg(data.from.toString(QStringLiteral("dd.MM.yyyy")),
                     data.to.toString(QStringLiteral("dd.MM.yyyy")), Escaped(data.recordPath),
                     QDateTime::fromMSecsSinceEpoch(data.createdMs)
                         .toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                     QString::fromUtf8(SoftwareVersion));
    if (data.failure) {
        html += QStringLiteral("<p><b>Aufzeichnung nicht lesbar: %1</b></p>")
                    .arg(Escaped(*data.failure));
    }
    html += QStringLiteral(
        "<p>Gemessen wird die Temperatur des Wassers im Tank am Fühler, nicht die Oberfläche "
        "des Spülguts. A0: Abtötungswirkung bezogen auf 80 °C, z = 10 K, gezählt ab 65 °C. "
        "HUE: Wärmeeinheiten nach der Rate 3,03438·10<sup>-17</sup>·e<sup>0,265972·T[°F]</sup> "
        "je Sekunde, ohne Anrechnung über 165 °F. Halten: Zeit am Sollwert oder darüber, vom "
        "Erreichen bis zum Ende des Heizens, und der tiefste Messwert darin. Jeder Lauf wird an "
        "seinen eigenen Zielen gemessen; die Spalten sagen, ob sie erreicht wurden.</p>");
    html += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><thead><tr>"
        "<th>Beginn</th><th>Programm</th><th>Dauer</th><th>Ende</th><th>A0 (Ziel)</th>"
        "<th>HUE (Ziel)</th><th>Halten</th><th>Fehler</th></tr></thead>");
    int finished = 0;
    int a0Met = 0;
    int hueMet = 0;
    int held = 0;
    int withMainWash = 0;
    double water = 0.0;
    double energy = 0.0;
    for (const RunSummary& r : data.runs) {
        const Hygiene& h = r.hygiene;
        // A run still going gets no hygiene columns, even when it has a main wash.
        const bool mainWash = h.verdict != HygieneVerdict::NoMainWash && r.end != RunEnd::Running;
        const auto againstTarget = [](double value, double target, int decimals) {
            const QString text =
                QStringLiteral("%1 (%2) %3")
                    .arg(NumberText(value, decimals), NumberText(target, 0),
                         value >= target ? QStringLiteral("erreicht") : QStringLiteral("verfehlt"));
            // The test is on the unrounded value: an A0 of 599.96 against 600 prints as 600.0 and
            // is still bold and "verfehlt".
            return value >= target ? text : QStringLiteral("<b>%1</b>").arg(text);
        };
        finished += r.end == RunEnd::Finished ? 1 : 0;
        if (mainWash) {
            ++withMainWash;
            a0Met += h.a0 >= r.targets.a0 ? 1 : 0;
            hueMet += h.hue >= r.targets.hue ? 1 : 0;
            held += h.verdict == HygieneVerdict::Held ? 1 : 0;
        }
        // Water and energy add up over every run in the range, with or without a main wash.
        water += r.consumption.waterL;
        energy += r.consumption.energyWh;
        QString holdText;
        if (mainWash) {
            // Without holdMin the set-point was never reached; with it, the seconds held and the
            // lowest reading are shown against the run's own set-point.
            holdText = h.holdMin
                           ? QStringLiteral("%1 s ≥ %2 °C, min. %3 °C")
                                 .arg(NumberText(h.holdSeconds, 0),
                                      NumberText(r.targets.setpoint, 0), NumberText(*h.holdMin, 1))
                           : QStringLiteral("<b>nicht erreicht</b>");
            // A hold that was reached but did not pass shows its verdict beside the numbers, in
            // bold.
            if (h.holdMin && h.verdict != HygieneVerdict::Held) {
                holdText =
                    QStringLiteral("<b>%1 (%2)</b>").arg(holdText, HygieneVerdictText(h.verdict));
            }
        }
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td>"
                               "<td>%6</td><td>%7</td><td>%8</td></tr>")
                    .arg(DateTimeText(r.startMs), Escaped(r.program),
                         DurationText(r.endMs - r.startMs), Escaped(RunEndText(r.end)),
                         mainWash ? againstTarget(h.a0, r.targets.a0, 1) : QString(),
                         mainWash ? againstTarget(h.hue, r.targets.hue, 0) : QString(), holdText,
                         Escaped(r.faultTips.join(QStringLiteral("; "))));
    }
    html += QStringLiteral("</table>");
    // Energy is summed in Wh and shown in kWh: 2500 Wh reads "2,50" under a German locale.
    html += QStringLiteral("<p><b>Summen:</b> Läufe: %1, davon fertig: %2, mit Reinigen: %3; "
                           "A0-Ziel erreicht: %4, HUE-Ziel erreicht: %5, Sollwert erreicht und "
                           "gehalten: %6. Wasser: %7 l. Heizenergie (geschätzt): %8 kWh.</p>")
                .arg(data.runs.size())
                .arg(finished)
                .arg(withMainWash)
                .arg(a0Met)
                .arg(hueMet)
                .arg(held)
                .arg(NumberText(water, 1), NumberText(energy / 1000.0, 2));
    QString chainText;
    // Four cases: no chain check because the record could not be read; intact, with the count of
    // sealed runs and the last seal; broken at a numbered run, with its start; broken with no run
    // number, with only the reason.
    if (!data.chain) {
        chainText = QStringLiteral("nicht geprüft (Aufzeichnung nicht lesbar)");
    } else if (data.chain->intact) {
        chainText =
            QStringLiteral("intakt (versiegelte Läufe in der Aufzeichnung: %1), letztes Siegel "
                           "%2")
                .arg(data.chain->sealed)
                .arg(data.chain->lastSeal.isEmpty() ? QStringLiteral("(keines)")
                                                    : data.chain->lastSeal);
    } else if (data.chain->brokenRun != 0) {
        chainText = QStringLiteral("<b>GEBROCHEN bei Lauf %1 vom %2: %3</b>")
                        .arg(data.chain->brokenRun)
                        .arg(DateTimeText(data.chain->brokenStartMs), Escaped(data.chain->why));
    } else {
        chainText = QStringLiteral("<b>GEBROCHEN: %1</b>").arg(Escaped(data.chain->why));
    }
    html += QStringLiteral("<p><b>Kette der Siegel:</b> %1</p>").arg(chainText);
    html += QStringLiteral(
        "<p><br><br>Geprüft am: ____________________ &nbsp;&nbsp; Name: "
        "______________________________ &nbsp;&nbsp; Unterschrift: "
        "______________________________</p>");
    html += QStringLiteral("</body></html>");
    return html;
}

bool WriteHaccpPdf(const HaccpData& data, const QString& pdfPath, QString* error) {
    {
        // Opening the path for writing first lets an unwritable path be reported with the file's
        // own error, before any layout; the scope closes the file before the writer opens it.
        QFile probe(pdfPath);
        if (!probe.open(QIODevice::WriteOnly)) {
            if (error) {
                *error = QStringLiteral("%1 lässt sich nicht schreiben: %2")
                             .arg(pdfPath, probe.errorString());
            }
            return false;
        }
    }
    QPdfWriter writer(pdfPath);
    writer.setTitle(QStringLiteral("HACCP-Bericht %1 bis %2")
                        .arg(data.from.toString(Qt::ISODate), data.to.toString(Qt::ISODate)));
    writer.setCreator(QString::fromUtf8(SoftwareVersion));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                     QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    // 300 dpi with 12 mm margins on A4 landscape; QTextDocument splits the table over pages as
    // needed.
    writer.setResolution(300);
    QTextDocument document;
    document.setHtml(HaccpHtml(data));
    document.print(&writer);
    // Once the probe succeeded, the result is true whatever printing did.
    return true;
}

} // namespace brovik::record
