// Reading what the terminal types: the key decoder over a session's mix of keys, sequences and
// answers, and the start-up probe over a terminal's answers with keys typed between them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/term/key_decoder.h"
#include "platform/term/probe/questions.h"

namespace {

using term::KeyDecoder;
using term::StartupProbe;

// Letters and digits, RETURN and BACKSPACE, arrows in both forms and with modifiers, the editing
// and function keys, Alt with letters, characters beyond ASCII, mouse reports, a paste, focus
// events and a colour answer: one of each, repeated to 64 KiB.
std::string key_mix() {
    const std::string one =
        "qawsedrftgyhujik 0123456789\r\x7f"
        "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOB\x1b[1;5A\x1b[1;2D\x1b[H\x1b[F"
        "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[3;5~\x1bOP\x1bOQ\x1b[15~\x1b[24~\x1b[[A"
        "\x1bq\x1b"
        "a\x1bP\x1b[A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
        "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[M !!\x1b[200~pasted text\x1b[201~\x1b[I\x1b[O"
        "\x1b]11;rgb:0000/0000/0000\x07\x1bP1$r0;38:2::10:20:30m\x1b\\";
    std::string s;
    while (s.size() < 65536) s += one;
    return s;
}

void BM_DecodeKeys(benchmark::State& state) {
    const std::string bytes = key_mix();
    KeyDecoder decoder;
    uint8_t codes[KeyDecoder::MAX_CODES];
    long total = 0;
    for (auto _ : state) {
        for (char c : bytes) total += decoder.feed(static_cast<uint8_t>(c), codes);
        total += decoder.elapsed(KeyDecoder::SEQUENCE_TIMEOUT_MS, codes);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeKeys);

// One round of the start-up questions answered as kitty answers them, with keys typed between
// the answers, fed a byte a read (the worst a slow link gives).
void BM_ProbeAnswers(benchmark::State& state) {
    const std::string answers =
        "a\x1b_Gi=31;OK\x1b\\\x1b[A\x1bP0+r524742\x1b\\\x1bx\x1bP1$r38:2:10:20:30m\x1b\\"
        "\x1b[4;800;1200t\x1bOP\x1b[6;20;10t\x1b[1;5C\x1b[?62;c";
    const term::Questions all{.kitty = true, .colour = true, .pixels = true};
    std::string keys;
    keys.reserve(256);
    for (auto _ : state) {
        StartupProbe probe = StartupProbe::ask(all);
        keys.clear();
        for (char c : answers) {
            const auto b = static_cast<uint8_t>(c);
            probe.feed(&b, 1, keys);
        }
        benchmark::DoNotOptimize(probe.answers());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(answers.size()));
}
BENCHMARK(BM_ProbeAnswers);

}  // namespace
