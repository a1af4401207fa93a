/*
 * Serializes an MCAP stream as it goes. addSchema and addChannel append their records to the open
 * chunk buffer, and write() appends a Message record there plus an entry in its channel's index.
 * flushChunk() emits a Chunk header, the buffered records and one Message Index per channel
 * present, then keeps a small ChunkIndex for the summary. finish() flushes, writes Data End, then
 * rewrites schemas, channels, statistics and chunk indexes as summary groups, followed by their
 * offsets and the footer. Every byte goes through emit(), which keeps the file offset and the
 * data-section CRC, so no seeking is needed.
 */
#include "mcap_writer.hh"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace dbwsim {
namespace io {

namespace {

constexpr char kMagic[] = {'\x89', 'M', 'C', 'A', 'P', '0', '\r', '\n'};

// Record opcodes of the MCAP format for the record kinds this writer emits.
enum Op : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// Fixed part of a Message record: channel, sequence, log and publish time.
constexpr size_t kMessageFixed = 2 + 4 + 8 + 8;

// Table for a reflected, byte-at-a-time CRC-32: entry i is the register after shifting byte value
// i through eight rounds.
std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

// Little-endian appenders into a byte string (its capacity is kept between records).
void put8(std::string& s, uint8_t v) {
  s.push_back(static_cast<char>(v));
}
// Least significant byte first: put16 of 0x1234 appends 0x34, then 0x12.
void put16(std::string& s, uint16_t v) {
  for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void putString(std::string& s, const std::string& v) {
  put32(s, static_cast<uint32_t>(v.size()));
  s += v;
}
// Opens a record: opcode and a length patched by closeRecord. Returns where the length is.
size_t openRecord(std::string& s, uint8_t op) {
  put8(s, op);
  const size_t at = s.size();
  put64(s, 0);
  return at;
}
void closeRecord(std::string& s, size_t at) {
  // The length counts the bytes after the 8-byte field. Opening on an empty string puts the field
  // at 1; with 10 bytes of body the size is 19 and the length 19 - 1 - 8 = 10.
  const uint64_t len = s.size() - at - 8;
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(len >> (8 * i));
}

}  // namespace

// Inverting on entry and exit lets one call's result be passed as `crc` to the next, so CRCs of
// consecutive pieces equal the CRC of the whole.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
  // Built once, on the first call.
  static const std::array<uint32_t, 256> table = makeCrcTable();
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

McapWriter::McapWriter(std::ostream& out, Options options)
    : out_(out), options_(std::move(options)) {
  // The headroom allows for the message that pushes a chunk past chunk_size, since a chunk closes
  // only after that message is in it.
  chunk_.reserve(options_.chunk_size + 4096);
  scratch_.reserve(4096);
  std::string head(kMagic, sizeof kMagic);
  const size_t at = openRecord(head, kHeader);
  putString(head, options_.profile);
  putString(head, options_.library);
  closeRecord(head, at);
  // The magic and Header are counted in the data-section CRC.
  emit(head, true);
}

void McapWriter::emit(const std::string& bytes, bool data_section) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (data_section) data_crc_ = crc32Update(data_crc_, bytes.data(), bytes.size());
  // The offset counts every byte, data section or not, and gives the file offsets stored in the
  // indexes.
  offset_ += bytes.size();
}

void McapWriter::schemaRecord(std::string& to, const Schema& s) const {
  const size_t at = openRecord(to, kSchema);
  put16(to, s.id);
  putString(to, s.name);
  putString(to, s.encoding);
  putString(to, s.data);
  closeRecord(to, at);
}

void McapWriter::channelRecord(std::string& to, const Channel& c) const {
  const size_t at = openRecord(to, kChannel);
  put16(to, c.id);
  put16(to, c.schema_id);
  putString(to, c.topic);
  putString(to, c.encoding);
  std::string map;
  // std::map iterates in key order, so the metadata bytes are the same for the same map.
  for (const auto& [k, v] : c.metadata) {
    putString(map, k);
    putString(map, v);
  }
  putString(to, map);
  closeRecord(to, at);
}

uint16_t McapWriter::addSchema(const std::string& name, const std::string& encoding,
                               const std::string& data) {
  if (finished_) throw std::logic_error("McapWriter: schema added after finish()");
  // Ids start at 1 so that 0 can mean no schema; the cap keeps the last id within uint16_t.
  if (schemas_.size() >= 0xFFFE) throw std::length_error("McapWriter: too many schemas");
  schemas_.push_back({static_cast<uint16_t>(schemas_.size() + 1), name, encoding, data});
  // Written into the open chunk, so readers see it before any message that uses it.
  schemaRecord(chunk_, schemas_.back());
  return schemas_.back().id;
}

uint16_t McapWriter::addChannel(uint16_t schema_id, const std::string& topic,
                                const std::string& encoding,
                                const std::map<std::string, std::string>& metadata) {
  if (finished_) throw std::logic_error("McapWriter: channel added after finish()");
  // Schema id 0 passes this check and means the channel has no schema.
  if (schema_id > schemas_.size()) throw std::invalid_argument("McapWriter: unknown schema id");
  if (channels_.size() >= 0xFFFF) throw std::length_error("McapWriter: too many channels");
  Channel c;
  // The id is the channel's index, so channels_ and chunk_index_ are indexed directly by it.
  c.id = static_cast<uint16_t>(channels_.size());
  c.schema_id = schema_id;
  c.topic = topic;
  c.encoding = encoding;
  c.metadata = metadata;
  channels_.push_back(std::move(c));
  chunk_index_.emplace_back();
  channelRecord(chunk_, channels_.back());
  return channels_.back().id;
}

void McapWriter::write(uint16_t channel_id, uint64_t log_time, uint64_t publish_time,
                       const uint8_t* data, size_t size) {
  if (finished_) throw std::logic_error("McapWriter: message written after finish()");
  if (channel_id >= channels_.size()) throw std::invalid_argument("McapWriter: unknown channel");
  Channel& ch = channels_[channel_id];
  ChannelIndex& index = chunk_index_[channel_id];
  // Read before this message touches chunk_channels_, so that the first message resets the chunk's
  // time range.
  const bool first_in_chunk = chunk_channels_.empty();
  // An empty index means the channel has no message yet in this chunk; the sorted insert keeps the
  // Message Index records in channel order.
  if (index.entries.empty()) {
    chunk_channels_.insert(
        std::upper_bound(chunk_channels_.begin(), chunk_channels_.end(), channel_id), channel_id);
  }
  // Offset of this Message record within the chunk's records, taken before it is appended.
  index.entries.emplace_back(log_time, chunk_.size());

  put8(chunk_, kMessage);
  put64(chunk_, kMessageFixed + size);
  put16(chunk_, channel_id);
  // Sequence numbers start at 1 and wrap with uint32_t.
  put32(chunk_, ++ch.sequence);
  put64(chunk_, log_time);
  put64(chunk_, publish_time);
  chunk_.append(reinterpret_cast<const char*>(data), size);
  ++ch.count;

  if (first_in_chunk) {
    chunk_start_ = chunk_end_ = log_time;
  } else {
    chunk_start_ = std::min(chunk_start_, log_time);
    chunk_end_ = std::max(chunk_end_, log_time);
  }
  // File-wide range for the Statistics record, independent of chunk boundaries.
  if (message_count_ == 0) {
    first_time_ = last_time_ = log_time;
  } else {
    first_time_ = std::min(first_time_, log_time);
    last_time_ = std::max(last_time_, log_time);
  }
  ++message_count_;
  // The check comes after the append, so a chunk can exceed chunk_size by up to one message.
  if (chunk_.size() >= options_.chunk_size) flushChunk();
}

void McapWriter::flushChunk() {
  // Schema and channel records alone do not make a chunk; they stay buffered for the next one.
  if (chunk_channels_.empty()) return;  // no message: the records wait for the next chunk
  const uint32_t crc = crc32Update(0, chunk_.data(), chunk_.size());

  scratch_.clear();
  const size_t at = openRecord(scratch_, kChunk);
  put64(scratch_, chunk_start_);
  put64(scratch_, chunk_end_);
  put64(scratch_, chunk_.size());
  put32(scratch_, crc);
  putString(scratch_, "");  // uncompressed
  put64(scratch_, chunk_.size());
  // The length covers the records that follow the header written so far.
  const uint64_t len = scratch_.size() - at - 8 + chunk_.size();
  for (int i = 0; i < 8; ++i) scratch_[at + i] = static_cast<char>(len >> (8 * i));

  ChunkIndex ci;
  ci.start_time = chunk_start_;
  ci.end_time = chunk_end_;
  // The offset before emitting is where the Chunk record starts.
  ci.chunk_offset = offset_;
  // Covers the whole record, opcode and length field included.
  ci.chunk_length = scratch_.size() + chunk_.size();
  ci.records_size = chunk_.size();
  emit(scratch_, true);
  emit(chunk_, true);

  // One message index per channel of the chunk, in channel order.
  const uint64_t index_start = offset_;
  ci.index_offsets.reserve(chunk_channels_.size());
  for (uint16_t id : chunk_channels_) {
    ChannelIndex& index = chunk_index_[id];
    ci.index_offsets.emplace_back(id, offset_);
    scratch_.clear();
    const size_t rec = openRecord(scratch_, kMessageIndex);
    put16(scratch_, id);
    // Each entry is two uint64 values: three messages give 48 bytes.
    put32(scratch_, static_cast<uint32_t>(index.entries.size() * 16));
    for (const auto& [time, offset] : index.entries) {
      put64(scratch_, time);
      put64(scratch_, offset);
    }
    closeRecord(scratch_, rec);
    emit(scratch_, true);
    // Clearing keeps the capacity, and an empty index tells write() the channel is new to the next
    // chunk.
    index.entries.clear();
  }
  // One span covering every Message Index record of this chunk.
  ci.index_length = offset_ - index_start;
  chunk_indexes_.push_back(std::move(ci));
  chunk_channels_.clear();
  chunk_.clear();
}

void McapWriter::finish() {
  if (finished_) return;
  // Runs before finished_ is set; flushChunk does not check it.
  flushChunk();
  finished_ = true;
  // Schemas or channels never followed by a message: written outside any chunk.
  if (!chunk_.empty()) {
    // Only schema or channel records added after the last message remain here; they go out bare,
    // outside any Chunk record.
    emit(chunk_, true);
    chunk_.clear();
  }
  std::string s;
  const size_t end = openRecord(s, kDataEnd);
  put32(s, data_crc_);
  closeRecord(s, end);
  // Data End itself is outside the data-section CRC.
  emit(s, false);

  // The summary section, one group per record kind.
  const uint64_t summary_start = offset_;
  struct Group {
    uint8_t op;
    uint64_t start, length;
  };
  std::vector<Group> groups;
  uint32_t summary_crc = 0;
  const auto group = [&](uint8_t op, const std::string& bytes) {
    // An empty group is skipped and gets no Summary Offset.
    if (bytes.empty()) return;
    groups.push_back({op, offset_, bytes.size()});
    summary_crc = crc32Update(summary_crc, bytes.data(), bytes.size());
    emit(bytes, false);
  };

  s.clear();
  for (const Schema& sc : schemas_) schemaRecord(s, sc);
  group(kSchema, s);
  s.clear();
  for (const Channel& c : channels_) channelRecord(s, c);
  group(kChannel, s);

  s.clear();
  const size_t st = openRecord(s, kStatistics);
  put64(s, message_count_);
  // addSchema caps the count below 0xFFFF, so the cast keeps it whole.
  put16(s, static_cast<uint16_t>(schemas_.size()));
  put32(s, static_cast<uint32_t>(channels_.size()));
  put32(s, 0);  // attachments
  put32(s, 0);  // metadata
  put32(s, static_cast<uint32_t>(chunk_indexes_.size()));
  put64(s, first_time_);
  put64(s, last_time_);
  std::string counts;
  // Lists every channel, including channels with no messages.
  for (const Channel& c : channels_) {
    put16(counts, c.id);
    put64(counts, c.count);
  }
  putString(s, counts);
  closeRecord(s, st);
  group(kStatistics, s);

  s.clear();
  for (const ChunkIndex& ci : chunk_indexes_) {
    const size_t at = openRecord(s, kChunkIndex);
    put64(s, ci.start_time);
    put64(s, ci.end_time);
    put64(s, ci.chunk_offset);
    put64(s, ci.chunk_length);
    std::string offsets;
    for (const auto& [id, offset] : ci.index_offsets) {
      put16(offsets, id);
      put64(offsets, offset);
    }
    putString(s, offsets);
    put64(s, ci.index_length);
    putString(s, "");
    put64(s, ci.records_size);  // compressed size: the same, uncompressed
    put64(s, ci.records_size);
    closeRecord(s, at);
  }
  group(kChunkIndex, s);

  const uint64_t offsets_start = offset_;
  s.clear();
  for (const Group& g : groups) {
    const size_t at = openRecord(s, kSummaryOffset);
    put8(s, g.op);
    put64(s, g.start);
    put64(s, g.length);
    closeRecord(s, at);
  }
  // The Summary Offset records are part of the summary CRC as well.
  summary_crc = crc32Update(summary_crc, s.data(), s.size());
  emit(s, false);

  // The footer; its CRC covers the summary from its start through the footer's fields.
  s.clear();
  put8(s, kFooter);
  // Body of two offsets and the CRC: 8 + 8 + 4 bytes.
  put64(s, 8 + 8 + 4);
  put64(s, summary_start);
  put64(s, offsets_start);
  // Covers opcode, length and both offsets, but not the CRC it precedes.
  summary_crc = crc32Update(summary_crc, s.data(), s.size());
  put32(s, summary_crc);
  s.append(kMagic, sizeof kMagic);
  emit(s, false);
  out_.flush();
}

}  // namespace io
}  // namespace dbwsim
