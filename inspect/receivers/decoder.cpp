#include "inspect/receivers/decoder.h"

// spandsp's receivers alone, not its umbrella header: that one brings in
// libtiff's for the fax code, which the page's WebAssembly build has not.
// In this order, as each header uses types of those before it.
// clang-format off
#include <cstddef>
#include <cstdint>
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/power_meter.h>
#include <spandsp/async.h>
#include <spandsp/fsk.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
#include <spandsp/adsi.h>
// clang-format on

#include <algorithm>
#include <memory>

#include "inspect/receivers/message_fields.h"

namespace inspect {
namespace {

struct RxDeleter {
    void operator()(adsi_rx_state_t* s) const { adsi_rx_free(s); }
};
struct FskDeleter {
    void operator()(fsk_rx_state_t* s) const { fsk_rx_free(s); }
};

struct Collector {
    Receiver receiver;
    std::size_t position = 0;
    std::vector<Message>* out;
};

void putMessage(void* user, const std::uint8_t* msg, int len) {
    auto* c = static_cast<Collector*>(user);
    Message m;
    m.receiver = c->receiver;
    m.position = c->position;
    m.bytes.assign(msg, msg + std::max(len, 0));
    if (!ParseFskMessage(m.bytes, m)) return;
    m.fieldFault = FskFieldFault(m.bytes);
    c->out->push_back(std::move(m));
}

// Frames the FSK bits into bytes (start bit, 8 data bits LSB first, stop
// bit) and keeps, per stretch of carrier, the bytes after the channel
// seizure, where spandsp's receiver would look for a message.
class ByteFramer {
  public:
    explicit ByteFramer(std::vector<Message>* out) : m_out(out) {}
    std::size_t position = 0;

    static void putBit(void* user, int bit) { static_cast<ByteFramer*>(user)->bit(bit); }

    void finish() { flush(); }

  private:
    void bit(int b) {
        if (b < 0) {  // carrier up or down, training, …
            if (b == SIG_STATUS_CARRIER_DOWN) flush();
            m_bits = -1;
            return;
        }
        if (m_bits < 0) {
            if (b == 0) m_bits = 0, m_byte = 0;  // a start bit
            return;
        }
        if (m_bits < 8) {
            m_byte |= (b & 1) << m_bits;
            ++m_bits;
            return;
        }
        m_bits = -1;
        if (b == 1) m_bytes.push_back(static_cast<std::uint8_t>(m_byte));
    }

    void flush() {
        // A message follows the channel seizure (0x55 bytes) and the mark
        // bits after it: type, length, body, checksum. Noise frames bytes
        // too, but not a long run of 0x55.
        constexpr std::size_t kSeizure = 8;
        std::size_t run = 0;
        for (std::size_t i = 0; i < m_bytes.size(); ++i) {
            if (m_bytes[i] == 0x55) {
                ++run;
                continue;
            }
            const bool afterSeizure = run >= kSeizure;
            run = 0;
            if (afterSeizure && take(i)) break;
        }
        m_bytes.clear();
    }

    bool take(std::size_t i) {
        if (i + 2 >= m_bytes.size()) return false;
        const auto type = m_bytes[i];
        if (type != 0x80 && type != 0x04 && type != 0x82 && type != 0x06) return false;
        const std::size_t len = m_bytes[i + 1];
        if (i + 2 + len >= m_bytes.size()) return false;
        unsigned sum = 0;
        for (std::size_t k = i; k <= i + 2 + len; ++k) sum += m_bytes[k];
        Message m;
        m.position = position;
        m.checksumOk = (sum & 0xFF) == 0;
        m.bytes.assign(m_bytes.begin() + i, m_bytes.begin() + i + 2 + len);
        if (!ParseFskMessage(m.bytes, m)) return false;
        m.fieldFault = FskFieldFault(m.bytes);
        m_out->push_back(std::move(m));
        return true;
    }

