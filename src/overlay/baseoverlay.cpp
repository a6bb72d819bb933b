/*
 * Clearing, copying and sizing the set is passed on to layers 1 to 5, while texts go straight to a
 * layer. Set sizes before adding texts: AddText divides by the layer's size at once, and a later
 * resize leaves stored positions unchanged.
 */
#include "overlay/baseoverlay.h"

namespace {
constexpr size_t kTextGrowth = 100;
constexpr uint32_t kRgbMask = 0x00FFFFFF;
constexpr uint8_t kOpaque = 255;
}  // namespace

void TOverlayLayerData::Clear()
{
    Texts.clear();
    QuadCount = 0;
    TriangleCount = 0;
    LineCount = 0;
    ThickLineCount = 0;
    DashedLineCount = 0;
}

void TOverlayLayerData::Assign(const TOverlayLayerData& source)
{
    if (&source == this)
        return;
    // The whole-object copy overwrites the size too, so it is put back afterwards.
    const int32_t width = Width;
    const int32_t height = Height;
    *this = source;
    Width = width;
    Height = height;
}

void TOverlayLayerData::AddText(const std::string& text, int32_t color, float x, float y)
{
    Texts.push_back(text);
    // The new text is already counted: the first grows the arrays to 100, the 100th to 200.
    if (Texts.size() >= TextColors.size())
        GrowTextArrays();
    const size_t i = Texts.size() - 1;
    TextPositions[i]
        = {static_cast<float>(static_cast<double>(x) / Width), static_cast<float>(static_cast<double>(y) / Height)};
    // Red is the low byte: 0x0000FF gives R 255, G 0, B 0.
    const uint32_t rgb = static_cast<uint32_t>(color) & kRgbMask;
    TextColors[i]
        = {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), kOpaque};
}

void TOverlayLayerData::GrowTextArrays()
{
    // Equal steps let AddText's check of TextColors cover TextPositions too.
    TextColors.resize(TextColors.size() + kTextGrowth, TOverlayColor{0, 0, 0, 0});
    TextPositions.resize(TextPositions.size() + kTextGrowth, TOverlayPoint{0, 0});
}

void TOverlaydata::Clear()
{
    for (int i = 1; i <= TLayers::Count; ++i)
        Layers[i].Clear();
}

void TOverlaydata::Assign(const TOverlaydata& source)
{
    for (int i = 1; i <= TLayers::Count; ++i)
        Layers[i].Assign(source.Layers[i]);
}

void TOverlaydata::SetWidth(int32_t value)
{
    Width = value;
    for (int i = 1; i <= TLayers::Count; ++i)
        Layers[i].Width = value;
}

void TOverlaydata::SetHeight(int32_t value)
{
    Height = value;
    for (int i = 1; i <= TLayers::Count; ++i)
        Layers[i].Height = value;
}
