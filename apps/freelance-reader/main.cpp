// freelance-reader: one page of a Freelance presentation into the graphics intermediate.
#include "filters/drawing/freelance/freelance.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startFreelanceReader(argc, argv)); }
