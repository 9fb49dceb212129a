// Finding out what the terminal can show: the rounds of questions, and the loop that writes them
// and reads the answers within the bound.
#include "platform/term/probe/detect.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/term/io.h"

namespace term {

namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point then) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

// One round of questions: written at once, then the answers read until the round ends or the
// bound, counted from when the questions went out, has passed.
TerminalAnswers ask(StartupProbe probe, int key_fd, int draw_fd, std::string& keys) {
    if (!write_all(draw_fd, probe.query())) return {};
    const Clock::time_point first = Clock::now();
    while (!probe.done()) {
        const int ms = ms_since(first);
        probe.elapsed(ms, keys);
        if (probe.done()) break;
        struct pollfd p {
            key_fd, POLLIN, 0
        };
        const int ready = ::poll(&p, 1, StartupProbe::TIMEOUT_MS - ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;                       // the bound, checked above
        if (ready < 0 || !(p.revents & POLLIN)) break;  // the terminal is gone
        uint8_t buf[256];
        const ssize_t n = ::read(key_fd, buf, sizeof buf);
        if (n > 0) {
            probe.feed(buf, static_cast<size_t>(n), keys);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    // Ended early (no more input): what was held back as a possible answer is keys after all.
    probe.elapsed(StartupProbe::TIMEOUT_MS, keys);
    return probe.answers();
}

}  // namespace

StartupFindings detect_terminal(int key_fd, int draw_fd, const TermSize& size,
                                const Environment& env, std::string& keys) {
    const GraphicsRequest graphics = graphics_request(env);
    const ColourRequest colour = colour_request(env);
    const bool pixels_known = size.xpixel > 0 && size.ypixel > 0;
    TerminalAnswers answers;
    if (key_fd >= 0 && draw_fd >= 0) {
        const Questions first = first_questions(graphics, colour, multiplexer(env), pixels_known);
        if (first.any()) {
            answers = ask(StartupProbe::ask(first), key_fd, draw_fd, keys);
            if (sixel_round_needed(graphics, answers)) {
                Questions second;
                second.sixel = true;
                const TerminalAnswers more = ask(StartupProbe::ask(second), key_fd, draw_fd, keys);
                answers.color_registers = more.color_registers;
                answers.sixel_max_w = more.sixel_max_w;
                answers.sixel_max_h = more.sixel_max_h;
            }
        }
    }
    StartupFindings found;
    found.depth = choose_depth(colour, answers);
    if (draw_fd < 0) return found;
    found.graphics.mode = choose_graphics(graphics, answers);
    found.graphics.cell = cell_pixels(size.cols, size.rows, size.xpixel, size.ypixel, answers);
    if (answers.sixel_max_w > 0 && answers.sixel_max_h > 0) {
        found.graphics.max_w = answers.sixel_max_w;
        found.graphics.max_h = answers.sixel_max_h;
    }
    return found;
}

}  // namespace term
