/*
 * Hands the command line to runSearch and exits with its status.
 */
#include "search.hpp"

int main(int argc, char** argv) { return orvane::runSearch(argc, argv); }
