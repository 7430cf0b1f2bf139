/*
 * Hands the arguments to runOrvane and exits with its status.
 */
#include "orvane.hpp"

int main(int argc, char** argv) { return runOrvane(argc, argv); }
