// The terminal's bytes cut into escape sequences: every kind of token, every length bound and
// timeout on both sides, and reads split at every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/term/key_decoder.h"
#include "platform/term/probe/questions.h"
#include "platform/term/tokenizer.h"

namespace {

using term::Drop;
using term::Token;
using term::TokenKind;
using term::Tokenizer;
using Tokens = std::vector<std::string>;

constexpr int ESC_T = Tokenizer::ESC_TIMEOUT_MS;
constexpr int SEQ_T = Tokenizer::SEQUENCE_TIMEOUT_MS;
constexpr int MAX_P = Tokenizer::MAX_PARAMETER_BYTES;
constexpr int MAX_S = Tokenizer::MAX_STRING_BYTES;

// Bytes as the rows write them: printable ASCII as it is, the rest as \xHH.
std::string shown(std::string_view bytes) {
    std::string s;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            s += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        }
    }
    return s;
}

const char* kind_name(TokenKind k) {
    switch (k) {
        case TokenKind::byte: return "byte";
        case TokenKind::escape: return "esc";
        case TokenKind::alt: return "alt";
        case TokenKind::csi: return "csi";
        case TokenKind::ss3: return "ss3";
        case TokenKind::string: return "string";
        case TokenKind::dropped: return "dropped";
    }
    return "?";
}

// One token as the rows write it: "csi 1;5 A", "string _ Gi=31;OK", "dropped csi late", ...
std::string describe(const Token& t) {
    std::string s = kind_name(t.kind);
    const std::string final(1, static_cast<char>(t.final));
    switch (t.kind) {
        case TokenKind::byte:
        case TokenKind::alt: s += " " + shown(final); break;
        case TokenKind::escape: break;
        case TokenKind::csi:
            s += " " + shown(t.body()) + " " + shown(final);
            if (!t.extra().empty()) s += " +" + shown(t.extra());
            if (t.marked) s += " marked";
            if (t.first) s += " first=" + std::to_string(t.first);
            break;
        case TokenKind::ss3: s += " " + shown(t.body()) + " " + final; break;
        case TokenKind::string: s += " " + final + " " + shown(t.body()); break;
        case TokenKind::dropped:
            s += std::string(" ") + kind_name(t.begun);
            s += t.drop == Drop::interrupted ? " interrupted"
                 : t.drop == Drop::late      ? " late"
                                             : " too long";
            if (t.after_esc) s += " after esc";
            break;
    }
    return s;
}

// Collects what a tokenizer hands out, and checks on the way that every token's raw bytes are
// what came (all of them, in order, but for a sequence too long).
struct Feeder {
    Tokenizer tokens;
    Tokens got;
    std::string raw;  // the raw bytes of the tokens, joined
    bool too_long = false;

    void sink(const Token& t) {
        got.push_back(describe(t));
        raw += t.raw();
        if (t.kind == TokenKind::dropped && t.drop == Drop::too_long) {
            too_long = true;
            EXPECT_TRUE(t.raw().empty()) << "a sequence too long keeps no raw bytes";
        }
    }
    void feed(std::string_view bytes) {
        for (char c : bytes) {
            size_t before = got.size();
            tokens.feed(static_cast<uint8_t>(c), [this](const Token& t) { sink(t); });
            EXPECT_LE(got.size() - before, 2u) << "at most two tokens for one byte";
        }
    }
    void elapsed(int ms) {
        tokens.elapsed(ms, [this](const Token& t) { sink(t); });
    }
    void cut() {
        tokens.cut([this](const Token& t) { sink(t); });
    }
};

struct Row {
    const char* name;
    std::string bytes;
    Tokens tokens;  // after the reader stops waiting (cut())
};

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

