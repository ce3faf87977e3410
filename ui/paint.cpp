/*
 * Draws the shared button frames and shrinks fonts until texts fit a width. WidestText measures
 * texts with a temporary font, FittingFontHeight steps the height down with it, and DrawFittedText
 * uses that height for a single text that overflows the DC's current font.
 */
#include "ui/paint.h"

#include <algorithm>

namespace ui {
namespace {

constexpr int kSmallestLegibleHeight = 10;

// Selects a font built from request, keeps the largest extent among count texts (0 when count is
// 0), then selects the previous font back before the local font is destroyed.
int WidestText(CDC* pDC, const FontSpec& request, const std::string_view* texts, int count) {
    CFont font;
    font.CreateFont(request);
    CFont* previous = pDC->SelectObject(&font);
    int widest = 0;
    for (int i = 0; i < count; ++i)
        widest = std::max(widest, static_cast<int>(pDC->GetTextExtent(texts[i]).cx));
    pDC->SelectObject(previous);
    return widest;
}

}  // namespace

void DrawButtonFrame(CDC* pDC, const CRect& outer, bool pressed) {
    // One pixel inside outer on every side, so the two frames nest.
    const CRect inner(outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1);
    if (pressed) {
        pDC->Draw3dRect(&outer, kBlack, kBlack);
        pDC->Draw3dRect(&inner, kGrey, kGrey);
    } else {
        pDC->Draw3dRect(&outer, kWhite, kBlack);
        pDC->Draw3dRect(&inner, kLightGrey, kGrey);
    }
}

int FittingFontHeight(CDC* pDC, const FontSpec& request, const std::string_view* texts, int count,
                      int maxWidth) {
    FontSpec trial = request;
    // Each step builds and measures a font one unit smaller; a request at or below 10 comes back
    // unchanged even when it does not fit.
    while (trial.height > kSmallestLegibleHeight && WidestText(pDC, trial, texts, count) > maxWidth)
        --trial.height;
    return trial.height;
}

void DrawFittedText(CDC* pDC, int x, int y, std::string_view text, int maxWidth) {
    CFont* current = pDC->GetCurrentFont();
    // Without a created current font there is no spec to shrink, so the text is drawn as it is.
    if (current == nullptr || !current->IsCreated() || pDC->GetTextExtent(text).cx <= maxWidth) {
        pDC->TextOut(x, y, text);
        return;
    }
    FontSpec smaller = current->GetSpec();
    smaller.height = FittingFontHeight(pDC, smaller, &text, 1, maxWidth);
    CFont font;
    font.CreateFont(smaller);
    CFont* previous = pDC->SelectObject(&font);
    pDC->TextOut(x, y, text);
    // Restored before font leaves scope, so the DC is never left holding the destroyed font.
    pDC->SelectObject(previous);
}

}  // namespace ui
