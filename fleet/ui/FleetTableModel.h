#pragma once

// The machines of the fleet as a table: one row per machine, the columns
// the window shows. Follows the fleet's changes (a row changed or added),
// never polls; only the "seit" column, which ages by itself, is refreshed
// once a minute. Qt::UserRole gives each cell's value for sorting.

#include "fleet/core/Fleet.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <functional>
#include <vector>

namespace brovik::fleet {

// A text from the network as a tooltip: shown as it is, never as rich text.
QString PlainTip(const QString& text);

class FleetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Maschine,
        Verbindung,
        Seit,
        Betriebsart,
        Programm,
        Schritt,
        Temperatur,
        LetzterLauf,
        A0,
        Hue,
        Halten,
        Urteil,
        Hinweis,
        Stoerung,
        ColumnCount
    };

    // now: the wall time the durations are taken against.
    FleetTableModel(const Fleet& fleet, std::function<qint64()> now, QObject* parent = nullptr);

    // The fleet changed this machine (or added it, index == rowCount()).
    void machineChanged(int index);
    // Everything again (after the fleet was loaded).
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const Fleet& fleet_;
    std::function<qint64()> now_;
    std::vector<MachineView> views_;
    QTimer ageing_;
};

} // namespace brovik::fleet
