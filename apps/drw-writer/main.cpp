// drw-writer: a graphics intermediate into a Micrografx Designer/Draw picture.
#include "filters/drawing/micrografx/micrografx.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startMicrografxWriter(argc, argv)); }
