// Shared set-up of the protocol A tests: fresh doubles and settings, the
// host seconds timer over the fake clock, and helpers that build frames the
// way a peer would put them on the wire.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "frame/entry.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "script_line.h"

namespace pa_test {

// The check field a correct peer puts in front of body (token, data, ETX).
inline std::string with_check(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body) {
        sum = (sum + c) & 0xFF;
        if (c == 0x03)
            break;
    }
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[sum >> 4], digits[sum & 0xF]} + body;
}

// A correct frame of token with data (as it stands on the wire).
inline std::string wire(const std::string& token, const std::string& data = "")
{
    return with_check(token + data + "\x03");
}

// Sets each byte's bit 7 where it makes the count of ones even.
inline std::string parity(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(__builtin_popcount(c) % 2 ? c | 0x80 : c);
    return out;
}

// Thrown by the peer when korta waits for a reply the script does not hold.
struct peer_silent {};

// A peer that answers every complete frame korta sends with the next reply
// of its script (an empty reply answers nothing). Once korta has waited a
// minute of fake time for a reply that does not come, it throws peer_silent.
class scripted_peer {
public:
    explicit scripted_peer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        script::line().peer = [this] { step(); };
    }
    // A peer that computes each reply from the frame korta sent.
    explicit scripted_peer(std::function<std::string(const std::string&)> responder)
        : responder_(std::move(responder))
    {
        script::line().peer = [this] { step(); };
    }
    ~scripted_peer() { script::line().peer = nullptr; }
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    // The frames korta sent, in order, each up to and including its ETX.
    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        std::string current;
        for (uint8_t b : script::line().tx) {
            current += static_cast<char>(b);
            if (b == 0x03) {
                out.push_back(current);
                current.clear();
            }
        }
        return out;
    }

    // The tokens of those frames, joined by blanks ("DAT SET DAT").
    std::string tokens() const
    {
        std::string out;
        for (const std::string& f : frames())
            out += (out.empty() ? "" : " ") + (f.size() >= 5 ? f.substr(2, 3) : f);
        return out;
    }

    // Replies not yet given, empty ones (no answer) left out.
    size_t replies_left() const
    {
        size_t left = 0;
        for (size_t i = next_; i < replies_.size(); ++i)
            left += !replies_[i].empty();
        return left;
    }

private:
    void step()
    {
        size_t etx = 0;
        for (uint8_t b : script::line().tx)
            etx += b == 0x03;
        while (answered_ < etx) {
            ++answered_;
            if (responder_)
                script::push_rx(responder_(frames()[answered_ - 1]));
            else if (next_ < replies_.size())
                script::push_rx(replies_[next_++]);
            idle_since_ = fake::now_ms();
        }
        if (script::line().rx.empty() && fake::now_ms() - idle_since_ > 60000)
            throw peer_silent{};
    }

    std::vector<std::string> replies_;
    std::function<std::string(const std::string&)> responder_;
    size_t next_ = 0;
    size_t answered_ = 0;
    uint32_t idle_since_ = 0;
};

class fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        run_config_reset();
        machine_code = 0x5000;
        run_config.elapsed_check = elapsed_check_host;
        script::reset();
        exit_status_reset();
    }
};

}  // namespace pa_test