const std::vector<Row>& rows() {
    // clang-format off
    static const std::vector<Row> table = {
        // Bytes outside any sequence, each a token; UTF-8 characters byte by byte.
        {"plain bytes", "a\r\x7f", {"byte a", "byte \\x0D", "byte \\x7F"}},
        {"bytes beyond ASCII", "\xc3\xa9", {"byte \\xC3", "byte \\xA9"}},
        // ESC alone, ESC ESC, and ESC with a byte that begins no sequence.
        {"ESC alone once waiting ends", "\x1b", {"esc"}},
        {"ESC ESC: the first is a key, the second waits", "\x1b\x1b", {"esc", "esc"}},
        {"Alt with a letter", "\x1bq", {"alt q"}},
        {"Alt with a control byte", "\x1b\r", {"alt \\x0D"}},
        {"ESC before a byte beyond ASCII is dropped, the byte stays", "\x1b\xc3",
         {"dropped esc interrupted", "byte \\xC3"}},
        {"ESC O alone is Alt+Shift+O", "\x1bO", {"alt O"}},
        {"ESC P alone is Alt+Shift+P", "\x1bP", {"alt P"}},
        {"ESC P and a letter: Alt+Shift+P, then the letter", "\x1bPq", {"alt P", "byte q"}},
        {"ESC P and an arrow", "\x1bP\x1b[A", {"alt P", "csi  A"}},
        // CSI: parameters, private markers, intermediates, finals.
        {"CSI with no parameters", "\x1b[A", {"csi  A"}},
        {"CSI with parameters", "\x1b[1;5A", {"csi 1;5 A first=1"}},
        {"CSI with an empty first parameter", "\x1b[;3C", {"csi ;3 C"}},
        {"CSI first number stops growing", "\x1b[123456~", {"csi 123456 ~ first=1234"}},
        {"CSI with a private marker", "\x1b[?62;4c", {"csi ?62;4 c marked first=62"}},
        {"CSI with an intermediate", "\x1b[2 q", {"csi 2  q marked first=2"}},
        {"rxvt's $ ends a key", "\x1b[2$", {"csi 2 $ first=2"}},
        {"$ after a first number 0 is an intermediate", "\x1b[0$y", {"csi 0$ y marked"}},
        {"$ after a private marker is an intermediate", "\x1b[?2$y", {"csi ?2$ y marked first=2"}},
        {"X10 mouse report: three raw bytes, whatever they are", "\x1b[M\x1b\xff!x",
         {"csi  M +\\x1B\\xFF!", "byte x"}},
        {"the Linux console's F1", "\x1b[[A", {"csi  [ +A"}},
        {"M after parameters is a final", "\x1b[<0;1;2M", {"csi <0;1;2 M marked"}},
        {"CSI cut short by ESC", "\x1b[1\x1b[B", {"dropped csi interrupted", "csi  B"}},
        {"CSI cut short by a control byte, which counts", "\x1b[1\r",
         {"dropped csi interrupted", "byte \\x0D"}},
        {"CSI cut short by DEL", "\x1b[\x7f", {"dropped csi interrupted", "byte \\x7F"}},
        {"CSI begun when waiting ends", "\x1b[1;", {"dropped csi late"}},
        // SS3.
        {"SS3", "\x1bOP", {"ss3  P"}},
        {"SS3 with a modifier", "\x1bO5A", {"ss3 5 A"}},
        {"SS3 cut short by ESC", "\x1bO5\x1bx", {"dropped ss3 interrupted", "alt x"}},
        {"SS3 with a modifier when waiting ends", "\x1bO5", {"dropped ss3 late"}},
        // Strings, ended by ST or BEL.
        {"OSC ended by BEL", "\x1b]11;rgb:0/0/0\x07", {"string ] 11;rgb:0/0/0"}},
        {"OSC ended by ST", "\x1b]11;x\x1b\\", {"string ] 11;x"}},
        {"APC", "\x1b_Gi=31;OK\x1b\\", {"string _ Gi=31;OK"}},
        {"PM", "\x1b^hello\x07", {"string ^ hello"}},
        {"DCS answer", "\x1bP1$r0m\x1b\\", {"string P 1$r0m"}},
        {"DCS answer without a status", "\x1bP+r\x1b\\", {"string P +r"}},
        {"empty string", "\x1b_\x1b\\", {"string _ "}},
        {"any byte but ESC and BEL inside", "\x1b_\x01\x7f\xff\x1b\\",
         {"string _ \\x01\\x7F\\xFF"}},
        {"string cut short by ESC: the ESC begins the next", "\x1b_abc\x1b[A",
         {"dropped string interrupted", "csi  A"}},
        {"string cut short by ESC ESC", "\x1b]x\x1b\x1b",
         {"dropped string interrupted", "esc", "esc"}},
        {"string and its ESC dropped before a byte beyond ASCII", "\x1b]x\x1b\xc3",
         {"dropped string interrupted", "byte \\xC3"}},
        {"string begun when waiting ends", "\x1b_Gi=31;O", {"dropped string late"}},
        {"string just after its ESC when waiting ends", "\x1b_Gi\x1b",
         {"dropped string late after esc"}},
        {"DCS begun when waiting ends", "\x1bP1", {"dropped string late"}},
        {"mouse report cut when waiting ends", "\x1b[M !", {"dropped csi late"}},
        // The bounds: at the bound kept, one past dropped whole, and what follows is itself.
        {"CSI parameters at the bound", "\x1b[" + repeat('1', MAX_P) + "A",
         {"csi " + repeat('1', MAX_P) + " A first=1111"}},
        {"CSI parameters one past the bound", "\x1b[" + repeat('1', MAX_P + 1) + "Ax",
         {"dropped csi too long", "byte x"}},
        {"CSI intermediates count", "\x1b[" + repeat(';', MAX_P - 1) + " q",
         {"csi " + repeat(';', MAX_P - 1) + "  q marked"}},
        {"CSI intermediates one past", "\x1b[" + repeat(';', MAX_P) + " qx",
         {"dropped csi too long", "byte x"}},
        {"CSI too long then cut short", "\x1b[" + repeat('2', MAX_P + 1) + "\x1b[A",
         {"dropped csi too long", "csi  A"}},
        {"CSI too long when waiting ends", "\x1b[" + repeat('2', MAX_P + 1),
         {"dropped csi too long"}},
        {"SS3 digits at the bound", "\x1bO" + repeat('5', MAX_P) + "A",
         {"ss3 " + repeat('5', MAX_P) + " A"}},
        {"SS3 digits one past", "\x1bO" + repeat('5', MAX_P + 1) + "Ax",
         {"dropped ss3 too long", "byte x"}},
        {"string body at the bound, ST", "\x1b_" + repeat('a', MAX_S) + "\x1b\\",
         {"string _ " + repeat('a', MAX_S)}},
        {"string body one past, ST", "\x1b_" + repeat('a', MAX_S + 1) + "\x1b\\x",
         {"dropped string too long", "byte x"}},
        {"string body at the bound, BEL", "\x1b]" + repeat('a', MAX_S) + "\x07",
         {"string ] " + repeat('a', MAX_S)}},
        {"string body one past, BEL", "\x1b]" + repeat('a', MAX_S + 1) + "\x07x",
         {"dropped string too long", "byte x"}},
        {"DCS body at the bound", "\x1bP1" + repeat('a', MAX_S - 1) + "\x1b\\",
         {"string P 1" + repeat('a', MAX_S - 1)}},
        {"DCS body one past", "\x1bP1" + repeat('a', MAX_S) + "\x1b\\",
         {"dropped string too long"}},
        {"string too long then cut short", "\x1b_" + repeat('a', MAX_S + 1) + "\x1b[A",
         {"dropped string too long", "csi  A"}},
        {"string too long when waiting ends", "\x1b_" + repeat('a', MAX_S + 1),
         {"dropped string too long"}},
    };
    // clang-format on
    return table;
}

