/*
 * Expands each 5:5:5 pixel into four RGBA bytes, with red in the low five bits and alpha fixed at
 * 255.
 */
#include "root/convert.h"

namespace root {

void convertFrame(const uint16_t* src, uint8_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i, dst += 4) {
        uint32_t v = src[i];
        // For example, 31 expands to 255 and 16 to 132.
        dst[0] = static_cast<uint8_t>(expandChannel(v & 31));
        dst[1] = static_cast<uint8_t>(expandChannel((v >> 5) & 31));
        dst[2] = static_cast<uint8_t>(expandChannel((v >> 10) & 31));
        dst[3] = 255;
    }
}

}  // namespace root
