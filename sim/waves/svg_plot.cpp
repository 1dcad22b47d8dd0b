/*
 * Draws two traces as SVG text. The constructor picks the time window from the first trace's
 * edges; render() finds the change-overs, draws the main panel over that window and adds up to two
 * close-ups below it. Panel maps time to x and stacks two rows, so the main picture and the
 * close-ups share one set of drawing methods, each appending elements to a string. write() puts
 * the rendered text in a file.
 */
#include "sim/waves/svg_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "sim/waves/pwm_measurement.h"

namespace vandrel::sim {

namespace {

constexpr double kWidth = 1000;
constexpr double kLeft = 70, kRight = 30;
constexpr double kTraceHeight = 40;
constexpr const char* kFirstColour = "#1f5fbf";
constexpr const char* kSecondColour = "#c0392b";
constexpr const char* kDeadFill = "#f5b041";

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string label(const std::string& name) {
  std::string s = name;
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string micros(SimTime t) { return fmt::format("{:.3f} µs", static_cast<double>(t) / 1e6); }

// A tick step of 1, 2 or 5 times a power of ten that gives 5 to 10 ticks.
double tickStep(double spanUs) {
  // For a span of 100 µs, raw is 12.5 and the decade 10; 10 is too small, so the step is 20. A
  // span of 64 µs gives raw 8, above 5 times its decade of 1, and falls through to 10. The span
  // must be above zero for the logarithm.
  const double raw = spanUs / 8;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * decade) return m * decade;
  }
  return 10 * decade;
}

std::string tickLabel(double us, double step) {
  // Just enough decimals to show the step: 0.05 gives ceil(1.30) = 2, and steps from 1 up need
  // none.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  return fmt::format("{:.{}f}", us, decimals);
}

// One panel: both traces over [from, to], shaded change-overs, a time axis.
class Panel {
 public:
  Panel(SimTime from, SimTime to, double x, double y, double width)
      : from_(from), to_(to), x_(x), y_(y), width_(width) {}

  double xOf(SimTime t) const {
    return x_ + width_ * static_cast<double>(t - from_) / static_cast<double>(to_ - from_);
  }
  // Rows are 70 units apart: 40 of trace and 30 of space. For a panel at y = 40 the rows start at
  // 70 and 140, and bottom() is 200, 20 below the second row's low level.
  double rowTop(int row) const { return y_ + 30 + row * (kTraceHeight + 30); }
  double bottom() const { return rowTop(2) - 10; }

  void trace(std::string& svg, const Trace& t, int row, const char* colour) const {
    const double high = rowTop(row), low = high + kTraceHeight;
    bool level = t.levelAt(from_);
    std::string points = fmt::format("{:.2f},{:.2f}", xOf(from_), level ? high : low);
    for (const Edge& e : t.edges) {
      // The window's ends are drawn separately, so only edges strictly inside add points. An edge
      // exactly at from_ has to be reflected in the level that levelAt returned.
      if (e.time <= from_ || e.time >= to_) continue;
      const double x = xOf(e.time);
      // Two points at the same x, first at the old level and then at the new one, make the edge
      // vertical; `level` may change only after both are written.
      points += fmt::format(" {:.2f},{:.2f} {:.2f},{:.2f}", x, level ? high : low, x,
                            e.level ? high : low);
      level = e.level;
    }
    points += fmt::format(" {:.2f},{:.2f}", xOf(to_), level ? high : low);
    svg += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n",
                       points, colour);
    svg += fmt::format(
        "<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"14\" text-anchor=\"end\" "
        "fill=\"{}\">{}</text>\n",
        x_ - 10, high + kTraceHeight / 2 + 5, colour, escape(label(t.name)));
  }

  void deadBand(std::string& svg, const ChangeOver& c) const {
    if (c.end < from_ || c.start > to_) return;
    // The band is clipped to the panel, but its label still gives the full dead time.
    const double x0 = xOf(std::max(c.start, from_)), x1 = xOf(std::min(c.end, to_));
    const double w = std::max(x1 - x0, 3.0);  // a band stays visible when narrow
    // Widening is centred on the true band. Over 200 µs in 900 units, 0.5 µs would be 2.25 wide
    // and is drawn 3 wide about the same middle.
    const double cx = (x0 + x1) / 2;
    svg += fmt::format(
        "<rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\" "
        "fill-opacity=\"0.6\"/>\n",
        cx - w / 2, rowTop(0) - 4, w, bottom() - rowTop(0) + 4, kDeadFill);
    svg += fmt::format(
        "<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"11\" text-anchor=\"middle\">{}</text>\n", cx,
        rowTop(0) - 8, micros(c.deadTime()));
  }

  void axis(std::string& svg, const std::string& caption) const {
    const double y = bottom() + 8;
    svg += fmt::format(
        "<line x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" stroke=\"black\"/>\n", x_, y,
        x_ + width_, y);
    const double spanUs = static_cast<double>(to_ - from_) / 1e6;
    const double step = tickStep(spanUs);
    // Multiplying by `i` avoids accumulating rounding errors, and the small tolerance keeps a last
    // tick that rounding puts just past the end. Ticks count from the panel's left edge, so the
    // caption has to name the start time.
    for (int i = 0; i * step <= spanUs * (1 + 1e-9); ++i) {
      const double us = i * step;
      const double x = x_ + width_ * us / spanUs;
      svg += fmt::format(
          "<line x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" stroke=\"black\"/>\n"
          "<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"11\" text-anchor=\"middle\">{}</text>\n",
          x, y, x, y + 5, x, y + 18, tickLabel(us, step));
    }
    svg += fmt::format(
        "<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"12\" text-anchor=\"middle\">{}</text>\n",
        x_ + width_ / 2, y + 34, escape(caption));
  }

