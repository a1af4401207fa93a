#ifndef DBWSIM_CAN_FRAME_TABLE_HH_
#define DBWSIM_CAN_FRAME_TABLE_HH_

// CAN frames described as data. Each field of a frame is a Signal: where it lives in the eight
// data bytes (taken as one little-endian 64-bit word, bit 8·n+b being bit b of byte n), its
// width and signedness, how a raw count maps to a physical value (physical = raw × scale +
// offset), the unit, names for the values of an enumeration and what the encoder does with a
// value outside the field's range. A FrameSpec names the frame, its identifier, length and
// direction and lists its signals.
//
// A Layout binds the signals of a frame to the members of a plain record of raw counts, in the
// same order; decode() and encode() are derived from it. The platform-specific precision rules
// (single-precision scaling, truncation, saturation of a physical value before it becomes a
// count) are not part of a signal: they stay explicit code beside the tables that use them.
//
// Everything here is constexpr or inline, pure, total and allocation-free: decode reads the
// fixed eight bytes whatever the frame's DLC and ignores bits that are no field; encode writes
// all eight bytes, zero outside the fields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dbwsim {
namespace can {

/// A view of a constant array (tables are constexpr arrays with static storage).
template <typename T>
struct Span {
  const T* ptr = nullptr;
  std::size_t count = 0;

  constexpr Span() = default;
  constexpr Span(const T* p, std::size_t n) : ptr(p), count(n) {}
  template <std::size_t N>
  constexpr Span(const T (&a)[N]) : ptr(a), count(N) {}
  template <std::size_t N>
  constexpr Span(const std::array<T, N>& a) : ptr(a.data()), count(N) {}

  constexpr const T* begin() const { return ptr; }
  constexpr const T* end() const { return ptr + count; }
  constexpr std::size_t size() const { return count; }
  constexpr bool empty() const { return count == 0; }
  constexpr const T& operator[](std::size_t i) const { return ptr[i]; }
};

/// The name of one value of an enumerated field (a gear, a command type).
struct ValueName {
  int64_t value;
  const char* name;
};

/// What the encoder does with a raw value outside the field's range.
enum class Overflow : uint8_t {
  kWrap,      ///< keep the low bits of the field's width (two's complement for signed fields)
  kSaturate,  ///< send the nearest end of the range
};

/// One field of a frame.
struct Signal {
  const char* name = "";
  uint8_t start = 0;  ///< least significant bit, 0..63
  uint8_t width = 1;  ///< bits, 1..64
  bool is_signed = false;
  double scale = 1.0;  ///< physical value of one count
  double offset = 0.0;
  const char* unit = "";  ///< "" for flags, codes, fractions and raw counts
  int8_t decimals = 0;    ///< digits after the point when the physical value is shown to a person
  Span<ValueName> values{};
  Overflow overflow = Overflow::kWrap;
  const char* comment = "";  ///< what the field means where the name does not say it

  constexpr int64_t minRaw() const { return is_signed ? -(int64_t{1} << (width - 1)) : 0; }
  constexpr int64_t maxRaw() const {
    return is_signed ? (int64_t{1} << (width - 1)) - 1
                     : static_cast<int64_t>(width >= 63 ? INT64_MAX : (int64_t{1} << width) - 1);
  }
  constexpr bool isFlag() const { return width == 1 && !is_signed && values.empty(); }

  // Builders: each returns a copy with one property set.
  constexpr Signal scaled(double s, const char* u, int d, double off = 0.0) const {
    Signal c = *this;
    c.scale = s;
    c.unit = u;
    c.decimals = static_cast<int8_t>(d);
    c.offset = off;
    return c;
  }
  constexpr Signal named(Span<ValueName> v) const {
    Signal c = *this;
    c.values = v;
    return c;
  }
  constexpr Signal saturating() const {
    Signal c = *this;
    c.overflow = Overflow::kSaturate;
    return c;
  }
  constexpr Signal note(const char* text) const {
    Signal c = *this;
    c.comment = text;
    return c;
  }
};

/// An unsigned field of `width` bits from bit `start`, one count per unit.
constexpr Signal unsignedField(const char* name, unsigned start, unsigned width) {
  Signal s;
  s.name = name;
  s.start = static_cast<uint8_t>(start);
  s.width = static_cast<uint8_t>(width);
  return s;
}
/// A two's complement field of `width` bits from bit `start`.
constexpr Signal signedField(const char* name, unsigned start, unsigned width) {
  Signal s = unsignedField(name, start, width);
  s.is_signed = true;
  return s;
}
/// A single bit.
constexpr Signal flagField(const char* name, unsigned bit) {
  return unsignedField(name, bit, 1);
}

/// Who sends a frame: commands go from the driver (a DBW stack) to the vehicle, reports back.
enum class Direction : uint8_t { kCommand, kReport };

struct FrameSpec {
  const char* name = "";
  uint32_t id = 0;  ///< standard 11-bit identifier
  uint8_t dlc = 8;  ///< length the sender uses
  Direction direction = Direction::kReport;
  Span<Signal> signals{};
  const char* comment = "";
};

// ---------------------------------------------------------------------------------------------
// Raw access

constexpr uint64_t loadWord(const uint8_t data[8]) {
  uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) w |= static_cast<uint64_t>(data[i]) << (8 * i);
  return w;
}

