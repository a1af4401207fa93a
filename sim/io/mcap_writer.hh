#ifndef DBWSIM_SIM_IO_MCAP_WRITER_HH_
#define DBWSIM_SIM_IO_MCAP_WRITER_HH_

// A small streaming writer of MCAP files (format version 0): the container Foxglove opens and
// ROS 2 records into by default. Neither Debian nor npm offers a C++ MCAP library, so this one
// is our own; it writes what a recording of a run needs and nothing more:
//
//   magic, Header, data section of Chunks (uncompressed, each followed by its Message Index
//   records), Data End (with the CRC-32 of the data section), summary section (Schemas,
//   Channels, Statistics, Chunk Indexes), Summary Offsets, Footer (with the summary's CRC-32),
//   magic.
//
// Messages are appended to the open chunk; a chunk is written out when it reaches the chunk
// size, so memory holds one chunk and its message indexes whatever the length of the run,
// plus one small chunk index per chunk written. Once the buffers have grown to a chunk's
// size, writing a message allocates nothing. Schemas and channels may be added at any time
// before their first message; each is written into the open chunk (so a reader that scans
// the data section sees it before its messages) and again in the summary.
//
// Offsets are counted by the writer, so the output may be a pipe. The file is byte-identical
// for identical calls. Not thread-safe: one writer per thread, or a lock around it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dbwsim {
namespace io {

class McapWriter {
 public:
  struct Options {
    std::string profile = "ros2";    ///< Header profile
    std::string library = "dbwsim";  ///< Header library
    size_t chunk_size = 768 * 1024;  ///< bytes of records that close a chunk
  };

  /// Writes the magic and the Header record to `out`.
  McapWriter(std::ostream& out, Options options);
  explicit McapWriter(std::ostream& out) : McapWriter(out, Options()) {}

  /// A schema: name ("can_msgs/msg/Frame"), encoding ("ros2msg", "jsonschema") and its text.
  /// Returns its id (1, 2, ...).
  uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);
  /// A channel on a topic with a message encoding ("cdr", "json") and a schema id (0: none).
  /// Metadata entries are written in key order. Returns its id (0, 1, ...).
  uint16_t addChannel(uint16_t schema_id, const std::string& topic, const std::string& encoding,
                      const std::map<std::string, std::string>& metadata = {});

  /// Appends one message to the open chunk; times are nanoseconds. The channel's sequence
  /// number counts up from 1. Writes the chunk out when it is full.
  void write(uint16_t channel_id, uint64_t log_time, uint64_t publish_time, const uint8_t* data,
             size_t size);

  /// Writes the open chunk, the data end, the summary and the footer. No write after it.
  void finish();

  uint64_t messageCount() const { return message_count_; }
  uint32_t chunkCount() const { return static_cast<uint32_t>(chunk_indexes_.size()); }
  /// Bytes written to the stream so far.
  uint64_t bytesWritten() const { return offset_; }

 private:
  struct Schema {
    uint16_t id;
    std::string name, encoding, data;
  };
  struct Channel {
    uint16_t id, schema_id;
    std::string topic, encoding;
    std::map<std::string, std::string> metadata;
    uint32_t sequence = 0;
    uint64_t count = 0;
  };
  // The open chunk's index of one channel: (log time, offset in the chunk's records).
  struct ChannelIndex {
    std::vector<std::pair<uint64_t, uint64_t>> entries;
  };
  struct ChunkIndex {
    uint64_t start_time, end_time, chunk_offset, chunk_length, index_length, records_size;
    std::vector<std::pair<uint16_t, uint64_t>> index_offsets;  // channel id, file offset
  };

  void schemaRecord(std::string& to, const Schema& s) const;
  void channelRecord(std::string& to, const Channel& c) const;
  void flushChunk();
  void emit(const std::string& bytes, bool data_section);

  std::ostream& out_;
  Options options_;
  uint64_t offset_ = 0;
  uint32_t data_crc_ = 0;  // running CRC-32 state of the data section (pre-inverted)
  bool finished_ = false;

  std::vector<Schema> schemas_;
  std::vector<Channel> channels_;

  std::string chunk_;  // the open chunk's records
  uint64_t chunk_start_ = 0, chunk_end_ = 0;
  std::vector<ChannelIndex> chunk_index_;  // by channel id
  std::vector<uint16_t> chunk_channels_;   // channels with messages in the open chunk, sorted
  std::string scratch_;

  std::vector<ChunkIndex> chunk_indexes_;
  uint64_t message_count_ = 0;
  uint64_t first_time_ = 0, last_time_ = 0;
};

/// CRC-32 (the zlib / ISO-HDLC polynomial) of `size` bytes, continuing from `crc` (0 to start).
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_MCAP_WRITER_HH_
