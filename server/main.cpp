// BrovikServer: the dishwasher's control program and operator console, with
// the simulation clients (TarvoSim, QuintSim).

#include "server/app/ServerProgram.h"

int main(int argc, char** argv) { return brovik::server::RunServer(argc, argv, true); }
