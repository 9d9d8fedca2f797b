/*
 * Process entry point: forwards the arguments to tarvo::app::Main and returns its status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return tarvo::app::Main(argc, argv); }
