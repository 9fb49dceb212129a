// The terminal front end on pipes: the bytes typed arrive as key codes at the control loop's polls,
// and the screens it draws reach the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/term/display.h"
#include "platform/term/front_end.h"
#include "present/present.h"
#include "tests/support.h"
#include "tests/vt_screen.h"
#include "world/world.h"

using term::TermSize;
using testing_support::Fresh;
using testing_support::VtScreen;
using Codes = std::vector<int>;

namespace {

// ---- The poll hook on chosen descriptors ----------------------------------------------------

class FrontEndPolls : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        ASSERT_EQ(::pipe(keys_), 0);
        ASSERT_EQ(::pipe(screen_), 0);
        ::fcntl(screen_[0], F_SETFL, O_NONBLOCK);
        vomode = 1;
        SetTextMode();
        term::Ends ends;
        ends.key_fd = keys_[0];
        ends.draw_fd = screen_[1];
        ends.size = TermSize{80, 25};
        ends.longest_sleep_ms = 5;
        term::attach(ends);
    }
    void TearDown() override {
        term::detach();
        for (int fd : {keys_[0], keys_[1], screen_[0], screen_[1]}) ::close(fd);
        Fresh::TearDown();
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(keys_[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Polls as the idle loop does (without its draws) until n codes wait, or two seconds pass.
    static bool poll_until_waiting(int n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (pc::keys_waiting() < n && std::chrono::steady_clock::now() < end) pc::kbhit();
        return pc::keys_waiting() >= n;
    }
    std::string drawn() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(screen_[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    int keys_[2] = {-1, -1};
    int screen_[2] = {-1, -1};
};

TEST_F(FrontEndPolls, TerminalBytesArriveAsKeyCodes) {
    type("\x1b[Aq\x1b[21~");
    ASSERT_TRUE(poll_until_waiting(5));
    Codes got;
    while (pc::keys_waiting() > 0) got.push_back(pc::getch());
    EXPECT_EQ(got, (Codes{0, 72, 'q', 0, 68}));
    // A lone ESC arrives once the terminal has said nothing more for a while.
    type("\x1b");
    ASSERT_TRUE(poll_until_waiting(1));
    EXPECT_EQ(pc::getch(), 27);
    EXPECT_EQ(pc::keys_waiting(), 0);
}

// The control loop's idle polls against the front end for a while: what it draws is what the
// time stood for (presenting draws nothing), and the screen shows the changes.
void idle_for(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end)
        if (!pc::kbhit()) pc::rand();
}

TEST_F(FrontEndPolls, ScreensArePresentedAndTheWaitDrawsWhatItsTimeStandsFor) {
    const uint64_t state = pc::rand_state;
    const auto start = std::chrono::steady_clock::now();
    idle_for(std::chrono::milliseconds(100));
    VtScreen vt(80, 25);
    vt.feed(drawn());
    EXPECT_EQ(vt.text_at(1, 32, 7), "VEX ORA");
    // A change shows at a later poll, with only the changed cells sent.
    MAX_HGHT += HGHT_STEP;
    DispStats();
    idle_for(std::chrono::milliseconds(100));
    std::string bytes = drawn();
    vt.feed(bytes);
    EXPECT_EQ(vt.text_at(8, 47, 8), "14100 ft");
    EXPECT_LT(bytes.size(), 40u) << "more than the changed digits were sent";
    // A key ends the wait: the stream stands where the wait's empty polls put it, and those are
    // the time waited at the fixed rate.
    type("x");
    while (!pc::kbhit()) pc::rand();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(pc::getch(), 'x');
    const uint64_t polls = pc::polls_before_last_key();
    EXPECT_EQ(pc::rand_state, pc::rand_state_after(state, polls));
    const uint64_t most = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count() / 10);
    EXPECT_GE(polls, 200'000'000u / 10) << "fewer polls than 200 ms stand for";
    EXPECT_LE(polls, most) << "more polls than the time waited stands for";
}

}  // namespace
