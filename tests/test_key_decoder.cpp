// The terminal's keys: bytes, split into reads however the link splits them and timed as they
// arrive, decoded into the PC's key codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/term/key_decoder.h"

using term::KeyDecoder;
using Codes = std::vector<int>;

namespace {

// ---- Key decoding ---------------------------------------------------------------------------

// Feeds bytes in chunks (each chunk one read), with no time passing between them, and then
// lets a long time pass so that a waiting ESC ends.
Codes decode(const std::vector<std::string>& chunks, bool flush = true) {
    // Each call starts a new decoder, so a sequence left unfinished by one row cannot reach the
    // next.
    KeyDecoder d;
    Codes out;
    // One call can give several codes, such as the 0 and 72 of an arrow, so the buffer has the
    // decoder's own upper bound. It is reused, and only the first n entries belong to the latest
    // call.
    uint8_t codes[KeyDecoder::MAX_CODES];
    // Chunks are flattened into one feed call per byte with no elapsed call between them, so the
    // decoder gets the same calls however the bytes are divided.
    for (const std::string& chunk : chunks)
        for (char c : chunk) {
            // Plain char may be signed: the cast passes a byte such as 0xc3 as 195, not as -61.
            int n = d.feed(static_cast<uint8_t>(c), codes);
            out.insert(out.end(), codes, codes + n);
        }
    // Without this wait, a row that ends in a lone ESC, ESC O or ESC P would lack its last key,
    // since only time tells it from the start of a longer sequence.
    if (flush) {
        int n = d.elapsed(10 * KeyDecoder::SEQUENCE_TIMEOUT_MS, codes);
        out.insert(out.end(), codes, codes + n);
    }
    return out;
}

// One case: the bytes a terminal sends and the codes expected once they are fed and the final wait
// is over. A key without a character takes two entries, 0 and its scan code.
struct KeyRow {
    const char* name;
    // A std::string keeps its own length, so the row with a single NUL holds one byte; made from
    // the literal "\0" it would be empty.
    std::string bytes;
    // In order of arrival; an empty list means that the bytes must give no key at all.
    Codes codes;
};

// Built on first use and shared by both table tests. Rows for sequences that give no key mostly
// end in x: a sequence byte that leaks out shows before the x, and one byte too many swallowed
// loses it. Literals are split, as in "\x1b" "a", because a hex escape takes in every hex digit
// that follows.
const std::vector<KeyRow>& key_table() {
    // clang-format off
    static const std::vector<KeyRow> rows = {
        // Characters and the control keys a PC gives a character for.
        {"letter", "a", {'a'}},
        {"capital", "Z", {'Z'}},
        {"digit and signs", "5+-~ ", {'5', '+', '-', '~', ' '}},
        {"enter as CR", "\r", {13}},
        {"enter as LF", "\n", {13}},
        {"backspace as DEL", "\x7f", {8}},
        {"backspace as ^H", "\x08", {8}},
        {"tab", "\t", {9}},
        {"ctrl+letter as its control code", "\x01\x1a", {1, 26}},
        {"NUL gives nothing", std::string(1, '\0'), {}},
        // Escape on its own.
        {"lone ESC after the timeout", "\x1b", {27}},
        {"ESC ESC is two escapes", "\x1b\x1b", {27, 27}},
        // Cursor keys, CSI and SS3, plain and with modifiers (xterm's 1;m form).
        {"up CSI", "\x1b[A", {0, 72}},
        {"down CSI", "\x1b[B", {0, 80}},
        {"right CSI", "\x1b[C", {0, 77}},
        {"left CSI", "\x1b[D", {0, 75}},
        {"up SS3", "\x1bOA", {0, 72}},
        {"down SS3", "\x1bOB", {0, 80}},
        {"right SS3", "\x1bOC", {0, 77}},
        {"left SS3", "\x1bOD", {0, 75}},
        {"ctrl+up", "\x1b[1;5A", {0, 72}},
        {"shift+left", "\x1b[1;2D", {0, 75}},
        {"alt+right empty first parameter", "\x1b[;3C", {0, 77}},
        {"old xterm modifier in SS3", "\x1bO5A", {0, 72}},
        {"rxvt shift+up", "\x1b[a", {0, 72}},
        {"rxvt ctrl+down", "\x1bOb", {0, 80}},
        // Editing keys.
        {"home CSI H", "\x1b[H", {0, 71}},
        {"home SS3 H", "\x1bOH", {0, 71}},
        {"home VT220", "\x1b[1~", {0, 71}},
        {"home rxvt", "\x1b[7~", {0, 71}},
        {"end CSI F", "\x1b[F", {0, 79}},
        {"end SS3 F", "\x1bOF", {0, 79}},
        {"end VT220", "\x1b[4~", {0, 79}},
        {"end rxvt", "\x1b[8~", {0, 79}},
        {"insert", "\x1b[2~", {0, 82}},
        {"delete", "\x1b[3~", {0, 83}},
        {"page up", "\x1b[5~", {0, 73}},
        {"page down", "\x1b[6~", {0, 81}},
        {"ctrl+delete", "\x1b[3;5~", {0, 83}},
        {"alt+page down", "\x1b[6;3~", {0, 81}},
        {"rxvt shift+insert", "\x1b[2$", {0, 82}},
        {"rxvt ctrl+delete", "\x1b[3^", {0, 83}},
        // Function keys.
        {"F1 SS3", "\x1bOP", {0, 59}},
        {"F2 SS3", "\x1bOQ", {0, 60}},
        {"F3 SS3", "\x1bOR", {0, 61}},
        {"F4 SS3", "\x1bOS", {0, 62}},
        {"F1 VT220", "\x1b[11~", {0, 59}},
        {"F4 VT220", "\x1b[14~", {0, 62}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F7", "\x1b[18~", {0, 65}},
        {"F8", "\x1b[19~", {0, 66}},
        {"F9", "\x1b[20~", {0, 67}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"shift+F1 xterm", "\x1b[1;2P", {0, 59}},
        {"ctrl+F12", "\x1b[24;5~", {0, 134}},
        {"F1 linux console", "\x1b[[A", {0, 59}},
        {"F5 linux console", "\x1b[[E", {0, 63}},
        // The numeric keypad in application mode gives its characters.
        {"keypad digits", "\x1bOq\x1bOy", {'1', '9'}},
        {"keypad plus minus enter", "\x1bOk\x1bOm\x1bOM", {'+', '-', 13}},
        // Alt+letter: 0 and the letter key's scan code, whatever the case.
        {"alt+a", "\x1b" "a", {0, 30}},
        {"alt+shift+a", "\x1b" "A", {0, 30}},
        {"alt+q", "\x1bq", {0, 16}},
        {"alt+m", "\x1bm", {0, 50}},
        {"alt+z", "\x1bz", {0, 44}},
        {"alt+p (not a string)", "\x1bp", {0, 25}},
        {"alt+shift+o after the timeout", "\x1bO", {0, 24}},
        {"alt+digit gives nothing", "\x1b" "1", {}},
        {"alt+enter gives nothing", "\x1b\r", {}},
        // Everything else is consumed whole, and what follows decodes as itself.
        {"SGR mouse report", "\x1b[<0;10;5Mx", {'x'}},
        {"SGR mouse release", "\x1b[<0;10;5mx", {'x'}},
        {"X10 mouse report with raw bytes", "\x1b[M !!x", {'x'}},
        {"X10 mouse with bytes beyond ASCII", "\x1b[M\xe0\xa0\xffx", {'x'}},
        {"focus in and out", "\x1b[I\x1b[Ox", {'x'}},
        {"bracketed paste markers", "\x1b[200~ab\x1b[201~", {'a', 'b'}},
        {"device attributes answer", "\x1b[?62;22cx", {'x'}},
        {"cursor position answer", "\x1b[12;40Rx", {'x'}},
        {"kitty keyboard report", "\x1b[97;5ux", {'x'}},
        {"shift+tab", "\x1b[Zx", {'x'}},
        {"unknown tilde key", "\x1b[99~x", {'x'}},
        {"intermediate byte", "\x1b[2 qx", {'x'}},
        {"OSC answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {'x'}},
        {"OSC answer ended by ST", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\x", {'x'}},
        {"APC answer", "\x1b_Gi=1;OK\x1b\\x", {'x'}},
        {"DECRQSS answer", "\x1bP1$r0;38:2::10:20:30m\x1b\\x", {'x'}},
        {"DECRQSS refusal", "\x1bP0$r\x1b\\x", {'x'}},
        {"XTGETTCAP answer", "\x1bP1+r524742=382f382f38\x1b\\x", {'x'}},
        {"alt+shift+p after the timeout", "\x1bP", {0, 25}},
        {"alt+shift+p then a letter", "\x1bPq", {0, 25, 'q'}},
        {"alt+shift+p then an arrow", "\x1bP\x1b[A", {0, 25, 0, 72}},
        {"unknown SS3 final", "\x1bOzx", {'x'}},
        {"interrupted CSI restarts at ESC", "\x1b[1\x1b[A", {0, 72}},
        {"control byte ends a CSI and counts", "\x1b[1\rx", {13, 'x'}},
        // Characters beyond ASCII give no key.
        {"two-byte character", "\xc3\xa9", {}},
        {"three-byte character", "\xe2\x82\xac", {}},
        {"four-byte character", "\xf0\x9f\x98\x80", {}},
        {"ASCII around a character", "a\xc3\xa9" "b", {'a', 'b'}},
        {"broken character then ASCII", "\xc3" "a", {'a'}},
        {"stray continuation byte", "\x80\xbf" "a", {'a'}},
        {"invalid lead bytes", "\xc0\xc1\xf5\xff" "a", {'a'}},
        {"alt with a character beyond ASCII", "\x1b\xc3\xa9" "a", {'a'}},
    };
    // clang-format on
    return rows;
}

// Gives each row as a single chunk. EXPECT_EQ lets the loop go on after a failure, so one run
// names every row that is wrong.
TEST(KeyDecoderTable, WholeReads) {
    for (const KeyRow& row : key_table()) EXPECT_EQ(decode({row.bytes}), row.codes) << row.name;
}

TEST(KeyDecoderTable, EverySplitDecodesTheSame) {
    for (const KeyRow& row : key_table()) {
        // Cuts run from 1 to size - 1, so neither piece is empty: up as CSI, three bytes long, is
        // cut after ESC and after the bracket. A row of one byte has no cut and is left to the
        // check below.
        for (size_t cut = 1; cut < row.bytes.size(); ++cut)
            EXPECT_EQ(decode({row.bytes.substr(0, cut), row.bytes.substr(cut)}), row.codes)
                << row.name << ", split after byte " << cut;
        std::vector<std::string> bytes;
        // Builds a string of length 1 from the character, which holds for NUL as well.
        for (char c : row.bytes) bytes.emplace_back(1, c);
        EXPECT_EQ(decode(bytes), row.codes) << row.name << ", one byte per read";
    }
}

// Both sides of every timeout: what arrives before the bound belongs to the sequence.
TEST(KeyDecoderTimeouts, BothSidesOfEachBound) {
    // The bytes of before are fed, wait_ms passes in one step, then the bytes of after are fed. No
    // time passes after that, so the expected codes must all be out by the last byte.
    struct Row {
        const char* name;
        std::string before;
        int wait_ms;
        std::string after;
        Codes codes;
    };
    // Taken from the decoder, so the rows follow a changed bound. ESC, ESC O and ESC P can each be
    // a key by themselves and wait the ESC bound, then turn into that key. A begun CSI or a
    // partial character waits the sequence bound, then is dropped.
    const int esc = KeyDecoder::ESC_TIMEOUT_MS, seq = KeyDecoder::SEQUENCE_TIMEOUT_MS;
    // clang-format off
    const Row rows[] = {
        {"ESC, a letter just before the bound: alt+letter", "\x1b", esc - 1, "q", {0, 16}},
        {"ESC, a letter at the bound: escape then the letter", "\x1b", esc, "q", {27, 'q'}},
        {"ESC, [A just before the bound: up", "\x1b", esc - 1, "[A", {0, 72}},
        {"ESC, [A at the bound: escape, then [ and A", "\x1b", esc, "[A", {27, '[', 'A'}},
        {"ESC O, A just before the bound: up", "\x1bO", esc - 1, "A", {0, 72}},
        {"ESC O, A at the bound: alt+O, then A", "\x1bO", esc, "A", {0, 24, 'A'}},
        {"ESC P, an answer's rest just before the bound: dropped whole", "\x1bP", esc - 1,
         "1$r0m\x1b\\q", {'q'}},
        {"ESC P, 1 at the bound: alt+P, then 1", "\x1bP", esc, "1", {0, 25, '1'}},
        {"CSI begun, rest just before the bound: up", "\x1b[1;5", seq - 1, "A", {0, 72}},
        {"CSI begun, rest at the bound: dropped, then A", "\x1b[1;5", seq, "A", {'A'}},
        {"character begun, rest at the bound: dropped", "\xe2\x82", seq, "a", {'a'}},
    };
    // clang-format on
    for (const Row& row : rows) {
        KeyDecoder d;
        Codes out;
        uint8_t codes[KeyDecoder::MAX_CODES];
        for (char c : row.before) {
            int n = d.feed(static_cast<uint8_t>(c), codes);
            out.insert(out.end(), codes, codes + n);
        }
        // Every row must leave something waiting here, or the time that follows would test
        // nothing.
        EXPECT_TRUE(d.pending()) << row.name;
        // Codes released by the wait itself, such as 27 for a lone ESC, are added before those of
        // the later bytes, which fixes their order.
        int n = d.elapsed(row.wait_ms, codes);
        out.insert(out.end(), codes, codes + n);
        for (char c : row.after) {
            n = d.feed(static_cast<uint8_t>(c), codes);
            out.insert(out.end(), codes, codes + n);
        }
        EXPECT_EQ(out, row.codes) << row.name;
    }
}

// What a PC key code can be: a character or control code, or 0 with a scan code after it.
bool valid_stream(const Codes& codes, std::string* why) {
    // The letter rows (16 to 25, 30 to 38, 44 to 50), F1 to F10, the editing and cursor keys, then
    // F11 and F12. A key with another scan code needs an entry here, or the random test rejects
    // it.
    static const std::vector<int> scans = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30,  31,
                                           32, 33, 34, 35, 36, 37, 38, 44, 45, 46, 47,  48,
                                           49, 50, 59, 60, 61, 62, 63, 64, 65, 66, 67,  68,
                                           71, 72, 73, 75, 77, 79, 80, 81, 82, 83, 133, 134};
    for (size_t i = 0; i < codes.size(); ++i) {
        int c = codes[i];
        if (c < 0 || c > 255) {
            *why = "code " + std::to_string(c) + " outside 0-255";
            return false;
        }
        if (c == 0) {
            // The end is tested first, so codes[i + 1] is read only when it exists. A 0 in last
            // place is half a key.
            if (i + 1 == codes.size() ||
                std::find(scans.begin(), scans.end(), codes[i + 1]) == scans.end()) {
                *why = "0 at " + std::to_string(i) + " without a known scan code after it";
                return false;
            }
            // Steps over the scan code so that it is not judged as a code of its own: in {0, 133,
            // 'a'} the 133 would otherwise fail as beyond ASCII.
            ++i;
        } else if (c >= 128) {
            *why = "code " + std::to_string(c) + " beyond ASCII outside a key pair";
            return false;
        }
    }
    // An empty list passes too, and why is left as it was.
    return true;
}

TEST(KeyDecoderRandom, AnyBytesGiveOnlyWholeKeysAndSplitsDoNotMatter) {
    // A fixed seed, with remainders taken straight from gen(), repeats the same rounds on each
    // run. An added or removed gen() call changes all the input after it.
    std::mt19937 gen(20240611);
    // Bytes weighted towards the ones that start and continue sequences.
    const std::string interesting = "\x1b[O;0123456789~ABCDHFPQRSM<?$^_]\\\x07\xc3\xe2\xf0\x80\xbf";
    for (int round = 0; round < 400; ++round) {
        std::string input;
        // From 1 to 400 bytes, so the input is never empty.
        int length = 1 + static_cast<int>(gen() % 400);
        for (int i = 0; i < length; ++i)
            input += gen() % 2 ? interesting[gen() % interesting.size()]
                               : static_cast<char>(gen() % 256);
        // One read, and the same bytes in random pieces: the same keys.
        std::vector<std::string> pieces;
        for (size_t at = 0; at < input.size();) {
            size_t n = 1 + gen() % 8;
            // substr stops at the end of the input: with 10 bytes, at = 8 and n = 5, it gives the
            // last 2, and at becomes 13, which ends the loop.
            pieces.push_back(input.substr(at, n));
            at += n;
        }
        Codes whole = decode({input});
        EXPECT_EQ(decode(pieces), whole) << "round " << round;
        std::string why;
        // The message is put together only after valid_stream has returned false, so why is
        // already filled in.
        EXPECT_TRUE(valid_stream(whole, &why)) << "round " << round << ": " << why;
        // With time passing at random points too, still only whole keys, and afterwards a plain
        // letter is a letter again.
        KeyDecoder d;
        // Kept apart from whole and not compared with it, since a wait may end a sequence early
        // and let its remaining bytes decode as keys of their own.
        Codes timed;
        uint8_t codes[KeyDecoder::MAX_CODES];
        for (char c : input) {
            int n = d.feed(static_cast<uint8_t>(c), codes);
            timed.insert(timed.end(), codes, codes + n);
            // After about one byte in sixteen, 0 to 149 ms pass.
            if (gen() % 16 == 0) {
                n = d.elapsed(static_cast<int>(gen() % 150), codes);
                timed.insert(timed.end(), codes, codes + n);
            }
        }
        // Exactly the sequence bound, with nothing added, must end whatever the input left open;
        // the pending check below depends on it.
        int n = d.elapsed(KeyDecoder::SEQUENCE_TIMEOUT_MS, codes);
        timed.insert(timed.end(), codes, codes + n);
        EXPECT_TRUE(valid_stream(timed, &why)) << "round " << round << " with time: " << why;
        EXPECT_FALSE(d.pending()) << "round " << round;
        // If an ESC were still waiting, this k would come out as alt+k, a 0 with a scan code, and
        // inside an open sequence it could vanish.
        n = d.feed('k', codes);
        EXPECT_EQ(Codes(codes, codes + n), Codes{'k'}) << "round " << round;
    }
}

}  // namespace
