#include "filters/mac/writenow/writer.h"

int main(int argc, char** argv) { writenow::startWriteNowFileWriter(argc, argv); }