Tokens whole(const Row& row, bool* too_long = nullptr) {
    Feeder run;
    run.feed(row.bytes);
    run.cut();
    EXPECT_FALSE(run.tokens.pending()) << row.name;
    if (!run.too_long) {
        EXPECT_EQ(shown(run.raw), shown(row.bytes)) << row.name << ": raw bytes";
    }
    if (too_long) *too_long = run.too_long;
    return run.got;
}

TEST(Tokens, EveryKindFromWholeReads) {
    for (const Row& row : rows()) EXPECT_EQ(whole(row), row.tokens) << row.name;
}

// A read may end anywhere; with time short of every bound between the reads, the tokens are
// the same as from one read.
TEST(Tokens, ReadsSplitAtEveryByteGiveTheSameTokens) {
    for (const Row& row : rows()) {
        for (size_t at = 1; at < row.bytes.size(); ++at) {
            Feeder run;
            run.feed(std::string_view(row.bytes).substr(0, at));
            if (run.tokens.pending()) run.elapsed(run.tokens.timeout_ms() - 1);
            run.feed(std::string_view(row.bytes).substr(at));
            run.cut();
            EXPECT_EQ(run.got, row.tokens) << row.name << ", split after byte " << at;
        }
    }
}

struct TimeRow {
    const char* name;
    std::string before;  // bytes, then no byte for a while
    int bound;           // what timeout_ms() says while waiting
    std::string after;   // the bytes that come then
    Tokens just_under;   // waited bound - 1 ms
    Tokens at_bound;     // waited bound ms, or 1 ms more
};

