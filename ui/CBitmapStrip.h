#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// A toolbar picture strip read from an uncompressed 24- or 32-bit BMP file and
// cut into pictures of one button width, with the transparent colour taken
// from the first stored pixel (the bottom-left pixel of a bottom-up bitmap)
// as blue, green, red. Knows no window system, so it is tested headless.
class CBitmapStrip {
public:
    struct SRgb {
        uint8_t r = 0, g = 0, b = 0;
        bool operator==(const SRgb&) const = default;
    };

    // One picture, rows top first, 4 bytes per pixel (R, G, B, A); pixels of
    // exactly the transparent colour have alpha 0, all others 255.
    struct SPicture {
        int nWidth = 0;
        int nHeight = 0;
        std::vector<uint8_t> rgba;
    };

    // Nothing when the data is not a BMP this class reads: bad signature,
    // truncated pixel data, compression, depth other than 24 or 32 bits, or a
    // side longer than kMaxSide.
    static std::optional<CBitmapStrip> FromBytes(const std::vector<uint8_t>& file);
    static std::optional<CBitmapStrip> FromFile(const std::string& path);

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int BitsPerPixel() const { return m_nBitsPerPixel; }
    SRgb TransparentColor() const { return m_Transparent; }

    // width / buttonWidth, integer division; leftover columns make no picture.
    int PictureCount(int buttonWidth) const;
    std::vector<SPicture> Cut(int buttonWidth) const;

    static constexpr int kMaxSide = 8192;

private:
    SRgb PixelAt(int x, int yFromTop) const;

    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 0;
    SRgb m_Transparent;
    std::vector<SRgb> m_Pixels;  // rows top first
};

}  // namespace ui
