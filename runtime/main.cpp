/*
 * Passes the command line to the run-time and returns its exit code.
 */
#include "runtime/runnoch.h"

int main(int argc, char** argv) { return rn::RunnochMain(argc, argv); }
