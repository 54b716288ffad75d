// data/font/OLD-ENGL.F16: 256 glyphs of 8 x 16 pixels, 16 bytes each, converted from a PC
// console font in PSF1 format (gzip-compressed). Codes 32-126 and 160-255 take the glyph the
// font's Unicode table gives for the same Latin-1 code point; the control codes stay blank.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "assetgen.h"
#include "writers.h"

namespace {

constexpr int kGlyphBytes = 16;

bool readGzip(const std::string& path, std::vector<uint8_t>& out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[16384];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

struct Psf1 {
    int glyph_count = 0;
    const uint8_t* glyphs = nullptr;
    std::map<uint32_t, int> glyph_of;  // Unicode code point -> glyph index
};

bool parsePsf1(const std::vector<uint8_t>& b, Psf1& font) {
    if (b.size() < 4 || b[0] != 0x36 || b[1] != 0x04 || b[3] != kGlyphBytes) return false;
    uint8_t mode = b[2];
    font.glyph_count = (mode & 0x01) ? 512 : 256;
    size_t table = 4 + (size_t)font.glyph_count * kGlyphBytes;
    if (b.size() < table || !(mode & 0x02)) return false;
    font.glyphs = b.data() + 4;
    // Unicode table: per glyph, u16 code points, 0xFFFE starts combining sequences (skipped),
    // 0xFFFF ends the glyph's entry.
    size_t p = table;
    for (int g = 0; g < font.glyph_count && p + 1 < b.size(); ++g) {
        bool in_sequence = false;
        while (p + 1 < b.size()) {
            uint16_t u = (uint16_t)(b[p] | b[p + 1] << 8);
            p += 2;
            if (u == 0xFFFF) break;
            if (u == 0xFFFE)
                in_sequence = true;
            else if (!in_sequence)
                font.glyph_of.emplace(u, g);
        }
    }
    return true;
}

}  // namespace

bool generateFont(const std::string& data_dir, const std::string& psf_path) {
    std::vector<uint8_t> psf;
    Psf1 font;
    if (!readGzip(psf_path, psf) || !parsePsf1(psf, font)) {
        std::fprintf(stderr,
                     "quillmoor-assets: cannot read the console font %s (PSF1, 8x16, with a "
                     "Unicode table; Debian package console-setup-linux)\n",
                     psf_path.c_str());
        return false;
    }
    std::vector<uint8_t> out(256 * kGlyphBytes, 0);
    for (uint32_t c = 0; c < 256; ++c) {
        bool printable = (c >= 0x20 && c <= 0x7E) || c >= 0xA0;
        if (!printable) continue;
        auto it = font.glyph_of.find(c);
        if (it == font.glyph_of.end()) continue;
        std::memcpy(&out[c * kGlyphBytes], font.glyphs + it->second * kGlyphBytes, kGlyphBytes);
    }
    return writeBytes(data_dir + "/font/OLD-ENGL.F16", out);
}
