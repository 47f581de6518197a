/*
 * Implements the visitors that carry an item's fields into an image, out of one, into a text dump,
 * and from one item to another. The image writer and reader pass each keyed field to the config
 * under its key and skip fields with key -1. The dump formats one line per field. The copy records
 * raw bytes by field id on a first pass and puts them back on a second pass after StartPutting.
 */
#include "model/fields.h"

#include <cstdio>
#include <cstring>

#include "model/config.h"
#include "model/memstream.h"

namespace t32 {

// The writer also skips fields marked not written. The reader below takes any keyed entry, so a
// setting left out of this item's image is still read when the image holds it.
void TImageWriter::U8(const TField& f, std::uint8_t& v) { if (f.key >= 0 && f.written) c_.PutU8(static_cast<std::uint16_t>(f.key), v); }
void TImageWriter::U16(const TField& f, std::uint16_t& v) { if (f.key >= 0 && f.written) c_.PutU16(static_cast<std::uint16_t>(f.key), v); }
void TImageWriter::U32(const TField& f, std::uint32_t& v) { if (f.key >= 0 && f.written) c_.PutU32(static_cast<std::uint16_t>(f.key), v); }
void TImageWriter::I32(const TField& f, std::int32_t& v) { if (f.key >= 0 && f.written) c_.PutI32(static_cast<std::uint16_t>(f.key), v); }
void TImageWriter::F32(const TField& f, float& v) { if (f.key >= 0 && f.written) c_.PutF32(static_cast<std::uint16_t>(f.key), v); }
void TImageWriter::Text(const TField& f, std::string& v) { if (f.key >= 0 && f.written) c_.PutText(static_cast<std::uint16_t>(f.key), v); }
void TImageWriter::Bytes(const TField& f, void* data, std::size_t size) {
  if (f.key >= 0 && f.written) c_.PutEntry(static_cast<std::uint16_t>(f.key), size, data);
}

void TImageReader::U8(const TField& f, std::uint8_t& v) { if (f.key >= 0) c_.GetU8(static_cast<std::uint16_t>(f.key), v); }
void TImageReader::U16(const TField& f, std::uint16_t& v) { if (f.key >= 0) c_.GetU16(static_cast<std::uint16_t>(f.key), v); }
void TImageReader::U32(const TField& f, std::uint32_t& v) { if (f.key >= 0) c_.GetU32(static_cast<std::uint16_t>(f.key), v); }
void TImageReader::I32(const TField& f, std::int32_t& v) { if (f.key >= 0) c_.GetI32(static_cast<std::uint16_t>(f.key), v); }
void TImageReader::F32(const TField& f, float& v) { if (f.key >= 0) c_.GetF32(static_cast<std::uint16_t>(f.key), v); }
void TImageReader::Text(const TField& f, std::string& v) { if (f.key >= 0) c_.GetText(static_cast<std::uint16_t>(f.key), v); }
void TImageReader::Bytes(const TField& f, void* data, std::size_t size) {
  if (f.key >= 0) c_.GetEntry(static_cast<std::uint16_t>(f.key), size, data);
}

void TDumpVisitor::Line(const TField& f, const std::string& value) {
  out_ += indent_;
  out_ += f.id;
  out_ += " = ";
  out_ += value;
  out_ += '\n';
}
void TDumpVisitor::F32(const TField& f, float& v) {
  char b[32];
  // %.7g gives at most seven significant digits and drops trailing zeros, so 0.1f prints as 0.1.
  std::snprintf(b, sizeof b, "%.7g", static_cast<double>(v));
  Line(f, b);
}
void TDumpVisitor::Ip(const TField& f, std::uint32_t& v) { Line(f, U32ToIpText(v)); }
void TDumpVisitor::Bytes(const TField& f, void* data, std::size_t size) {
  std::string hex = OctetsToHexText(data, size);
  // The last character of the hex text is removed before the brackets go round it. An empty block
  // prints [].
  if (!hex.empty()) hex.pop_back();
  Line(f, "[" + hex + "]");
}

const TFieldCopy::TValue* TFieldCopy::Taken(const TField& f) {
  // When the target visits its fields in the source's order, each lookup is simply the next value.
  // Otherwise a scan finds the first value of that id, and next_ stays where it was.
  if (next_ < values_.size() && values_[next_].id == f.id) return &values_[next_++];
  for (const TValue& v : values_)
    if (v.id == f.id) return &v;
  return nullptr;
}

void TFieldCopy::Move(const TField& f, void* data, std::size_t size) {
  if (!putting_) {
    // The first pass stores the value's raw bytes under the field id, keeping the visiting order.
    values_.push_back({f.id, std::string(static_cast<const char*>(data), size)});
    return;
  }
  const TValue* v = Taken(f);
  // The target keeps its own value in three cases: no value of that id was taken, the field is an
  // identity, or the byte count differs (a block of another size).
  if (!v || f.identity || v->bytes.size() != size) return;
  std::memcpy(data, v->bytes.data(), size);
}

void TFieldCopy::Text(const TField& f, std::string& v) {
  if (!putting_) {
    values_.push_back({f.id, v});
    return;
  }
  const TValue* t = Taken(f);
  // Text has no size check: any taken string replaces the target's text unless the field is an
  // identity.
  if (t && !f.identity) v = t->bytes;
}

}  // namespace t32
