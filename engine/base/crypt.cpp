// Three passes over the block (forward, backward, forward), each driven by a
// 32-bit state (P high half, Q low half) started from the key. Per byte the
// state advances by an addend, a rotation through both halves and, when the
// low byte of P has even parity, a masking step; the byte is shifted by the
// high byte of Q; the enciphered byte is fed back into the state, so
// deciphering follows the same state path.
#include "engine/base/crypt.h"

namespace zem {

namespace {

struct PassConstants {
  uint32_t addend;
  uint16_t maskP;
  uint16_t maskQ;
};

constexpr PassConstants kPasses[3] = {
    {0x3C6EF372u, 0xA5C3, 0x5A3C},
    {0x9E3779B9u, 0x6B29, 0xD4E1},
    {0x7F4A7C15u, 0x1F83, 0xE83B},
};

// 1 when the byte has an even number of set bits.
inline unsigned EvenParity(uint8_t x) {
  unsigned v = x;
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return (v & 1) ^ 1;
}

class PassState {
 public:
  PassState(uint32_t key, const PassConstants& c)
      : p_(uint16_t(key & 0xFFFF)), q_(uint16_t(key >> 16)), c_(c) {}

  // Advances the state; answers the shift for this byte (high byte of Q).
  uint8_t Step() {
    uint32_t v = (uint32_t(p_) << 16 | q_) + c_.addend;
    p_ = uint16_t(v >> 16);
    q_ = uint16_t(v);
    uint16_t c1 = p_ >> 15, c2 = q_ & 1;
    p_ = uint16_t(p_ << 1 | c2);
    q_ = uint16_t(q_ >> 1 | c1 << 15);
    // The masking step, computed always and kept only for an even parity of
    // the low byte of P (without a branch: the parity is unpredictable).
    uint16_t mp = p_ ^ c_.maskP, mq = q_ ^ c_.maskQ;
    uint16_t sp = uint16_t((mp & 0x00FF) | (mq & 0xFF) << 8);
    uint16_t sq = uint16_t((mq & 0xFF00) | mp >> 8);
    sq = uint16_t(sq >> 1 | sq << 15);
    uint16_t keep = uint16_t(0u - (EvenParity(uint8_t(p_))));
    p_ = uint16_t((sp & keep) | (p_ & ~keep));
    q_ = uint16_t((sq & keep) | (q_ & ~keep));
    return uint8_t(q_ >> 8);
  }

  // Feeds the enciphered byte back.
  void Feedback(uint8_t enciphered) {
    p_ = uint16_t((p_ & 0xFF00) | ((p_ & 0xFF) ^ enciphered));
    q_ = uint16_t(q_ ^ ((p_ & 0xFF) << 8));
  }

 private:
  uint16_t p_, q_;
  PassConstants c_;
};

void Pass(uint8_t* b, uint16_t count, uint32_t key, int pass, bool backward, bool decipher) {
  PassState s(key, kPasses[pass]);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t& byte = b[backward ? count - 1 - i : i];
    uint8_t shift = s.Step();
    uint8_t enciphered;
    if (decipher) {
      enciphered = byte;
      byte = uint8_t(byte - shift);
    } else {
      byte = uint8_t(byte + shift);
      enciphered = byte;
    }
    s.Feedback(enciphered);
  }
}

}  // namespace

void EncipherFileBlock(void* buffer, uint16_t count, uint32_t key) {
  auto* b = static_cast<uint8_t*>(buffer);
  Pass(b, count, key, 0, false, false);
  Pass(b, count, key, 1, true, false);
  Pass(b, count, key, 2, false, false);
}

void DecipherFileBlock(void* buffer, uint16_t count, uint32_t key) {
  auto* b = static_cast<uint8_t*>(buffer);
  Pass(b, count, key, 2, false, true);
  Pass(b, count, key, 1, true, true);
  Pass(b, count, key, 0, false, true);
}

}  // namespace zem
