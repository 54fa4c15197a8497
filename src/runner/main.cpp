/*
 * Process entry: passes argc and argv to the runner and returns its status.
 */
#include "runner/runner.h"

int main(int argc, char **argv) { return kiv::runner::run(argc, argv); }
