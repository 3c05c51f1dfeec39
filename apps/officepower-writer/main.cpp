#include "filters/office/officepower/officepower.h"

int main(int argc, char** argv) { officepower::startOfficePowerWriter(argc, argv); }
