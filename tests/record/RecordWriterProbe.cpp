// A writer of the run record in a process of its own, for the tests of the
// record's lock. Records the beginning of a run (programme "Probe", started
// at 1000 ms, one sample) into the file given and reports on standard output
//   "recording" (then waits until killed) or "refused: <why>" (exit 3).
#include "record/adapters/RecordDatabase.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: record_writer_probe <record file>\n");
        return 2;
    }
    brovik::record::RecordDatabase db(QString::fromLocal8Bit(argv[1]));
    brovik::record::RecordBatch batch;
    batch.begin = brovik::record::RecordBatch::Begin{QStringLiteral("Probe"), 1000, 1, {}, {}};
    brovik::record::RunSample sample;
    sample.tMs = 1000;
    sample.temperature = 20.0;
    batch.samples = {sample};
    db.write(batch);
    if (!db.ok()) {
        std::printf("refused: %s\n", qPrintable(*db.failure()));
        return 3;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
