/*
 * Turns drawing calls into SVG text. Each shape is appended to one stream in call order, so later
 * shapes cover earlier ones; that is why the constructor paints the white ground first. str()
 * wraps what has gathered so far in the root element and leaves the stream as it was. Pixel data
 * takes another path: EncodePng packs it into a PNG, and png() writes those bytes inline through
 * Base64.
 */
#include "inspect/writers/svg_canvas.h"

#include <stb/stb_image_write.h>

#include <cstdio>

#include "inspect/writers/escaping.h"

namespace inspect {
namespace {

std::string colourText(Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Half a pixel is all the precision a picture this size shows.
std::string n(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    // 12.0 shortens to "12" while 12.5 stays. A small negative such as -0.04 prints as "-0.0", is
    // cut to "-0" and leaves as "0".
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s == "-0" ? "0" : s;
}

const char* anchorName(Anchor a) {
    switch (a) {
        case Anchor::Start:
            return "start";
        case Anchor::Middle:
            return "middle";
        case Anchor::End:
            return "end";
    }
    return "start";
}

// The callback stb hands the finished PNG to; context is the string EncodePng owns. The bytes must
// be copied here, since stb frees its buffer afterwards.
void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

}  // namespace

SvgCanvas::SvgCanvas(int width, int height) : width_(width), height_(height) {
    fill(0, 0, width, height, {255, 255, 255});
}

void SvgCanvas::fill(double x, double y, double w, double h, Rgb colour) {
    body_ << "<rect x=\"" << n(x) << "\" y=\"" << n(y) << "\" width=\"" << n(w) << "\" height=\""
          << n(h) << "\" fill=\"" << colourText(colour) << "\"/>\n";
}

void SvgCanvas::frame(double x, double y, double w, double h, Rgb colour) {
    // A stroke is centred on its path, so at x = 10 it would smear over two pixel columns; at 10.5
    // it fills exactly the one from 10 to 11.
    body_ << "<rect x=\"" << n(x + 0.5) << "\" y=\"" << n(y + 0.5) << "\" width=\"" << n(w)
          << "\" height=\"" << n(h) << "\" fill=\"none\" stroke=\"" << colourText(colour)
          << "\"/>\n";
}

// Coordinates go out as given, without frame's half pixel; a caller who wants a crisp line adds
// it. dash is dereferenced, so it must not be null.
void SvgCanvas::line(double x0, double y0, double x1, double y1, Rgb colour, const char* dash) {
    body_ << "<line x1=\"" << n(x0) << "\" y1=\"" << n(y0) << "\" x2=\"" << n(x1) << "\" y2=\""
          << n(y1) << "\" stroke=\"" << colourText(colour) << "\"";
    if (*dash) body_ << " stroke-dasharray=\"" << dash << "\"";
    body_ << "/>\n";
}

void SvgCanvas::columns(const std::vector<Column>& strokes, Rgb colour) {
    if (strokes.empty()) return;
    body_ << "<path stroke=\"" << colourText(colour) << "\" d=\"";
    for (const auto& c : strokes) {
        // A stroke of no height still shows a pixel, as a one-pixel line would.
        const double y1 = c.y1 - c.y0 < 1 ? c.y0 + 1 : c.y1;
        // {10, 40, 40} becomes "M10.5 40V41". A y1 above y0 also ends at y0 + 1, so y0 has to be
        // the upper end.
        body_ << "M" << n(c.x + 0.5) << " " << n(c.y0) << "V" << n(y1);
    }
    body_ << "\"/>\n";
}

void SvgCanvas::text(double x, double y, const std::string& utf8, Anchor anchor) {
    body_ << "<text x=\"" << n(x) << "\" y=\"" << n(y) << "\" text-anchor=\"" << anchorName(anchor)
          << "\" dominant-baseline=\"central\">" << EscapeMarkup(CleanUtf8(utf8)) << "</text>\n";
}

void SvgCanvas::png(double x, double y, double w, double h, const std::string& pngBytes) {
    // Without preserveAspectRatio="none" the image would keep its own proportions and leave part
    // of the rectangle bare.
    body_ << "<image x=\"" << n(x) << "\" y=\"" << n(y) << "\" width=\"" << n(w) << "\" height=\""
          << n(h) << "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" href=\""
          << "data:image/png;base64," << Base64(pngBytes) << "\"/>\n";
}

std::string SvgCanvas::str() const {
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width_ << "\" height=\"" << height_
      << "\" viewBox=\"0 0 " << width_ << " " << height_
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << body_.str() << "</svg>\n";
    return s.str();
}

std::string EncodePng(const std::vector<std::uint8_t>& rgb, int width, int height) {
    std::string bytes;
    // The buffer must match the size exactly: 2 by 2 pixels need 12 bytes. Anything else gives an
    // empty string. The casts come before the multiplication so that it cannot overflow int.
    if (width <= 0 || height <= 0 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return bytes;
    stbi_write_png_to_func(appendBytes, &bytes, width, height, 3, rgb.data(), width * 3);
    return bytes;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Three bytes become four digits of six bits. A short last group is filled with zero bits and
    // its absent digits become '=': "Ma" gives "TWE=".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto at = [&](std::size_t k) {
            return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
        };
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

}  // namespace inspect
