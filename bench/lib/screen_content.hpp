#pragma once
// A synthetic desktop for the capture benchmarks: flat backgrounds, windows with title bars,
// lines of dark text on white, a dark code editor with text in six syntax colours, and a photo
// region of smooth shading with sensor-like noise. Text is drawn from one set of 64 glyphs, so
// glyphs repeat as on a real screen. Deterministic for a given size.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "base/image.hpp"

namespace tesvar::bench {

inline platform::RgbaImage synthetic_screen(uint32_t width, uint32_t height) {
    platform::RgbaImage image = platform::image_allocate(width, height);
    std::mt19937 random(width * 7919u + height);
    const double scale = height / 1440.0;  // UI drawn larger on denser screens
    auto px = [&](int v) { return static_cast<int>(std::lround(v * scale)); };

    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) return;
        uint8_t* p = &image.rgba[(size_t(y) * width + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    };
    auto fill = [&](int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = std::max(0, y0); y < std::min<int>(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min<int>(width, x0 + w); ++x) put(x, y, r, g, b);
    };

    // An editor's syntax colours: keywords, strings, numbers, comments, names, punctuation.
    static constexpr std::array<std::array<uint8_t, 3>, 6> kSyntax = {{
        {0x56, 0x9C, 0xD6}, {0xCE, 0x91, 0x78}, {0xB5, 0xCE, 0xA8}, {0x6A, 0x99, 0x55}, {0x9C, 0xDC, 0xFE}, {0xD4, 0xD4, 0xD4}}};
    // Glyphs: 6 x 10 cells of random strokes; edges drawn half-tone as anti-aliasing would.
    std::array<std::array<uint16_t, 10>, 64> glyphs{};
    for (auto& glyph : glyphs)
        for (auto& row : glyph) row = static_cast<uint16_t>(random() & 0x3F);
    auto text = [&](int x0, int y0, int w, int h, int line, std::array<uint8_t, 3> ink, std::array<uint8_t, 3> paper,
                    bool coloured) {
        const int cell_w = std::max(1, px(9)), cell_h = std::max(1, px(line));
        for (int y = y0 + px(6); y + cell_h < y0 + h; y += cell_h) {
            int x = x0 + px(8) + (coloured ? px(int(random() % 6) * 18) : 0);
            while (x + cell_w < x0 + w - px(8)) {
                const int word = 2 + random() % 9;
                std::array<uint8_t, 3> colour = ink;
                if (coloured) colour = kSyntax[random() % kSyntax.size()];
                for (int c = 0; c < word && x + cell_w < x0 + w - px(8); ++c, x += cell_w) {
                    const auto& glyph = glyphs[random() % glyphs.size()];
                    for (int gy = 0; gy < 10; ++gy)
                        for (int gx = 0; gx < 6; ++gx) {
                            if (!(glyph[gy] >> gx & 1)) continue;
                            const int sx = x + gx * cell_w / 9, sy = y + gy * cell_h / (line + 4);
                            put(sx, sy, colour[0], colour[1], colour[2]);
                            auto mix = [&](int i) { return uint8_t((colour[i] + paper[i]) / 2); };
                            put(sx + 1, sy, mix(0), mix(1), mix(2));
                        }
                }
                x += cell_w;  // the space between words
                if (random() % 11 == 0) break;  // ragged line ends
            }
        }
    };

    fill(0, 0, width, height, 0x3A, 0x6E, 0xA5);                          // desktop
    fill(0, height - px(48), width, px(48), 0x20, 0x20, 0x24);             // task bar
    // A document window with a title bar and text.
    const int doc_x = px(60), doc_y = px(40), doc_w = int(width * 0.46), doc_h = int(height * 0.86);
    fill(doc_x - 1, doc_y - 1, doc_w + 2, doc_h + 2, 0x80, 0x80, 0x80);
    fill(doc_x, doc_y, doc_w, px(36), 0xE8, 0xE8, 0xEC);
    fill(doc_x, doc_y + px(36), doc_w, doc_h - px(36), 0xFF, 0xFF, 0xFF);
    text(doc_x, doc_y + px(36), doc_w, doc_h - px(36), 22, {0x20, 0x20, 0x20}, {0xFF, 0xFF, 0xFF}, false);
    // A code editor.
    const int code_x = doc_x + doc_w + px(30), code_y = px(40), code_w = int(width) - code_x - px(40),
              code_h = int(height * 0.42);
    fill(code_x, code_y, code_w, px(36), 0x33, 0x33, 0x38);
    fill(code_x, code_y + px(36), code_w, code_h - px(36), 0x1E, 0x1E, 0x22);
    text(code_x, code_y + px(36), code_w, code_h - px(36), 20, {0xD4, 0xD4, 0xD4}, {0x1E, 0x1E, 0x22}, true);
    // A photo: smooth shading plus noise, as a camera gives.
    const int photo_x = code_x, photo_y = code_y + code_h + px(30), photo_w = code_w,
              photo_h = int(height) - photo_y - px(80);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int y = 0; y < photo_h; ++y)
        for (int x = 0; x < photo_w; ++x) {
            const double u = double(x) / photo_w, v = double(y) / photo_h;
            const double shade = 0.5 + 0.25 * std::sin(u * 7.0 + std::cos(v * 5.0)) + 0.2 * std::cos(v * 9.0 - u * 3.0);
            auto channel = [&](double base) {
                return uint8_t(std::clamp(base * 255.0 + noise(random), 0.0, 255.0));
            };
            put(photo_x + x, photo_y + y, channel(shade * 0.9), channel(shade * 0.75 + 0.1), channel(0.35 + shade * 0.4));
        }
    return image;
}

}  // namespace tesvar::bench
