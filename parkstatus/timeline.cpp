/*
 * Turns journal steps into an SVG timeline: the car count in a band at the top, one lane per
 * process below it, then a time axis and a legend. The work is done in two passes. The first walks
 * the steps once, in order, and keeps for each process what is open (a hold, a wait, a queueing
 * for the mutex) until a later step closes it into a span. The second turns spans and counts into
 * coordinates and appends markup to one string, so the order of its calls is also the order of
 * painting. Times stay in nanoseconds until they are drawn, and the layout constants below serve
 * both the drawing and the size that is reported for it.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>

#include "screen_text.h"

namespace drux::board {
namespace {

// The picture's layout, in pixels.
constexpr int width = 1200;
constexpr int labels = 190;  // the lanes' names, left of the time axis
constexpr int right = 20;
constexpr int plotLeft = labels;
// 1200 - 190 - 20 = 990 pixels for the whole span of time.
constexpr int plotWidth = width - labels - right;
constexpr int countTop = 44, countHeight = 100;  // the count's band under the title
// 44 + 100 + 26 = 170: the first lane starts here, and the lanes, axis and legend are placed
// downwards from it.
constexpr int lanesTop = countTop + countHeight + 26;
constexpr int laneHeight = 36;
constexpr int axisHeight = 30;  // the time axis under the lanes
constexpr int legendHeight = 56;

// A closed stretch of time in nanoseconds; close() sees to it that to is not before from.
struct Span {
    std::uint64_t from = 0, to = 0;
};

// One process's row. The vectors hold what is finished and ready to draw; the optionals hold the
// start of what is still open, and read() empties them before it returns.
struct Lane {
    std::uint32_t pid = 0;
    std::string program;
    std::vector<Span> held, waitFull, waitEmpty, atMutex;
    std::vector<std::uint64_t> carsIn, carsOut;
    // While the journal is read: what is open, since when.
    std::optional<std::uint64_t> holding, waiting, atTheMutex;
    // Which kind the open wait is, as the process's latest full or empty line said; it decides the
    // vector that the wait is closed into.
    bool waitIsFull = false;
    bool releasingAfter = false;  // its last line was the last under the mutex
};

// The count from this moment until the next entry's.
struct Count {
    std::uint64_t at;
    int biler;
};

// A text shorter than the head gives a shorter substr, which compares unequal, so no length check
// is needed.
bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// "Bil koert ind nu - der er nu 4 biler": the direction and the count.
std::optional<int> countIn(std::string_view text, bool& in) {
    // The direction is the letter at index 10, the first one after "Bil koert ": 'i' of "ind" or
    // 'u' of "ud". It is set as soon as a head matches, even when no digits follow and the answer
    // is nullopt, so a caller must look at the result before it uses the direction.
    for (const std::string_view head : {"Bil koert ind nu - der er nu ", "Bil koert ud nu - der er nu "}) {
        if (!startsWith(text, head)) continue;
        in = head[10] == 'i';
        int biler = 0;
        bool digits = false, negative = false;
        std::size_t at = head.size();
        if (at < text.size() && text[at] == '-') negative = true, ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, digits = true) {
            biler = biler * 10 + (text[at] - '0');
        }
        // A head with no digit after it, or with only a minus sign, is no count. What follows the
        // digits is not looked at.
        if (digits) return negative ? -biler : biler;
    }
    return std::nullopt;
}

// Does nothing when nothing is open, so callers need not check first. An end before the start is
// raised to the start, which gives a span of length zero rather than a negative one.
void close(std::optional<std::uint64_t>& open, std::vector<Span>& spans, std::uint64_t at) {
    if (!open) return;
    spans.push_back({*open, std::max(*open, at)});
    open.reset();
}

// Reads the steps into lanes (in the order that their processes first appear) and the count.
struct Reading {
    std::vector<Lane> lanes;
    std::vector<Count> counts;
    // The time range of the picture: the time of the first step that is not a loss, and the latest
    // time seen. Both stay 0 when there is no such step.
    std::uint64_t first = 0, last = 0;
    std::uint64_t lost = 0;
};

// A small state machine per process. No step may be earlier than the first one kept, because
// Picture::x() subtracts that time unsigned.
Reading read(const std::vector<JournalStep>& steps) {
    Reading r;
    std::map<std::uint32_t, std::size_t> laneOf;
    bool any = false;
    for (const JournalStep& step : steps) {
        // An entry that reports lost lines only adds to the total: it opens no lane and does not
        // stretch the time range.
        if (step.lost > 0) {
            r.lost += step.lost;
            continue;
        }
        if (!any) r.first = step.nanoseconds;
        any = true;
        r.last = std::max(r.last, step.nanoseconds);
        // The map holds indexes and not pointers, since the vector of lanes may move its elements
        // as it grows. For the same reason the reference to the lane is taken only after a new one
        // has been added.
        auto [at, added] = laneOf.try_emplace(step.pid, r.lanes.size());
        if (added) {
            r.lanes.emplace_back();
            r.lanes.back().pid = step.pid;
            r.lanes.back().program = step.program;
        }
        Lane& lane = r.lanes[at->second];
        const std::uint64_t t = step.nanoseconds;
        if (lane.releasingAfter) {  // the step that comes at once after the release
            close(lane.holding, lane.held, t);
            lane.releasingAfter = false;
        }
        // The wait starts where the hold ends, so the two bars meet. Its kind comes from a line
        // read earlier, and it lasts until this process next takes the mutex or the journal ends.
        if (step.kind == JournalKind::mutexReleased) {
            close(lane.holding, lane.held, t);
            lane.waiting = t;
            continue;
        }
        // Comes after the closing above: a step without a line still ends a hold that was being
        // released, and still counts for the time range.
        if (!step.line()) continue;
        if ((step.flags & journalTaken) != 0) {
            // Whoever still holds it, by the journal, died or stalled holding it: its hold ends here.
            for (Lane& other : r.lanes) close(other.holding, other.held, t);
            // The wait is closed before the texts below are read. If this same line says that the
            // car park is full, that describes the next wait and must not change the kind of the
            // one just ended.
            close(lane.atTheMutex, lane.atMutex, t);
            close(lane.waiting, lane.waitIsFull ? lane.waitFull : lane.waitEmpty, t);
            lane.holding = t;
        }
        if (startsWith(step.text, "Start paa bil koerer ") && step.text.find("Critical") == std::string::npos) {
            lane.atTheMutex = t;
        }
        if (startsWith(step.text, "P-hus fuld indk")) lane.waitIsFull = true;
        if (startsWith(step.text, "P-hus tomt udk")) lane.waitIsFull = false;
        bool in = false;
        if (const auto biler = countIn(step.text, in)) {
            (in ? lane.carsIn : lane.carsOut).push_back(t);
            // The count before the first known move is worked back from it: a first line "ind ...
            // 4 biler" gives 3 from the start of the picture, a first "ud ... 4 biler" gives 5. So
            // the list, unless empty, has one entry more than there were moves.
            if (r.counts.empty()) r.counts.push_back({r.first, *biler + (in ? -1 : 1)});
            r.counts.push_back({t, *biler});
        }
        // Set last, because this line itself is still written under the mutex: the hold ends at
        // the process's next step, or at the end of the journal if there is none.
        if ((step.flags & journalReleasing) != 0) lane.releasingAfter = true;
    }
    for (Lane& lane : r.lanes) {  // what is still open runs to the end of the span
        close(lane.holding, lane.held, r.last);
        close(lane.waiting, lane.waitIsFull ? lane.waitFull : lane.waitEmpty, r.last);
        close(lane.atTheMutex, lane.atMutex, r.last);
    }
    return r;
}

// The buffer bounds the output, and snprintf cuts what does not fit. It writes the decimal sign of
// the LC_NUMERIC locale, and SVG coordinates need that to be a point.
std::string fixed(double value, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A text from outside the board (a program's name) as SVG text: printable, and its markup escaped.
std::string xmlText(std::string_view raw) {
    // printable() goes first, as XML 1.0 does not admit most control characters even when escaped.
    // Going byte by byte afterwards is sound: in UTF-8 no byte of a longer character equals one of
    // these ASCII characters.
    std::string out;
    for (const char c : printable(raw, true)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Draws one Reading. The parts share out_, to which they append, and the scales x() and countY(),
// which keep bars, marks, count and axis lined up.
class Picture {
public:
    // A capacity of at least 1 and a span of at least 1000000 ns keep both scales from dividing by
    // zero, also for an empty journal.
    Picture(const Reading& r, int capacity) : r_(r), capacity_(std::max(capacity, 1)) {
        span_ = std::max<std::uint64_t>(r.last - r.first, 1000000);  // at least a millisecond
    }

    // Half of the span lands at 190 + 0.5 * 990 = 685. A journal of only 0.25 ms is drawn on the 1
    // ms scale and ends at 437.5.
    double x(std::uint64_t t) const {
        return plotLeft + static_cast<double>(t - r_.first) / static_cast<double>(span_) * plotWidth;
    }
    // SVG's y grows downwards, so a count is taken off the band's bottom at 144: with a capacity
    // of 10, 4 cars lie at 144 - 40 = 104. Counts outside 0 to the capacity are drawn on the
    // band's edge, while data-counts keeps the real number.
    double countY(int biler) const {
        return countTop + countHeight - static_cast<double>(std::clamp(biler, 0, capacity_)) / capacity_ * countHeight;
    }

    std::string svg() {
        const TimelineSize size = timelineSize(static_cast<int>(r_.lanes.size()));
        // Assigned and not appended, so a second call starts afresh.
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(size.width) + "\" height=\"" +
                std::to_string(size.height) + "\" viewBox=\"0 0 " + std::to_string(size.width) + " " +
                std::to_string(size.height) + "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" " +
                "font-size=\"12\">\n";
        patterns();
        // The background comes before the visible parts, since SVG paints later elements over
        // earlier ones.
        out_ += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        title();
        countBand();
        for (std::size_t i = 0; i < r_.lanes.size(); ++i)
            lane(r_.lanes[i], lanesTop + static_cast<int>(i) * laneHeight);
        axis(lanesTop + static_cast<int>(r_.lanes.size()) * laneHeight);
        legend(lanesTop + static_cast<int>(r_.lanes.size()) * laneHeight + axisHeight);
        out_ += "</svg>\n";
        return out_;
    }

private:
    // Appends the parts, one after the other.
    void put(std::initializer_list<std::string_view> parts) {
        // The views may point into temporaries such as a std::to_string() result. These live until
        // the calling statement ends, so the bytes are copied here and no view may be kept.
        for (const std::string_view part : parts) out_ += part;
    }

    void patterns() {
        // The ids "full" and "empty" are what lane() and legend() refer to as url(#full) and
        // url(#empty); rename them together.
        out_ +=
            "<defs>\n"
            "<pattern id=\"full\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fde3c4\"/>"
            "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#d9731a\" stroke-width=\"2.5\"/></pattern>\n"
            "<pattern id=\"empty\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(-45)\"><rect width=\"6\" height=\"6\" fill=\"#d6e6f5\"/>"
            "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#3a78b8\" stroke-width=\"2.5\"/></pattern>\n"
            "</defs>\n";
    }

    void title() {
        std::string text = "DRUX car park: " + std::to_string(r_.lanes.size()) + " car processes over " +
                           fixed(static_cast<double>(span_) / 1e6) + " ms of the journal";
        if (r_.lost > 0) text += " (" + std::to_string(r_.lost) + (r_.lost == 1 ? " line lost)" : " lines lost)");
        out_ += "<text x=\"" + std::to_string(plotLeft) + "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">" +
                xmlText(text) + "</text>\n";
    }

    void countBand() {
        const std::string left = std::to_string(plotLeft), end = std::to_string(plotLeft + plotWidth);
        out_ += "<g class=\"countBand\">\n";
        out_ += "<text x=\"" + std::to_string(plotLeft - 10) + "\" y=\"" + fixed(countY(capacity_ / 2) + 4) +
                "\" text-anchor=\"end\">biler</text>\n";
        for (const int biler : {0, capacity_}) {
            const std::string y = fixed(countY(biler));
            put({"<line class=\"", biler == 0 ? "zero" : "capacity", "\" x1=\"", left, "\" y1=\"", y, "\" x2=\"", end,
                 "\" y2=\"", y, "\" stroke=\""});
            out_ += biler == 0 ? "#888888\" stroke-width=\"1\"/>\n"
                               : "#c0392b\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
            put({"<text x=\"", std::to_string(plotLeft - 10), "\" y=\"", fixed(countY(biler) + 4),
                 "\" text-anchor=\"end\">"});
            out_ += biler == 0 ? "0" : "pladser " + std::to_string(capacity_);
            out_ += "</text>\n";
        }
        if (!r_.counts.empty()) {
            // A staircase: H carries the old count along to the moment of the move, V then jumps
            // to the new one, and a last H runs to the end of the journal. Entry 0 is the
            // worked-back start, so it is drawn but left out of data-counts, which lists the
            // counts that the journal gave.
            std::string d = "M" + fixed(x(r_.counts.front().at)) + "," + fixed(countY(r_.counts.front().biler));
            std::string counts;
            for (std::size_t i = 1; i < r_.counts.size(); ++i) {
                d += " H" + fixed(x(r_.counts[i].at)) + " V" + fixed(countY(r_.counts[i].biler));
                if (i > 1) counts += ' ';
                counts += std::to_string(r_.counts[i].biler);
            }
            d += " H" + fixed(x(r_.last));
            out_ += "<path class=\"count\" data-counts=\"" + counts + "\" d=\"" + d +
                    "\" fill=\"none\" stroke=\"#1d3557\" stroke-width=\"1.5\"/>\n";
        }
        out_ += "</g>\n";
    }

    // A span as a bar of the lane, at least a pixel wide, with its times.
    void bar(const char* kind, const Span& s, std::uint32_t pid, int top, int height, const std::string& fill) {
        const double from = x(s.from);
        // Over a journal of 2 s a millisecond is only 0.495 pixels, so a short hold would all but
        // vanish without the minimum. data-from and data-to keep the real times.
        const double barWidth = std::max(1.0, x(s.to) - from);
        out_ += "<rect class=\"" + std::string(kind) + "\" data-pid=\"" + std::to_string(pid) + "\" data-from=\"" +
                milliseconds(s.from) + "\" data-to=\"" + milliseconds(s.to) + "\" x=\"" + fixed(from, 2) + "\" y=\"" +
                std::to_string(top) + "\" width=\"" + fixed(barWidth, 2) + "\" height=\"" + std::to_string(height) +
                "\" fill=\"" + fill + "\"/>\n";
    }

    void carMark(const char* kind, std::uint64_t t, std::uint32_t pid, int top) {
        const double at = x(t);
        // The direction is read from the class name, so kind must be "car in" or "car out": index
        // 4 is 'i' or 'o'. A car in points up, a car out points down.
        const bool in = kind[4] == 'i';  // "car in" or "car out"
        const std::string tip = fixed(in ? top : top + 8), base = fixed(in ? top + 8 : top);
        out_ += "<path class=\"" + std::string(kind) + "\" data-pid=\"" + std::to_string(pid) + "\" data-at=\"" +
                milliseconds(t) + "\" d=\"M" + fixed(at - 4) + "," + base + " L" + fixed(at) + "," + tip + " L" +
                fixed(at + 4) + "," + base + " Z\" fill=\"" + (in ? "#2a9d3a" : "#c0392b") + "\"/>\n";
    }

    void lane(const Lane& lane, int top) {
        const std::string mid = std::to_string(top + laneHeight / 2);
        out_ += "<g class=\"lane\" data-pid=\"" + std::to_string(lane.pid) + "\">\n";
        out_ += "<text class=\"laneName\" x=\"" + std::to_string(plotLeft - 10) + "\" y=\"" +
                std::to_string(top + laneHeight / 2 + 4) + "\" text-anchor=\"end\">" + xmlText(lane.program) + " " +
                std::to_string(lane.pid) + "</text>\n";
        out_ += "<line x1=\"" + std::to_string(plotLeft) + "\" y1=\"" + mid + "\" x2=\"" +
                std::to_string(plotLeft + plotWidth) + "\" y2=\"" + mid + "\" stroke=\"#e0e0e0\"/>\n";
        // Drawn from the least to the most important: where spans touch or overlap, the hold
        // covers the waits, and the car marks come on top. The offsets assume a laneHeight of 36.
        for (const Span& s : lane.atMutex) bar("atMutex", s, lane.pid, top + laneHeight / 2 - 2, 4, "#9a9a9a");
        for (const Span& s : lane.waitFull) bar("wait full", s, lane.pid, top + 10, 18, "url(#full)");
        for (const Span& s : lane.waitEmpty) bar("wait empty", s, lane.pid, top + 10, 18, "url(#empty)");
        for (const Span& s : lane.held) bar("held", s, lane.pid, top + 10, 18, "#1d3557");
        for (const std::uint64_t t : lane.carsIn) carMark("car in", t, lane.pid, top + 1);
        for (const std::uint64_t t : lane.carsOut) carMark("car out", t, lane.pid, top + laneHeight - 9);
        out_ += "</g>\n";
    }

    // Ticks at a round number of milliseconds, about ten of them.
    void axis(int top) {
        const double ms = static_cast<double>(span_) / 1e6;
        // The smallest step of 1, 2 or 5 times a power of ten that needs at most ten intervals.
        // For 37 ms, 1 would give 37 and 2 would give 18.5, so 5 is taken (7.4) and the ticks run
        // from 0 to 35.
        const double step = [&] {
            for (int decade = -3; decade < 10; ++decade) {
                for (const double round : {1.0, 2.0, 5.0}) {
                    if (ms / (round * std::pow(10.0, decade)) <= 10) return round * std::pow(10.0, decade);
                }
            }
            return ms;
        }();
        out_ += "<g class=\"axis\">\n<line x1=\"" + std::to_string(plotLeft) + "\" y1=\"" + std::to_string(top) +
                "\" x2=\"" + std::to_string(plotLeft + plotWidth) + "\" y2=\"" + std::to_string(top) +
                "\" stroke=\"#444444\"/>\n";
        // The small addition keeps the last tick when the division comes out just below a whole
        // number, such as 9.9999999999 for 10.
        const auto ticks = static_cast<int>(ms / step + 1e-9);
        for (int tick = 0; tick <= ticks; ++tick) {
            const double t = tick * step;
            const std::string at = fixed(plotLeft + t / ms * plotWidth);
            // Steps below a millisecond need decimals, or neighbouring ticks would show the same
            // number.
            put({"<line x1=\"", at, "\" y1=\"", std::to_string(top), "\" x2=\"", at, "\" y2=\"",
                 std::to_string(top + 5), "\" stroke=\"#444444\"/><text x=\"", at, "\" y=\"", std::to_string(top + 18),
                 "\" text-anchor=\"middle\">", fixed(t, step < 1 ? 3 : 0), "</text>\n"});
        }
        out_ += "<text x=\"" + std::to_string(plotLeft - 10) + "\" y=\"" + std::to_string(top + 18) +
                "\" text-anchor=\"end\">ms</text>\n</g>\n";
    }

    void legend(int top) {
        struct Key {
            const char* text;
            std::string swatch;
        };
        const std::string y = std::to_string(top + 14);
        const auto box = [&](const std::string& fill) {
            return "<rect x=\"0\" y=\"" + y + "\" width=\"22\" height=\"12\" fill=\"" + fill + "\"/>";
        };
        const Key keys[] = {
            {"holds the monitor mutex", box("#1d3557")},
            {"waits: car park full", box("url(#full)")},
            {"waits: car park empty", box("url(#empty)")},
            {"waits for the mutex",
             "<rect x=\"0\" y=\"" + std::to_string(top + 18) + "\" width=\"22\" height=\"4\" fill=\"#9a9a9a\"/>"},
            {"a car in", "<path d=\"M7," + std::to_string(top + 24) + " L11," + std::to_string(top + 14) + " L15," +
                             std::to_string(top + 24) + " Z\" fill=\"#2a9d3a\"/>"},
            {"a car out", "<path d=\"M7," + std::to_string(top + 14) + " L11," + std::to_string(top + 24) + " L15," +
                              std::to_string(top + 14) + " Z\" fill=\"#c0392b\"/>"},
            {"cars (top)", "<line x1=\"0\" y1=\"" + std::to_string(top + 20) + "\" x2=\"22\" y2=\"" +
                               std::to_string(top + 20) + "\" stroke=\"#1d3557\" stroke-width=\"1.5\"/>"},
        };
        out_ += "<g class=\"legend\">\n";
        int at = 20;
        for (const Key& key : keys) {
            out_ += "<g transform=\"translate(" + std::to_string(at) + ",0)\">" + key.swatch + "<text x=\"28\" y=\"" +
                    std::to_string(top + 24) + "\">" + key.text + "</text></g>\n";
            // Swatch and gap take 28 pixels, the text is estimated at 7 per character, and 18
            // separate it from the next: "a car in" takes 28 + 56 + 18 = 102. The seven keys end
            // at 1112 of the 1200 pixels, so a longer text or another key soon needs a second row.
            at += 28 + static_cast<int>(std::string_view(key.text).size()) * 7 + 18;
        }
        out_ += "</g>\n";
    }

    // A reference, not a copy: the Reading must outlive the Picture.
    const Reading& r_;
    int capacity_;
    std::uint64_t span_ = 0;
    std::string out_;
};

}  // namespace

// Must add up the same parts that svg() stacks, or the legend is cut off. Three lanes give 170 +
// 108 + 30 + 56 = 364 pixels; a negative number counts as no lanes.
TimelineSize timelineSize(int lanes) {
    return {width, lanesTop + std::max(lanes, 0) * laneHeight + axisHeight + legendHeight};
}

std::string renderTimeline(const std::vector<JournalStep>& steps, int capacity) {
    // A named local, because Picture only refers to it while it draws.
    const Reading reading = read(steps);
    return Picture(reading, capacity).svg();
}

}  // namespace drux::board