 private:
  SimTime from_, to_;
  double x_, y_, width_;
};

}  // namespace

// The traces are held by reference and must outlive the plot. The window is fixed here, so edges
// recorded later do not move it.
SvgPlot::SvgPlot(const Trace& first, const Trace& second) : first_(first), second_(second) {
  std::vector<SimTime> rises, falls;
  for (const Edge& e : first.edges) (e.level ? rises : falls).push_back(e.time);
  if (rises.size() < 4) {
    throw std::runtime_error(
        fmt::format("plot: {} needs at least three whole periods captured, it has {} rising edges",
                    first.name, rises.size()));
  }
  // Centre the first pin's pulses at a quarter and three quarters of the
  // picture: its last whole periods, with a little of the one before.
  const SimTime rise = rises[rises.size() - 3];
  // Relies on edges in time order with alternating levels: two more rises follow `rise`, so a fall
  // lies between and `fall` can be dereferenced.
  auto fall = std::upper_bound(falls.begin(), falls.end(), rise);
  const SimTime period = (rises.back() - rise) / 2;
  // With rises at 0, 100, 200 and 300 µs and a fall at 120, `rise` is 100, the period 100 and the
  // centre 110. The window is then 60 to 260, with pulse centres at 110 and 210, a quarter and
  // three quarters across.
  const SimTime centre = rise + (*fall - rise) / 2;
  from_ = centre - period / 2;
  to_ = from_ + 2 * period;
}

std::string SvgPlot::render() const {
  const std::vector<ChangeOver> changes = changeOvers(first_, second_);
  const double plotWidth = kWidth - kLeft - kRight;
  const std::string firstName = label(first_.name), secondName = label(second_.name);

  // The body is built before the SVG header because the total height depends on whether close-ups
  // are found.
  std::string body;
  const Panel main(from_, to_, kLeft, 40, plotWidth);
  // SVG paints in document order, so bands go first and the traces stay visible on top.
  for (const ChangeOver& c : changes) main.deadBand(body, c);
  main.trace(body, first_, 0, kFirstColour);
  main.trace(body, second_, 1, kSecondColour);
  main.axis(body, fmt::format("time in µs from t = {}", micros(from_)));
  double height = main.bottom() + 60;

  // Close-ups of the first change-over of each direction in the picture.
  const double gap = 90, zoomWidth = (plotWidth - gap) / 2;
  int column = 0;
  for (bool fromFirst : {true, false}) {
    auto it = std::find_if(changes.begin(), changes.end(), [&](const ChangeOver& c) {
      return c.fromFirst == fromFirst && c.start >= from_ && c.end <= to_;
    });
    // A direction without a change-over wholly inside the window takes no column, so a lone
    // close-up sits on the left.
    if (it == changes.end()) continue;
    const SimTime margin = std::max<SimTime>(3 * it->deadTime(), kMicrosecond);
    // Subtracting at most `start` keeps the close-up from beginning before time 0; the caption
    // below must use the same expression.
    const Panel zoom(it->start - std::min(margin, it->start), it->end + margin,
                     kLeft + column * (zoomWidth + gap), height + 20, zoomWidth);
    body += fmt::format(
        "<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"13\">{} falls, {} rises</text>\n",
        kLeft + column * (zoomWidth + gap), height + 20, escape(fromFirst ? firstName : secondName),
        escape(fromFirst ? secondName : firstName));
    zoom.deadBand(body, *it);
    zoom.trace(body, first_, 0, kFirstColour);
    zoom.trace(body, second_, 1, kSecondColour);
    zoom.axis(body, fmt::format("µs from t = {}", micros(it->start - std::min(margin, it->start))));
    ++column;
  }
  // Both close-ups share one row, so the height grows once, by 240. Their caption lies 222 below
  // the old height, which leaves 18 units under it.
  if (column > 0) height += 20 + 30 + 2 * (kTraceHeight + 30) + 50;

  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0:.0f}\" "
      "height=\"{1:.0f}\" viewBox=\"0 0 {0:.0f} {1:.0f}\" font-family=\"sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<text x=\"{2:.2f}\" y=\"22\" font-size=\"15\">{3} and {4}: two periods, dead bands "
      "shaded</text>\n",
      kWidth, height, kLeft, escape(firstName), escape(secondName));
  svg += body;
  svg += "</svg>\n";
  return svg;
}

void SvgPlot::write(const std::filesystem::path& file) const {
  // Rendering comes before opening, since opening truncates the file: if render() throws, an
  // existing picture is left as it was.
  const std::string svg = render();
  std::ofstream out(file, std::ios::binary);
  if (out) out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
  // Closing explicitly flushes the buffer while a failure can still be seen in the stream state;
  // the destructor would drop it silently.
  if (out) out.close();
  if (!out) {
    throw std::runtime_error(
        fmt::format("plot {}: cannot write: {}", file.string(), std::strerror(errno)));
  }
}

}  // namespace vandrel::sim