    std::vector<Message>* m_out;
    std::vector<std::uint8_t> m_bytes;
    int m_bits = -1;
    int m_byte = 0;
};

}  // namespace

bool IsValid(const Message& m) { return m.checksumOk && !m.incomplete && m.fieldFault.empty(); }

bool ParseFskMessage(std::span<const std::uint8_t> bytes, Message& out) {
    if (bytes.size() < 2 || bytes[1] + 2u != bytes.size()) return false;
    const auto text = [&](std::size_t from, std::size_t n) {
        return std::string(bytes.begin() + from, bytes.begin() + from + n);
    };
    if (bytes[0] == 0x04) {  // single data message: date/time then number
        if (bytes.size() < 10) return false;
        out.datetime = text(2, 8);
        out.number = text(10, bytes.size() - 10);
        return true;
    }
    std::size_t pos = 2;
    while (pos < bytes.size()) {
        if (pos + 2 > bytes.size()) return false;
        const auto type = bytes[pos];
        const std::size_t len = bytes[pos + 1];
        if (pos + 2 + len > bytes.size()) return false;
        const auto body = text(pos + 2, len);
        switch (type) {
            case 0x01:
                out.datetime = body;
                break;
            case 0x02:
                out.number = body;
                break;
            case 0x04:
                out.numberAbsent = body;
                break;
            case 0x07:
                out.name = body;
                break;
            case 0x08:
                out.nameAbsent = body;
                break;
            default:
                break;
        }
        pos += 2 + len;
    }
    return true;
}

std::vector<Message> DecodeChannel(std::span<const std::int16_t> at8k,
                                   std::span<const Stretch> fskStretches) {
    std::vector<Message> found;
    Collector clip{Receiver::Clip, 0, &found}, cls{Receiver::Class, 0, &found};
    std::unique_ptr<adsi_rx_state_t, RxDeleter> rxClip(
        adsi_rx_init(nullptr, ADSI_STANDARD_CLIP, putMessage, &clip));
    std::unique_ptr<adsi_rx_state_t, RxDeleter> rxClass(
        adsi_rx_init(nullptr, ADSI_STANDARD_CLASS, putMessage, &cls));

    std::vector<Message> framed;
    ByteFramer v23(&framed), bell(&framed);
    std::unique_ptr<fsk_rx_state_t, FskDeleter> fskV23(fsk_rx_init(
        nullptr, &preset_fsk_specs[FSK_V23CH1], FSK_FRAME_MODE_SYNC, ByteFramer::putBit, &v23));
    std::unique_ptr<fsk_rx_state_t, FskDeleter> fskBell(fsk_rx_init(
        nullptr, &preset_fsk_specs[FSK_BELL202], FSK_FRAME_MODE_SYNC, ByteFramer::putBit, &bell));

    constexpr std::size_t kBlock = 80;
    // Feeding copies: spandsp's receivers take non-const-correct pointers
    // on some versions, and a short tail needs its silence after it.
    std::vector<std::int16_t> block(kBlock);
    const std::size_t tail = 8000;  // a second of silence lets the last message end
    bool framing = false;
    for (std::size_t i = 0; i < at8k.size() + tail; i += kBlock) {
        for (std::size_t k = 0; k < kBlock; ++k) block[k] = i + k < at8k.size() ? at8k[i + k] : 0;
        clip.position = cls.position = v23.position = bell.position = i;
        adsi_rx(rxClip.get(), block.data(), kBlock);
        adsi_rx(rxClass.get(), block.data(), kBlock);
        const bool inStretch =
            std::any_of(fskStretches.begin(), fskStretches.end(),
                        [&](const Stretch& s) { return i + kBlock > s.start && i < s.end; });
        if (inStretch) {
            fsk_rx(fskV23.get(), block.data(), kBlock);
            fsk_rx(fskBell.get(), block.data(), kBlock);
        } else if (framing) {
            v23.finish();
            bell.finish();
        }
        framing = inStretch;
    }
    v23.finish();
    bell.finish();
    // A damaged message is reported only where spandsp found none.
    for (auto& f : framed) {
        if (f.checksumOk) continue;
        const bool covered = std::any_of(found.begin(), found.end(), [&](const Message& m) {
            return m.receiver != Receiver::Dtmf &&
                   (m.position > f.position ? m.position - f.position : f.position - m.position) <
                       8000;
        });
        const bool twice = std::any_of(found.begin(), found.end(), [&](const Message& m) {
            return !m.checksumOk && m.bytes == f.bytes;
        });
        if (!covered && !twice) found.push_back(std::move(f));
    }
    std::sort(found.begin(), found.end(),
              [](const Message& a, const Message& b) { return a.position < b.position; });
    return found;
}

}  // namespace inspect
