/*
 * Hands the command line to runOrvane and exits with its status.
 */
#include "orvane.hpp"

int main(int argc, char** argv) { return orvane::runOrvane(argc, argv); }