constexpr void storeWord(uint64_t w, uint8_t data[8]) {
  for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(w >> (8 * i));
}

constexpr uint64_t fieldMask(unsigned width) {
  return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

/// The raw value of a field, sign-extended from its width for signed fields.
constexpr int64_t rawValue(const Signal& s, uint64_t word) {
  uint64_t v = (word >> s.start) & fieldMask(s.width);
  if (s.is_signed && (v >> (s.width - 1)) != 0) v |= ~fieldMask(s.width);
  return static_cast<int64_t>(v);
}

/// The bits of the word that carry raw value v in field s, after the field's overflow rule.
constexpr uint64_t placeRaw(const Signal& s, int64_t v) {
  if (s.overflow == Overflow::kSaturate) {
    v = v < s.minRaw() ? s.minRaw() : (v > s.maxRaw() ? s.maxRaw() : v);
  }
  return (static_cast<uint64_t>(v) & fieldMask(s.width)) << s.start;
}

/// Physical value of a raw count (double precision).
constexpr double physical(const Signal& s, int64_t raw) {
  return static_cast<double>(raw) * s.scale + s.offset;
}

/// The name of a raw value of an enumerated field, or nullptr.
constexpr const char* valueName(const Signal& s, int64_t raw) {
  for (const ValueName& v : s.values) {
    if (v.value == raw) return v.name;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Records bound to signals

/// A signal and the record member that holds its raw value.
template <typename Rec, typename T>
struct Member {
  Signal signal;
  T Rec::*field;
};

template <typename Rec, typename T>
constexpr Member<Rec, T> bind(T Rec::*field, const Signal& signal) {
  return {signal, field};
}

/// The members of a record in frame order, and the same signals as a plain array.
template <typename Rec, typename... Ts>
struct Layout {
  using Record = Rec;
  std::tuple<Member<Rec, Ts>...> members;
  std::array<Signal, sizeof...(Ts)> signals;
};

template <typename Rec, typename... Ts>
constexpr Layout<Rec, Ts...> layout(Member<Rec, Ts>... m) {
  return {{m...}, {{m.signal...}}};
}

namespace detail {

template <const auto& L, std::size_t I, typename Rec>
inline void decodeMember(Rec& r, uint64_t w) {
  constexpr auto m = std::get<I>(L.members);
  constexpr Signal s = m.signal;  // a constant: the shifts and masks fold into the code
  using T = std::remove_reference_t<decltype(r.*(m.field))>;
  r.*(m.field) = static_cast<T>(rawValue(s, w));
}

template <const auto& L, std::size_t I, typename Rec>
inline uint64_t encodeMember(const Rec& r) {
  constexpr auto m = std::get<I>(L.members);
  constexpr Signal s = m.signal;
  return placeRaw(s, static_cast<int64_t>(r.*(m.field)));
}

template <const auto& L, typename Rec, std::size_t... I>
inline void decodeAll(Rec& r, [[maybe_unused]] uint64_t w, std::index_sequence<I...>) {
  (decodeMember<L, I>(r, w), ...);
}

template <const auto& L, typename Rec, std::size_t... I>
inline uint64_t encodeAll(const Rec& r, std::index_sequence<I...>) {
  return (uint64_t{0} | ... | encodeMember<L, I>(r));
}

template <const auto& L>
using RecordOf = typename std::remove_cv_t<std::remove_reference_t<decltype(L)>>::Record;

template <const auto& L>
using Indices = std::make_index_sequence<std::tuple_size_v<decltype(L.members)>>;

}  // namespace detail

/// The record of layout L decoded from eight data bytes. L is a layout with static storage
/// (an inline constexpr table), so every field's position is a constant of the code.
template <const auto& L>
detail::RecordOf<L> decode(const uint8_t data[8]) {
  detail::RecordOf<L> r{};
  detail::decodeAll<L>(r, loadWord(data), detail::Indices<L>{});
  return r;
}

/// Writes all eight data bytes of a record's frame.
template <const auto& L>
void encode(const detail::RecordOf<L>& r, uint8_t data[8]) {
  storeWord(detail::encodeAll<L>(r, detail::Indices<L>{}), data);
}

template <typename Rec, typename... Ts>
constexpr FrameSpec frame(const char* name, uint32_t id, uint8_t dlc, Direction direction,
                          const Layout<Rec, Ts...>& l, const char* comment = "") {
  return {name, id, dlc, direction, Span<Signal>(l.signals), comment};
}

/// The frames of several lists, one after the other.
template <std::size_t N, std::size_t... Ms>
constexpr std::array<FrameSpec, (N + ... + Ms)> join(const std::array<FrameSpec, N>& first,
                                                     const std::array<FrameSpec, Ms>&... rest) {
  std::array<FrameSpec, (N + ... + Ms)> out{};
  std::size_t n = 0;
  for (const FrameSpec& f : first) out[n++] = f;
  (
      (void)[&] {
        for (const FrameSpec& f : rest) out[n++] = f;
      }(),
      ...);
  return out;
}

}  // namespace can
}  // namespace dbwsim

#endif  // DBWSIM_CAN_FRAME_TABLE_HH_
