/*
 * Passes the arguments on and exits with the entry point's result.
 */
#include "Voxlet/App/VoxletAppEntryPoint.hpp"

int main(int argc, char** argv) { return voxlet::app::VoxletAppEntryPoint::main(argc, argv); }
