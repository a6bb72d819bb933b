#pragma once
// Overlay layers: texts and coloured primitives over an image, in normalised image coordinates
// ((0, 0) top-left, (1, 1) bottom-right, y downwards).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Both records are handed to GL as they lie in memory.
struct TOverlayPoint {
    float X;
    float Y;
};
struct TOverlayColor {
    uint8_t R;
    uint8_t G;
    uint8_t B;
    uint8_t A;
};
static_assert(sizeof(TOverlayPoint) == 8, "GL vertex arrays take two packed floats");
static_assert(sizeof(TOverlayColor) == 4, "GL colour arrays take four packed bytes");

using TOverlayQuadVertices = std::array<TOverlayPoint, 4>;
using TOverlayQuadColors = std::array<TOverlayColor, 4>;
using TOverlayTriangleVertices = std::array<TOverlayPoint, 3>;
using TOverlayTriangleColors = std::array<TOverlayColor, 3>;
using TOverlayLineVertices = std::array<TOverlayPoint, 2>;
using TOverlayLineColors = std::array<TOverlayColor, 2>;

class TOverlayLayerData {
public:
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<TOverlayQuadVertices> QuadVertices;
    std::vector<TOverlayQuadColors> QuadColors;
    int32_t QuadCount = 0;
    std::vector<TOverlayTriangleVertices> TriangleVertices;
    std::vector<TOverlayTriangleColors> TriangleColors;
    int32_t TriangleCount = 0;
    std::vector<TOverlayLineVertices> LineVertices;
    std::vector<TOverlayLineColors> LineColors;
    int32_t LineCount = 0;
    std::vector<TOverlayLineVertices> ThickLineVertices;
    std::vector<TOverlayLineColors> ThickLineColors;
    int32_t ThickLineCount = 0;
    std::vector<TOverlayLineVertices> DashedLineVertices;
    std::vector<TOverlayLineColors> DashedLineColors;
    int32_t DashedLineCount = 0;
    std::vector<TOverlayColor> TextColors;  // capacity grows in steps of 100, never shrinks
    std::vector<std::string> Texts;
    std::vector<TOverlayPoint> TextPositions;  // anchor of text i: left end of its base line

    // Empties the texts and the five counts; array storage and Width/Height stay.
    void Clear();
    // Copies all content at full array length; keeps this layer's Width and Height.
    void Assign(const TOverlayLayerData& source);
    // X, Y in image pixels; color is 0xBBGGRR (high byte ignored) and gets alpha 255. With a Width or
    // Height of 0 the position is not finite, and the renderer skips the text.
    void AddText(const std::string& text, int32_t color, float x, float y);
    void GrowTextArrays();
};

class TOverlaydata {
public:
    // Layers 1 to 5; there is no layer 0.
    class TLayers {
    public:
        TOverlayLayerData& operator[](int index) { return layers_.at(static_cast<size_t>(index - 1)); }
        const TOverlayLayerData& operator[](int index) const { return layers_.at(static_cast<size_t>(index - 1)); }
        static constexpr int Count = 5;

    private:
        std::array<TOverlayLayerData, Count> layers_;
    };

    int32_t Width = 0;
    int32_t Height = 0;
    TLayers Layers;

    void Clear();
    // Copies layer contents; keeps the set's and the layers' Width and Height.
    void Assign(const TOverlaydata& source);
    void SetWidth(int32_t value);
    void SetHeight(int32_t value);
};