// Every timeout on both sides: what comes before the bound belongs to the sequence.
TEST(Tokens, EachTimeoutJustUnderAndAtAndPastItsBound) {
    // clang-format off
    const TimeRow rows[] = {
        {"ESC, then a letter", "\x1b", ESC_T, "q", {"alt q"}, {"esc", "byte q"}},
        {"ESC, then [A", "\x1b", ESC_T, "[A", {"csi  A"}, {"esc", "byte [", "byte A"}},
        {"ESC O, then A", "\x1bO", ESC_T, "A", {"ss3  A"}, {"alt O", "byte A"}},
        {"ESC P, then an answer's status", "\x1bP", ESC_T, "1$r\x1b\\", {"string P 1$r"},
         {"alt P", "byte 1", "byte $", "byte r", "alt \\"}},
        {"ESC O 5, then A", "\x1bO5", SEQ_T, "A", {"ss3 5 A"},
         {"dropped ss3 late", "byte A"}},
        {"CSI begun, then its final", "\x1b[1;5", SEQ_T, "A", {"csi 1;5 A first=1"},
         {"dropped csi late", "byte A"}},
        {"mouse report begun, then its last byte", "\x1b[M !", SEQ_T, "!", {"csi  M +\x20!!"},
         {"dropped csi late", "byte !"}},
        {"string begun, then its end", "\x1b_Gi", SEQ_T, "\x1b\\", {"string _ Gi"},
         {"dropped string late", "alt \\"}},
        {"string after its ESC, then the backslash", "\x1b]x\x1b", SEQ_T, "\\",
         {"string ] x"}, {"dropped string late after esc", "byte \\"}},
    };
    // clang-format on
    for (const TimeRow& r : rows) {
        for (int wait : {r.bound - 1, r.bound, r.bound + 1}) {
            Feeder run;
            run.feed(r.before);
            ASSERT_TRUE(run.tokens.pending()) << r.name;
            EXPECT_EQ(run.tokens.timeout_ms(), r.bound) << r.name;
            run.elapsed(wait);
            run.feed(r.after);
            run.cut();
            EXPECT_EQ(run.got, wait < r.bound ? r.just_under : r.at_bound)
                << r.name << ", " << wait << " ms";
        }
    }
    // Nothing is waiting: time changes nothing.
    Feeder run;
    run.feed("a");
    run.elapsed(10 * SEQ_T);
    EXPECT_EQ(run.got, Tokens{"byte a"});
    EXPECT_FALSE(run.tokens.pending());
}

// Any bytes, cut into reads anywhere: the same tokens as from one read, every byte in exactly
// one token's raw bytes unless a sequence was too long, and nothing left waiting at the end.
TEST(Tokens, AnyBytesSplitAnywhereGiveTheSameTokens) {
    std::mt19937 gen(20240611);
    const std::string interesting = "\x1b[]O_P^?;0123456789 $M~\\\x07\r\xc3";
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int length = 1 + static_cast<int>(gen() % 600);
        for (int i = 0; i < length; ++i)
            input += gen() % 4 ? interesting[gen() % interesting.size()]
                               : static_cast<char>(gen() % 256);
        const Row row{"random", input, {}};
        bool too_long = false;
        const Tokens one_read = whole(row, &too_long);
        Feeder run;
        for (size_t at = 0; at < input.size();) {
            const size_t n = 1 + gen() % 9;
            run.feed(std::string_view(input).substr(at, n));
            if (run.tokens.pending()) run.elapsed(run.tokens.timeout_ms() - 1);
            at += n;
        }
        run.cut();
        EXPECT_EQ(run.got, one_read) << "round " << round;
        EXPECT_FALSE(run.tokens.pending()) << "round " << round;
    }
}

}  // namespace

// ---- The two readers on the bounds ---------------------------------------------------------

