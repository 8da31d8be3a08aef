/*
 * Copies whole files between disk and memory through C streams, whose owning pointer closes them
 * when a function returns.
 */
#include "pix_file.hpp"

#include <cstdio>
#include <memory>

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

}  // namespace

std::optional<std::vector<std::uint8_t>> pix_read_file(const std::string& path, std::size_t limit) {
    file_ptr file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    while (bytes.size() < limit) {
        // Capping the request keeps the result within the limit: for 100000 bytes the reads ask
        // for 65536, then 34464.
        std::size_t want = std::min(sizeof chunk, limit - bytes.size());
        std::size_t got = std::fread(chunk, 1, want, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < want) break;
    }
    return bytes;
}

int pix_write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    file_ptr file(std::fopen(path.c_str(), "wb"));
    if (!file) return -1;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Buffered bytes may fail to reach the disk until the close, so its result counts too;
    // release() prevents a second close.
    bool closed = std::fclose(file.release()) == 0;
    return written && closed ? 0 : -1;
}
