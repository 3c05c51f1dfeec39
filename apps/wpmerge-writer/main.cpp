#include "filters/office/wpmerge/wpmerge.h"

int main(int argc, char** argv) { wpmerge::startWordPerfectMergeWriter(argc, argv); }