namespace {

using term::KeyDecoder;
using term::StartupProbe;

std::vector<int> keys_of(const std::string& bytes) {
    KeyDecoder d;
    std::vector<int> out;
    uint8_t codes[KeyDecoder::MAX_CODES];
    for (char c : bytes) {
        const int n = d.feed(static_cast<uint8_t>(c), codes);
        out.insert(out.end(), codes, codes + n);
    }
    const int n = d.elapsed(KeyDecoder::SEQUENCE_TIMEOUT_MS, codes);
    out.insert(out.end(), codes, codes + n);
    return out;
}

// A key's sequence with its parameters at the bound is still the key; one past, it is dropped
// whole and the next key is itself.
TEST(TokenBounds, KeysAtAndPastTheParameterBound) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> codes;
        // clang-format off
    } rows[] = {
        {"up, parameters at the bound", "\x1b[1;" + repeat('5', MAX_P - 2) + "Aq",
         {0, 72, 'q'}},
        {"up, one past", "\x1b[1;" + repeat('5', MAX_P - 1) + "Aq", {'q'}},
        {"delete, parameters at the bound", "\x1b[3;" + repeat('5', MAX_P - 2) + "~q",
         {0, 83, 'q'}},
        {"delete, one past", "\x1b[3;" + repeat('5', MAX_P - 1) + "~q", {'q'}},
        {"SS3 F1, digits at the bound", "\x1bO" + repeat('5', MAX_P) + "Pq", {0, 59, 'q'}},
        {"SS3 F1, one past", "\x1bO" + repeat('5', MAX_P + 1) + "Pq", {'q'}},
        {"a string at the bound, then a key", "\x1b]" + repeat('x', MAX_S) + "\x07q", {'q'}},
        {"a string one past, then a key", "\x1b]" + repeat('x', MAX_S + 1) + "\x07q", {'q'}},
    };
    // clang-format on
    for (const auto& r : rows) EXPECT_EQ(keys_of(r.bytes), r.codes) << r.name;
}

const uint8_t* data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The answers at the bound are read; one past they are dropped whole, neither read nor taken
// for keys; and a round that ends with one begun tells the key decoder, which drops its rest.
TEST(TokenBounds, AnswersAtAndPastTheBounds) {
    // The pen read back with its body exactly at the bound: "1$r", a long first SGR
    // parameter, the colour.
    const std::string colour = ";38:2::10:20:30m";
    const std::string pad = repeat('0', MAX_S - 3 - static_cast<int>(colour.size()));
    const std::string pen_at = "\x1bP1$r" + pad + colour + "\x1b\\";
    const std::string pen_past = "\x1bP1$r0" + pad + colour + "\x1b\\";
    // The attributes with their parameters exactly at the bound: "?62", ";4" pairs, a last
    // digit where one is over; one more ';' puts them past it.
    std::string attrs = "?62";
    while (static_cast<int>(attrs.size()) + 2 <= MAX_P) attrs += ";4";
    if (static_cast<int>(attrs.size()) < MAX_P) attrs += "0";
    const std::string attrs_at = "\x1b[" + attrs + "c";
    const std::string attrs_past = "\x1b[" + attrs + ";c";
    ASSERT_EQ(attrs_at.size(), static_cast<size_t>(2 + MAX_P + 1));
    ASSERT_EQ(attrs_past.size(), static_cast<size_t>(2 + MAX_P + 2));
    ASSERT_EQ(pen_at.size(), static_cast<size_t>(2 + MAX_S + 2));

    const term::Questions colour_q{.colour = true};
    {
        StartupProbe probe = StartupProbe::ask(colour_q);
        std::string keys;
        const std::string s = "a" + pen_at + "b" + attrs_at;
        probe.feed(data(s), s.size(), keys);
        EXPECT_TRUE(probe.done());
        EXPECT_TRUE(probe.answers().sgr_direct) << "the pen at the bound";
        EXPECT_TRUE(probe.answers().sixel) << "the attributes at the bound";
        EXPECT_EQ(keys, "ab");
    }
    {
        StartupProbe probe = StartupProbe::ask(colour_q);
        std::string keys;
        const std::string s = "a" + pen_past + "b" + attrs_past + "c";
        probe.feed(data(s), s.size(), keys);
        EXPECT_FALSE(probe.done()) << "attributes one past the bound do not end the round";
        EXPECT_FALSE(probe.answers().sgr_direct) << "the pen one past the bound";
        EXPECT_EQ(keys, "abc");
    }
    // The round ends inside a string answer already past its bound: the key decoder is told,
    // and drops the rest when it comes.
    for (const std::string& answer : {pen_past, "\x1b_Gi=31;" + repeat('x', MAX_S) + "\x1b\\"}) {
        const size_t cut = answer.size() - 4;
        StartupProbe probe = StartupProbe::ask({.kitty = true, .colour = true});
        std::string keys;
        probe.feed(data(answer), cut, keys);
        probe.elapsed(StartupProbe::TIMEOUT_MS, keys);
        ASSERT_TRUE(probe.done());
        EXPECT_FALSE(probe.answers().kitty || probe.answers().sgr_direct);
        EXPECT_EQ(keys_of(keys + answer.substr(cut) + "q"), std::vector<int>{'q'})
            << shown(answer.substr(0, 8));
    }
}

}  // namespace
