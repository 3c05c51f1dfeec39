// A reader's answer in the picture record a parent passed with /GI=.
#include "kernel/kernel.h"

int fillPictureRecord(uint16_t resolution, uint16_t width, uint16_t height, uint16_t value1,
                      uint16_t value2, uint16_t value3, uint16_t value4) {
    // The parent's memory is not reachable yet: the record is never found.
    (void)resolution, (void)width, (void)height, (void)value1, (void)value2, (void)value3, (void)value4;
    return -1;
}
