/*
 * Implements a Cyclone DDS type whose sample is one malloc'd block: a RawSerdata header followed
 * directly by the sample's serialized bytes. Received data (fromSer from fragments, fromSerIov
 * from an iovec list) and writes (fromSample from a RawSample) are all copied into such a block
 * and pass through handOver, which marks it complete. Operations that read a sample's size or
 * bytes go through raw, which pairs with that mark. Samples given to the application are RawSample
 * views into the block, valid only while the serdata is referenced. newRawType joins the two
 * operation tables into a new sertype, and createRawTopic passes it to dds_create_topic_sertype.
 */
#include "ros2/raw_type.hh"

#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/q_radmin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dbwsim {
namespace ros2 {
namespace {

// One sample: the common header, then the bytes right behind it in the same allocation.
struct RawSerdata {
  // Cyclone's common header must stay the first member, so a ddsi_serdata* from Cyclone can be
  // cast back to RawSerdata*.
  ddsi_serdata c;
  // Number of bytes stored right after the struct.
  uint32_t size;
  // A sample is made on one thread (Cyclone's receive thread, or ours when writing) and read
  // or freed on another, handed over through Cyclone's own locks. The release store when it
  // is complete and the acquire load before each use state that hand-over in our code too, so
  // that ThreadSanitizer, which cannot see into the uninstrumented library, sees it as well.
  // On x86 both are plain moves.
  uint32_t complete;
  // The payload starts at sizeof(RawSerdata) past the struct's start, so it begins after any
  // padding at the end of the struct.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

RawSerdata* newSerdata(const ddsi_sertype* type, ddsi_serdata_kind kind, size_t size) {
  // Header and bytes share one allocation, so freeSerdata releases both with a single free; a size
  // of 0 gives a header-only block.
  auto* d = static_cast<RawSerdata*>(std::malloc(sizeof(RawSerdata) + size));
  if (d == nullptr) return nullptr;
  ddsi_serdata_init(&d->c, type, kind);
  d->size = static_cast<uint32_t>(size);
  // Stays 0 until handOver, whose release store publishes the header and the copied bytes
  // together.
  d->complete = 0;
  return d;
}

// The sample as Cyclone gets it from us: complete.
ddsi_serdata* handOver(RawSerdata* d) {
  __atomic_store_n(&d->complete, 1u, __ATOMIC_RELEASE);
  return &d->c;
}

// The acquire load pairs with handOver's release store; the loaded value itself is not used.
const RawSerdata* raw(const ddsi_serdata* d) {
  const auto* r = reinterpret_cast<const RawSerdata*>(d);
  (void)__atomic_load_n(&r->complete, __ATOMIC_ACQUIRE);
  return r;
}

// --- serdata operations (keyless: every sample is the same instance) ---

bool eqkey(const ddsi_serdata*, const ddsi_serdata*) {
  // The type is keyless: any two samples compare as the same key, so all of them belong to one
  // instance.
  return true;
}

uint32_t getSize(const ddsi_serdata* d) {
  return raw(d)->size;
}

ddsi_serdata* fromSer(const ddsi_sertype* type, ddsi_serdata_kind kind, const nn_rdata* frag,
                      size_t size) {
  RawSerdata* d = newSerdata(type, kind, size);
  if (d == nullptr) return nullptr;
  // Fragments may overlap; copy only what each adds beyond the bytes already copied.
  uint32_t off = 0;
  // Example: size 100 with fragments [0,60) and [40,100). The first fragment copies 60 bytes. The
  // second starts 20 bytes into its payload and copies bytes 60..99, leaving off at 100.
  for (; frag != nullptr; frag = frag->nextfrag) {
    // A fragment is used only if it starts at or before the bytes copied so far and reaches past
    // them.
    if (frag->maxp1 > off && frag->min <= off) {
      const unsigned char* payload = NN_RMSG_PAYLOADOFF(frag->rmsg, NN_RDATA_PAYLOAD_OFF(frag));
      uint32_t n = frag->maxp1 - off;
      // Keeps a fragment that extends beyond the declared size from writing past the block.
      if (off + n > size) n = static_cast<uint32_t>(size) - off;
      std::memcpy(d->bytes() + off, payload + (off - frag->min), n);
      off += n;
    }
  }
  // A gap between fragments leaves the copy short; the block is freed and nullptr reports the
  // failure.
  if (off != size) {
    std::free(d);
    return nullptr;
  }
  return handOver(d);
}

ddsi_serdata* fromSerIov(const ddsi_sertype* type, ddsi_serdata_kind kind, ddsrt_msg_iovlen_t niov,
                         const ddsrt_iovec_t* iov, size_t size) {
  RawSerdata* d = newSerdata(type, kind, size);
  if (d == nullptr) return nullptr;
  size_t off = 0;
  // Concatenates the iovecs in order and stops once size bytes are copied, cutting the one that
  // would overflow.
  for (ddsrt_msg_iovlen_t i = 0; i < niov && off < size; ++i) {
    size_t n = iov[i].iov_len;
    if (n > size - off) n = size - off;
    std::memcpy(d->bytes() + off, iov[i].iov_base, n);
    off += n;
  }
  return handOver(d);
}

ddsi_serdata* fromKeyhash(const ddsi_sertype* type, const ddsi_keyhash*) {
  // Key-only sample with no bytes; the keyhash is ignored because the type is keyless.
  RawSerdata* d = newSerdata(type, SDK_KEY, 0);
  return d != nullptr ? handOver(d) : nullptr;
}

ddsi_serdata* fromSample(const ddsi_sertype* type, ddsi_serdata_kind kind, const void* sample) {
  const auto* s = static_cast<const RawSample*>(sample);
  // Only a data sample carries bytes; a key-only request gets an empty block.
  const size_t n = kind == SDK_DATA ? s->size : 0;
  RawSerdata* d = newSerdata(type, kind, n);
  if (d == nullptr) return nullptr;
  // The caller's bytes are copied, so the RawSample passed to dds_write need not outlive the call.
  if (n > 0) std::memcpy(d->bytes(), s->data, n);
  return handOver(d);
}

void toSer(const ddsi_serdata* d, size_t off, size_t sz, void* buf) {
  std::memcpy(buf, raw(d)->bytes() + off, sz);
}

// Lends a pointer into the sample instead of copying, and takes a reference so the bytes outlive
// the loan; toSerUnref drops that reference.
ddsi_serdata* toSerRef(const ddsi_serdata* d, size_t off, size_t sz, ddsrt_iovec_t* ref) {
  ref->iov_base = const_cast<uint8_t*>(raw(d)->bytes() + off);
  ref->iov_len = static_cast<ddsrt_iov_len_t>(sz);
  return ddsi_serdata_ref(d);
}

void toSerUnref(ddsi_serdata* d, const ddsrt_iovec_t*) {
  ddsi_serdata_unref(d);
}

bool toSample(const ddsi_serdata* d, void* sample, void**, void*) {
  auto* s = static_cast<RawSample*>(sample);
  // Points into the serdata rather than copying.
  s->data = raw(d)->bytes();
  s->size = raw(d)->size;
  return true;
}

ddsi_serdata* toUntyped(const ddsi_serdata* d) {
  // Makes an untyped key-only copy: no bytes, and its type is cleared to nullptr.
  RawSerdata* u = newSerdata(d->type, SDK_KEY, 0);
  if (u == nullptr) return nullptr;
  u->c.type = nullptr;
  return handOver(u);
}

// Nothing is filled in, because a keyless type has no key fields.
bool untypedToSample(const ddsi_sertype*, const ddsi_serdata*, void*, void**, void*) {
  return true;
}

// The acquire load orders the free after the handOver of the thread that made the sample.
void freeSerdata(ddsi_serdata* d) {
  (void)raw(d);
  std::free(d);
}

size_t print(const ddsi_sertype*, const ddsi_serdata* d, char* buf, size_t size) {
  // Prints only the length, e.g. "(28 bytes)". The return value is what snprintf reports, which
  // can exceed size when buf is too small.
  const int n = std::snprintf(buf, size, "(%u bytes)", raw(d)->size);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

void getKeyhash(const ddsi_serdata*, ddsi_keyhash* buf, bool) {
  // Every sample reports the same keyhash, in line with eqkey.
  std::memset(buf, 0, sizeof *buf);
}

#ifdef DDS_HAS_SHM
uint32_t getSampleSize(const ddsi_serdata* d) {
  return raw(d)->size;
}
ddsi_serdata* fromIox(const ddsi_sertype*, ddsi_serdata_kind, void*, void*) {
  return nullptr;  // no shared-memory delivery for raw topics
}
#endif

// Positional initializer: the order must match the members of ddsi_serdata_ops, including the two
// slots that exist only with DDS_HAS_SHM.
const ddsi_serdata_ops kSerdataOps = {
    eqkey,         getSize,         fromSer,     fromSerIov, fromKeyhash,
    fromSample,    toSer,           toSerRef,    toSerUnref, toSample,
    toUntyped,     untypedToSample, freeSerdata, print,      getKeyhash,
#ifdef DDS_HAS_SHM
    getSampleSize, fromIox,
#endif
};

// --- sertype operations ---

void freeType(ddsi_sertype* tp) {
  ddsi_sertype_fini(tp);
  delete tp;
}

void zeroSamples(const ddsi_sertype*, void* samples, size_t count) {
  // Zeroed RawSample means null data and size 0.
  std::memset(samples, 0, count * sizeof(RawSample));
}

void reallocSamples(void** ptrs, const ddsi_sertype*, void* old, size_t oldcount, size_t count) {
  // Keeps one contiguous RawSample array and fills ptrs with a pointer to each element; elements
  // added by growing are zeroed.
  auto* p = static_cast<RawSample*>(std::realloc(old, count * sizeof(RawSample)));
  if (p != nullptr && count > oldcount)
    std::memset(p + oldcount, 0, (count - oldcount) * sizeof(RawSample));
  for (size_t i = 0; i < count; ++i) ptrs[i] = p + i;
}

void freeSamples(const ddsi_sertype*, void** ptrs, size_t, dds_free_op_t op) {
  // The array is one block from reallocSamples, so freeing ptrs[0] frees all of it; the bytes the
  // samples point to belong to serdata and are not freed here.
  if ((op & DDS_FREE_ALL_BIT) != 0) std::free(ptrs[0]);
}

bool equalTypes(const ddsi_sertype*, const ddsi_sertype*) {
  return true;  // same name and operations: same raw type
}

uint32_t hashType(const ddsi_sertype*) {
  // Every raw type hashes alike, which leaves the decision to equalTypes.
  return 0;
}

size_t serializedSize(const ddsi_sertype*, const void* sample) {
  return static_cast<const RawSample*>(sample)->size;
}

bool serializeInto(const ddsi_sertype*, const void* sample, void* dst, size_t dst_size) {
  const auto* s = static_cast<const RawSample*>(sample);
  // Returns false without writing when the destination is smaller than the sample.
  if (dst_size < s->size) return false;
  std::memcpy(dst, s->data, s->size);
  return true;
}

// Positional initializer in ddsi_sertype_ops member order; the nullptr slots leave those
// operations unset.
const ddsi_sertype_ops kSertypeOps = {
    ddsi_sertype_v0, nullptr, freeType, zeroSamples, reallocSamples, freeSamples,    equalTypes,
    hashType,        nullptr, nullptr,  nullptr,     nullptr,        serializedSize, serializeInto,
};

}  // namespace

ddsi_sertype* newRawType(const char* dds_type_name) {
  // Allocated with new because freeType deletes it after ddsi_sertype_fini.
  auto* tp = new ddsi_sertype();
  // The final true registers the type as keyless.
  ddsi_sertype_init(tp, dds_type_name, &kSertypeOps, &kSerdataOps, true);
  return tp;
}

dds_entity_t createRawTopic(dds_entity_t participant, const char* name, const char* dds_type_name) {
  ddsi_sertype* tp = newRawType(dds_type_name);
  return dds_create_topic_sertype(participant, name, &tp, nullptr, nullptr, nullptr);
}

RawView rawBytes(const ddsi_serdata* sample) {
  return {raw(sample)->bytes(), raw(sample)->size};
}

}  // namespace ros2
}  // namespace dbwsim
