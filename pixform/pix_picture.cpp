#include "pix_picture.hpp"

#include "pix_file.hpp"
#include "pix_guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_NO_HDR
#define STBI_NO_LINEAR
// The JPEG decoder reads Huffman and quantisation tables that a damaged file
// never defined; zero-filled memory makes those reads harmless and repeatable.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

constexpr int RGBA = 4;
// The library takes sizes as int.
constexpr std::size_t PIX_MAX_FILE_SIZE = std::size_t(1) << 30;

struct stbi_freer {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// The library's size query gives a top-down BMP a negative height.
bool fits(int width, int height, std::size_t max_pixels) {
    const long long w = std::llabs(width), h = std::llabs(height);
    return w > 0 && h > 0 && static_cast<unsigned long long>(w * h) <= max_pixels;
}

// Takes over decoded RGBA rows.
int take_pixels(stbi_uc* rgba, int width, int height, pix_picture& out) {
    std::unique_ptr<stbi_uc, stbi_freer> owner(rgba);
    if (!rgba) return -1;
    out = pix_picture(width, height);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        const stbi_uc* p = rgba + RGBA * i;
        out.pixels[i] = {p[2], p[1], p[0], p[3]};
    }
    return 0;
}

}  // namespace

int pix_load(const std::string& path, pix_picture& out, std::size_t max_pixels) {
    auto bytes = pix_read_file(path, PIX_MAX_FILE_SIZE + 1);
    if (!bytes || bytes->size() > PIX_MAX_FILE_SIZE) return -1;
    return pix_load_memory(*bytes, out, max_pixels);
}

int pix_load_memory(std::span<const std::uint8_t> bytes, pix_picture& out, std::size_t max_pixels) {
    if (bytes.size() > PIX_MAX_FILE_SIZE || !pix_jpeg_tables_fit(bytes) || !pix_bmp_complete(bytes))
        return -1;
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels) || !fits(width, height, max_pixels))
        return -1;
    stbi_uc* rgba = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, RGBA);
    return take_pixels(rgba, width, height, out);
}

int pix_rescale(pix_picture& picture, int width, int height) {
    if (width <= 0 || height <= 0) return -1;
    pix_picture scaled(width, height);
    // pix_color is four bytes; the scaler treats all four channels alike.
    auto* in = reinterpret_cast<const unsigned char*>(picture.pixels.data());
    auto* out = reinterpret_cast<unsigned char*>(scaled.pixels.data());
    if (!stbir_resize_uint8(in, picture.width, picture.height, 0, out, width, height, 0, RGBA)) return -1;
    picture = std::move(scaled);
    return 0;
}

std::vector<std::uint8_t> pix_encode_bmp(const pix_picture& picture) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const pix_color& c : picture.pixels) rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    std::vector<std::uint8_t> file;
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::uint8_t*>(data);
        static_cast<std::vector<std::uint8_t>*>(context)->insert(
            static_cast<std::vector<std::uint8_t>*>(context)->end(), bytes, bytes + size);
    };
    stbi_write_bmp_to_func(append, &file, picture.width, picture.height, 3, rgb.data());
    return file;
}

int pix_save_bmp(const std::string& path, const pix_picture& picture) {
    std::vector<std::uint8_t> file = pix_encode_bmp(picture);
    if (file.empty()) return -1;
    return pix_write_file(path, file);
}
