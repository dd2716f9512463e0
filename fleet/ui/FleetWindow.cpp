#include "fleet/ui/FleetWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

namespace brovik::fleet {

FleetWindow::FleetWindow(const Fleet& fleet, QString recordText, const Clock& clock,
                         QWidget* parent)
    : QMainWindow(parent), fleet_(fleet), recordText_(std::move(recordText)) {
    setWindowTitle(QStringLiteral("Brovik Flotte"));
    model_ = new FleetTableModel(fleet_, [&clock]() { return clock.wallMs(); }, this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(Qt::UserRole);
    sorted_->setSortLocaleAware(true);
    sorted_->setDynamicSortFilter(true);
    table_ = new QTableView(this);
    table_->setModel(sorted_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(FleetTableModel::Maschine, Qt::AscendingOrder);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setCentralWidget(table_);

    broker_ = new QLabel(QStringLiteral("Broker: verbinde …"), this);
    counts_ = new QLabel(this);
    // What the labels show comes from the network and the database: never
    // read as rich text.
    broker_->setTextFormat(Qt::PlainText);
    counts_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(broker_);
    statusBar()->addPermanentWidget(counts_);
    showCounts();
    fitColumns();
    resize(1200, 420);
}

void FleetWindow::fitColumns() {
    table_->resizeColumnsToContents();
    // The last column (the open fault's tips) takes what is left and elides
    // the rest (its tooltip has it whole): no scrolling sideways for it.
    table_->horizontalHeader()->resizeSection(model_->columnCount() - 1, 80);
}

void FleetWindow::machineChanged(int index) {
    model_->machineChanged(index);
    // The counts and the columns' widths follow at most four times a
    // second, however many messages come; the widths only while the table
    // is small enough to measure (then the operator's widths stay).
    if (!countsDue_) {
        countsDue_ = true;
        QTimer::singleShot(250, this, [this]() {
            countsDue_ = false;
            showCounts();
            if (model_->rowCount() <= 50) {
                fitColumns();
            }
        });
    }
}

void FleetWindow::setBrokerText(const QString& text, bool connected) {
    broker_->setText(text);
    broker_->setStyleSheet(connected ? QString() : QStringLiteral("color: #b00000"));
}

void FleetWindow::showCounts() {
    int online = 0;
    int faults = 0;
    for (const MachineRecord& machine : fleet_.machines()) {
        online += machine.availability == QLatin1String("online");
        faults += machine.faultSinceMs != 0;
    }
    const int all = static_cast<int>(fleet_.machines().size());
    counts_->setText(QStringLiteral("%1 %2, %3 online, %4 mit offener Störung – %5")
                         .arg(all)
                         .arg(all == 1 ? QStringLiteral("Maschine") : QStringLiteral("Maschinen"))
                         .arg(online)
                         .arg(faults)
                         .arg(recordText_));
}

QString FleetWindow::statusText() const {
    return broker_->text() + QStringLiteral(" | ") + counts_->text();
}

} // namespace brovik::fleet
