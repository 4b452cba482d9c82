#pragma once
// RGBA images as the capture path hands them around, and resizing them.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tesvar::platform {

// Leaves new elements uninitialised when none is given: a capture-sized buffer is written
// whole right after it is made, and clearing 15 MB first would cost as much again.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// Row by row from the top, 4 bytes a pixel: red, green, blue, alpha. `rgba` holds exactly
// width * height * 4 bytes.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelBytes rgba;
};

// An image of the given size whose pixels the caller is about to overwrite (they start
// undefined).
RgbaImage image_allocate(uint32_t width, uint32_t height);

enum class ResizeFilter { nearest, triangle };

// Resamples to `width` x `height` (each at least 1). Triangle is a linear filter whose
// support widens with the shrink factor, so every source pixel contributes.
RgbaImage image_resize(const RgbaImage& image, uint32_t width, uint32_t height, ResizeFilter filter);

}  // namespace tesvar::platform
