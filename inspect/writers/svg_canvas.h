#pragma once
// A picture as SVG: the few shapes the inspector draws, in pixels, on a
// white ground. Text is the viewer's own sans-serif, so nothing here needs a
// font or a toolkit; the spectrogram goes in as an embedded PNG.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace inspect {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

enum class Anchor { Start, Middle, End };

class SvgCanvas {
  public:
    SvgCanvas(int width, int height);

    void fill(double x, double y, double w, double h, Rgb colour);
    void frame(double x, double y, double w, double h, Rgb colour);
    // dash: empty for a solid line, else an SVG dash array ("4 2").
    void line(double x0, double y0, double x1, double y1, Rgb colour, const char* dash = "");
    // One vertical stroke a pixel wide per {x, y0, y1}: a trace's columns,
    // as one path instead of thousands of elements.
    struct Column {
        double x, y0, y1;
    };
    void columns(const std::vector<Column>& strokes, Rgb colour);
    // Text (UTF-8) centred vertically on y, anchored at x.
    void text(double x, double y, const std::string& utf8, Anchor anchor = Anchor::Start);
    // A PNG stretched over the rectangle, its pixels kept square-edged.
    void png(double x, double y, double w, double h, const std::string& pngBytes);

    std::string str() const;

  private:
    int width_, height_;
    std::ostringstream body_;
};

// RGB pixels, three bytes each, row by row from the top, as a PNG file's bytes.
std::string EncodePng(const std::vector<std::uint8_t>& rgb, int width, int height);

std::string Base64(const std::string& bytes);

}  // namespace inspect
