// Build tool: draws the product tile at every size the packages need and writes the icon files:
// PNG images for the desktop's icon theme and an ICO file for the Windows executable's icon group.
// usage: vx_make_icons <output folder>
//
// The ICO holds, in this order, 32, 16, 24, 48, 64 and 256 pixels square, all 32-bit: the small
// ones as bitmaps, the 256 one as PNG (bitmaps that large are four times the size for nothing).
#include "config/icon.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void put32_be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}

void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put32_be(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32_be(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

bool encode_png(int size, const Bytes& rgba, Bytes& out) {
    const auto side = static_cast<std::size_t>(size);
    Bytes raw;
    raw.reserve(side * (side * 4 + 1));
    for (std::size_t y = 0; y < side; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * side * 4),
                   rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * side * 4));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
    packed.resize(packed_size);

    out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32_be(header, static_cast<std::uint32_t>(size));
    put32_be(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no interlace
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return true;
}

// A 32-bit icon bitmap: the header, the pixels bottom row first in BGRA, then the 1-bit mask
// (set where the pixel is fully transparent) that older readers draw with.
Bytes encode_icon_bitmap(int size, const Bytes& rgba) {
    const auto side = static_cast<std::size_t>(size);
    const std::size_t mask_row = (side + 31) / 32 * 4;
    Bytes out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));  // colour and mask together
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // uncompressed
    put32(out, static_cast<std::uint32_t>(side * side * 4 + mask_row * side));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (std::size_t row = side; row-- > 0;) {
        for (std::size_t x = 0; x < side; ++x) {
            const std::uint8_t* px = &rgba[(row * side + x) * 4];
            out.insert(out.end(), {px[2], px[1], px[0], px[3]});
        }
    }
    for (std::size_t row = side; row-- > 0;) {
        Bytes bits(mask_row, 0);
        for (std::size_t x = 0; x < side; ++x) {
            if (rgba[(row * side + x) * 4 + 3] == 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

bool write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::cerr << "vx_make_icons: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vx_make_icons <output folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code ec;
    fs::create_directories(folder, ec);

    struct Png {
        const char* name;
        int size;
    };
    for (const Png& png :
         {Png{"32x32.png", 32}, Png{"64x64.png", 64}, Png{"128x128.png", 128}, Png{"128x128@2x.png", 256}}) {
        Bytes bytes;
        if (!encode_png(png.size, vx::config::draw_icon(png.size), bytes) || !write_file(folder / png.name, bytes)) {
            return 1;
        }
    }

    const int sizes[] = {32, 16, 24, 48, 64, 256};
    std::vector<Bytes> images;
    for (int size : sizes) {
        Bytes image;
        auto rgba = vx::config::draw_icon(size);
        if (size >= 256) {
            if (!encode_png(size, rgba, image)) return 1;
        } else {
            image = encode_icon_bitmap(size, rgba);
        }
        images.push_back(std::move(image));
    }
    Bytes ico;
    put16(ico, 0);
    put16(ico, 1);  // icon, not cursor
    put16(ico, static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto side = static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0 stands for 256
        ico.insert(ico.end(), {side, side, 0, 0});
        put16(ico, 1);   // planes
        put16(ico, 32);  // bits a pixel
        put32(ico, static_cast<std::uint32_t>(images[i].size()));
        put32(ico, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& image : images) ico.insert(ico.end(), image.begin(), image.end());
    return write_file(folder / "icon.ico", ico) ? 0 : 1;
}
