// PROTOCOL-A frames on ncsim's line, with the faults a test asks for.
#include <stdio.h>

#include "role_proto_a.h"

namespace {

// Turns tokens and data into bytes on the simulated line and back. send numbers each call, looks
// that number up in faults_, and either lets a substitute go out or has build add parity, ETX and
// check digits before the fault spoils the bytes. read gathers bytes up to ETX and splits them by
// position. Both note what passed in the token lists that summarize reports, and resend_last
// repeats what send last remembered.
const char ETX = 0x03;

// Meant for 7-bit characters: '1' (0x31, three bits set) becomes 0xB1, 'A' (0x41, two bits set)
// stays as it is.
char parity(unsigned char c)
{
    return static_cast<char>(__builtin_popcount(c) % 2 != 0 ? c | 0x80 : c);
}

// The digits are upper case, and read compares them as text. RTY with data "1" adds up to
// 52+54+59+31+03 = 133 hex, of which "33" is kept.
std::string check_digits(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body) {
        sum = (sum + c) & 0xFF;
        if (c == ETX)
            break;
    }
    char text[3];
    snprintf(text, sizeof text, "%02X", sum);
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

void note(std::vector<std::string>& list, const std::string& token)
{
    // The cap bounds the summary's length; bad_frames_ goes on counting past it.
    if (list.size() < 4000)
        list.push_back(token);
}

}  // namespace

std::string pa_strip(const std::string& data)
{
    std::string out = data;
    for (char& c : out)
        c = static_cast<char>(c & 0x7F);
    return out;
}

std::string pa_base_name(const std::string& name)
{
    size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool pa_read_file(const std::string& path, std::string* bytes)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    bytes->clear();
    // c is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = fgetc(f)) != EOF;)
        bytes->push_back(static_cast<char>(c));
    fclose(f);
    return true;
}

bool pa_write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed after a short write too; it also reports
    // buffered bytes that could not be written.
    return fclose(f) == 0 && ok;
}

pa_link::pa_link(sim_line& line, const sim_args& args) : line_(line)
{
    for (const auto& [key, value] : args.all()) {
        if (key != "fault")
            continue;
        size_t at = value.rfind('@');
        if (at == std::string::npos) {
            fprintf(stderr, "ncsim: --fault %s: want KIND@N\n", value.c_str());
            continue;
        }
        // "bad-check@3" sets faults_[3] to "bad-check"; a later fault for the same number replaces
        // it.
        faults_[std::stol(value.substr(at + 1))] = value.substr(0, at);
    }
    // "fault KIND" on standard input: the next frame sent carries it.
    line_.add_command("fault", [this](const std::string& kind) { faults_[sent_count_ + 1] = kind; });
}

int pa_link::read(pa_frame* frame, int timeout_ms)
{
    int b = line_.recv(timeout_ms);
    if (b == -2)
        return -1;
    if (b < 0)
        return 0;
    std::string bytes(1, static_cast<char>(b));
    while (bytes.back() != ETX) {
        // The two seconds start again with each byte, so a slow but steady frame still gets
        // through.
        b = line_.recv(2000);
        if (b == -2)
            return -1;
        if (b < 0 || bytes.size() > 5000) {
            ++bad_frames_;
            note(korta_tokens_, "???");
            return 0;
        }
        bytes.push_back(static_cast<char>(b));
    }
    frame->check_ok = false;
    // Two digits, three letters and ETX make six bytes, the shortest whole frame. "33RTY1" and ETX
    // give token RTY and data "1".
    frame->token = bytes.size() >= 6 ? bytes.substr(2, 3) : "???";
    frame->data = bytes.size() >= 6 ? bytes.substr(5, bytes.size() - 6) : "";
    // The sum covers the bytes as received, so it must be checked before pa_strip clears the
    // parity bits.
    if (bytes.size() >= 6)
        frame->check_ok = check_digits(bytes.substr(2)) == bytes.substr(0, 2);
    if (frame->token == "DAT")
        frame->data = pa_strip(frame->data);
    if (!frame->check_ok)
        ++bad_frames_;
    note(korta_tokens_, frame->check_ok ? frame->token : frame->token + "!");
    return 1;
}

std::string pa_link::build(const std::string& token, const std::string& data) const
{
    std::string body = token;
    for (unsigned char c : data)
        body.push_back(token == "DAT" ? parity(c) : static_cast<char>(c));
    body.push_back(ETX);
    return check_digits(body) + body;
}

bool pa_link::send_bytes(const std::string& bytes)
{
    return line_.send(bytes);
}

bool pa_link::send(const std::string& token, const std::string& data)
{
    ++sent_count_;
    // Entries stay in the map, but the count only grows, so each is used at most once.
    auto due = faults_.find(sent_count_);
    std::string fault = due == faults_.end() ? "" : due->second;
    if (fault == "silence") {
        note(own_tokens_, "(" + token + ")");
        return false;
    }
    std::string replacement = fault == "rty" ? "RTY" : fault == "wat" ? "WAT" : "";
    if (fault.rfind("token:", 0) == 0)
        replacement = fault.substr(6);
    if (!replacement.empty()) {
        note(own_tokens_, replacement);
        send_bytes(build(replacement, replacement == "RTY" ? "1" : ""));
        return false;
    }
    // Substituted and silent frames have returned by now, so they leave the remembered frame
    // alone; a spoiled one is remembered in its clean form.
    last_token_ = token;
    last_data_ = data;
    std::string frame = build(token, data);
    note(own_tokens_, fault.empty() ? token : token + "(" + fault + ")");
    if (fault == "bad-check") {
        // Either way the first digit changes: "33" becomes "03".
        frame[0] = frame[0] == '0' ? '1' : '0';
    } else if (fault == "stray") {
        frame.insert(frame.begin(), 'x');
    } else if (fault == "gap") {
        if (!send_bytes(frame.substr(0, 3)) || !line_.idle(1500))
            return false;
        frame = frame.substr(3);
    }
    return send_bytes(frame) && !line_.stop_requested();
}

// Goes around send, so it neither advances sent_count_ nor uses up a fault.
void pa_link::resend_last()
{
    if (last_token_.empty())
        return;
    note(own_tokens_, last_token_);
    send_bytes(build(last_token_, last_data_));
}

void pa_link::summarize()
{
    line_.summary_add("pa_korta_frames", joined(korta_tokens_));
    line_.summary_add("pa_sent_frames", joined(own_tokens_));
    line_.summary_add("pa_bad_frames", std::to_string(bad_frames_));
}
