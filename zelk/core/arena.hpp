// Block storage for objects that live until the end of the run (line
// objects, segment entries, symbol names): allocation is a pointer bump,
// nothing is freed one by one, clear() releases every block at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class arena {
public:
    explicit arena(std::size_t blocksize) : blocksize_(blocksize) {}

    void* alloc(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
        std::size_t at = (used_ + align - 1) & ~(align - 1);
        if (blocks_.empty() || at + size > capacity_) {
            newblock(size + align);
            at = (used_ + align - 1) & ~(align - 1);
        }
        used_ = at + size;
        return blocks_.back().get() + at;
    }

    template <class T>
    T* make() {
        return new (alloc(sizeof(T), alignof(T))) T{};
    }

    void clear() {
        blocks_.clear();
        used_ = capacity_ = 0;
    }

    std::size_t bytes() const { return total_; }

private:
    void newblock(std::size_t atleast) {
        std::size_t size = atleast > blocksize_ ? atleast : blocksize_;
        blocks_.emplace_back(new std::byte[size]);
        capacity_ = size;
        used_ = 0;
        total_ += size;
    }

    std::size_t blocksize_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::size_t total_ = 0;
};
