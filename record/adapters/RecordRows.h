#pragma once

// The run record's tables as rows, for the parts of the database (its
// schema and migrations, its writes and retention, its reads and its chain
// check): how a sample, a run and a meta value are read and written, and how
// an ended run is sealed into the chain.

#include "record/core/RunRecord.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace brovik::record {

// A value that may be missing, bound as NULL when it is.
QVariant Optional(const std::optional<double>& value);
std::optional<double> OptionalFrom(const QVariant& value);
// Qt binds a null QString as NULL, and an empty list of tips joins to one:
// an empty text is stored as '', which a NOT NULL column takes.
QVariant Text(const QString& text);
// Tips as stored (one a line), and back.
QStringList SplitTips(const QString& tips);

// The columns of a sample, in the order SampleFrom reads them from at.
extern const QString SampleColumns;
RunSample SampleFrom(const QSqlQuery& q, int at);
// The columns of a summary in a file of version 2 and 3 (while it is
// migrated), and of the current one, as SummaryFrom reads them.
extern const QString SummaryColumnsV2;
extern const QString SummaryColumns;
RunSummary SummaryFrom(const QSqlQuery& q);

// One run with everything it has; nullopt when it is not there (error
// untouched) or cannot be read (error set).
std::optional<RunData> ReadRun(QSqlDatabase& db, qint64 id, QSqlError& error,
                               bool beforeV4 = false);
// The query's error, and false.
bool Failed(const QSqlQuery& q, QSqlError& error);
// Writes how a run ended with its figures.
bool StoreEnd(QSqlDatabase& db, qint64 id, const RunSummary& s, QSqlError& error);
std::optional<QString> Meta(QSqlDatabase& db, const char* key, QSqlError& error);
bool SetMeta(QSqlDatabase& db, const char* key, const QString& value, QSqlError& error);
// Seals an ended run as the chain's newest: the hash of its samples (and
// of those thinning will keep), the seal before it, its own seal; the
// chain's end moves to it. A file still being migrated to version 2 gets
// seals of the first version.
bool SealRun(QSqlDatabase& db, qint64 id, QSqlError& error, bool beforeV4 = false);
// The ids a query selects (one column); ok false with error set when it fails.
std::vector<qint64> Ids(QSqlDatabase& db, const QString& sql, const QVariantList& binds,
                        QSqlError& error, bool& ok);

} // namespace brovik::record
