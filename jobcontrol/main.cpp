#include "jobcontrol/ProcessEntry.h"

int main(int argc, char** argv) { return ovra::runWorker(argc, argv); }
