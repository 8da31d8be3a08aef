#include "pix_picture.hpp"

#include "pix_file.hpp"
#include "pix_guard.hpp"

#include <algorithm>
#include <cctype>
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

// Turns every row around, for files that store their rows right to left.
void mirror_rows(pix_picture& picture) {
    for (int y = 0; y < picture.height; ++y) std::reverse(&picture.at(0, y), &picture.at(0, y) + picture.width);
}

}  // namespace

int pix_load(const std::string& path, pix_picture& out, std::size_t max_pixels) {
    auto bytes = pix_read_file(path, PIX_MAX_FILE_SIZE + 1);
    if (!bytes || bytes->size() > PIX_MAX_FILE_SIZE) return -1;
    return pix_load_memory(*bytes, out, max_pixels);
}

int pix_load_memory(std::span<const std::uint8_t> bytes, pix_picture& out, std::size_t max_pixels) {
    // The library reads a JPEG file's tables already to tell its size.
    if (bytes.size() > PIX_MAX_FILE_SIZE || !pix_jpeg_tables_fit(bytes)) return -1;
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels) || !fits(width, height, max_pixels))
        return -1;
    // The library reads past the end of a file as zeros; a file cut short
    // would pass as a picture with its missing part filled in.
    if (!pix_bmp_complete(bytes) || !pix_tga_complete(bytes) || !pix_gif_complete(bytes)) return -1;
    stbi_uc* rgba = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, RGBA);
    if (take_pixels(rgba, width, height, out) != 0) return -1;
    if (pix_tga_right_to_left(bytes)) mirror_rows(out);
    return 0;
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

namespace {

std::vector<std::uint8_t> rgb_bytes(const pix_picture& picture) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const pix_color& c : picture.pixels) rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    return rgb;
}

void append_to(void* context, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    auto* file = static_cast<std::vector<std::uint8_t>*>(context);
    file->insert(file->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> pix_encode_bmp(const pix_picture& picture) {
    std::vector<std::uint8_t> file;
    stbi_write_bmp_to_func(append_to, &file, picture.width, picture.height, 3, rgb_bytes(picture).data());
    return file;
}

std::vector<std::uint8_t> pix_encode_png(const pix_picture& picture) {
    std::vector<std::uint8_t> file;
    stbi_write_png_to_func(append_to, &file, picture.width, picture.height, 3, rgb_bytes(picture).data(),
                           3 * picture.width);
    return file;
}

bool pix_is_png_name(std::string_view name) {
    constexpr std::string_view png = ".png";
    return name.size() >= png.size() &&
           std::equal(png.begin(), png.end(), name.end() - png.size(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

int pix_save_picture(const std::string& path, const pix_picture& picture) {
    std::vector<std::uint8_t> file = pix_is_png_name(path) ? pix_encode_png(picture) : pix_encode_bmp(picture);
    if (file.empty()) return -1;
    return pix_write_file(path, file);
}
