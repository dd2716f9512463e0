// A small program that takes the single-instance guard under the name given
// as its argument and reports the outcome on standard output:
//   "acquired" (then waits until killed), "refused" (exit 3), "unguarded" (exit 4).
#include "shared/adapters/RunOnce.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: guard_probe <guard name>\n");
        return 2;
    }
    brovik::RunOnce guard(QString::fromLocal8Bit(argv[1]));
    switch (guard.state()) {
    case brovik::RunOnce::State::AlreadyRunning:
        std::printf("refused\n");
        return 3;
    case brovik::RunOnce::State::Unguarded:
        std::printf("unguarded\n");
        return 4;
    case brovik::RunOnce::State::Acquired:
        std::printf("acquired\n");
        std::fflush(stdout);
        for (;;) {
            ::pause();
        }
    }
    return 0;
}
