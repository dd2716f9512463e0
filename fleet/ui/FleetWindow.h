#pragma once

// The fleet's window: every machine in a sortable table, and in the status
// bar the broker, the record and the fleet's counts.

#include "fleet/ui/FleetTableModel.h"
#include "shared/core/Clock.h"

#include <QMainWindow>

class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace brovik::fleet {

class FleetWindow : public QMainWindow {
    Q_OBJECT
public:
    // clock: the wall time the durations are taken against.
    FleetWindow(const Fleet& fleet, QString recordText, const Clock& clock,
                QWidget* parent = nullptr);

    FleetTableModel& model() { return *model_; }
    QTableView& table() { return *table_; }

    void machineChanged(int index);
    void setBrokerText(const QString& text, bool connected);
    QString statusText() const;

private:
    void fitColumns();
    void showCounts();

    const Fleet& fleet_;
    QString recordText_;
    FleetTableModel* model_;
    QSortFilterProxyModel* sorted_;
    QTableView* table_;
    QLabel* broker_;
    QLabel* counts_;
    bool countsDue_ = false;
};

} // namespace brovik::fleet
