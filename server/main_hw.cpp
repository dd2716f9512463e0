// BrovikServerHW: the dishwasher's control program and operator console, with
// the serial clients (Tarvo, Quint) on the machine's hardware.

#include "server/app/ServerProgram.h"

int main(int argc, char** argv) { return brovik::server::RunServer(argc, argv, false); }
