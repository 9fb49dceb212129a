// The scripted key source of the tests.
#include "tests/support.h"

namespace testing_support {

std::vector<TimedKey> KeyScript::keys_;
size_t KeyScript::next_ = 0;
int KeyScript::waited_ = 0;
int KeyScript::empty_polls_ = 0;

void KeyScript::play(std::vector<TimedKey> keys) {
    keys_ = std::move(keys);
    next_ = 0;
    waited_ = 0;
    empty_polls_ = 0;
    pc::set_poll_hook(&KeyScript::on_poll);
}

void KeyScript::on_poll() {
    if (pc::keys_waiting() > 0) return;
    if (next_ >= keys_.size()) {
        pc::push_key(27);  // the end of the script acts as ESC
        return;
    }
    if (waited_ < keys_[next_].polls) {
        ++waited_;
        ++empty_polls_;
        return;
    }
    pc::push_key(keys_[next_].code);
    ++next_;
    waited_ = 0;
}

}  // namespace testing_support
