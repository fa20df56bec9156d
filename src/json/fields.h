// Field tables: the JSON keys of a saved record, written down once and used by
// both its reader and its writer, so the two cannot drift apart.
//
// A table is a constant array of {key, pointer to member}. The member's type
// decides how the field is read (RecordReader's rules: keys matched without
// regard to case, absent or null keys leave the field) and written: text as a
// string, int and int64_t as whole numbers, double as the shortest number,
// float as the shortest 32-bit number, bool as true or false, and an optional
// list of objects as an array of them, or null while the record has none. The
// writer puts the keys in the table's order.
//
// Tables are constant and safe to share; reading and writing are as safe as
// the RecordReader and Writer given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace act::json {

template <class Record>
struct Field {
  using Member = std::variant<std::string Record::*, int64_t Record::*, int Record::*, double Record::*,
                              float Record::*, bool Record::*, std::optional<std::vector<Object>> Record::*>;
  std::string_view key;
  Member member;
};

// Writes one field's value in the form its type takes in the files.
inline void writeFieldValue(Writer& w, const std::string& v) { w.string(v); }
inline void writeFieldValue(Writer& w, int64_t v) { w.integer(v); }
inline void writeFieldValue(Writer& w, int v) { w.integer(v); }
inline void writeFieldValue(Writer& w, double v) { w.number(v); }
inline void writeFieldValue(Writer& w, float v) { w.float32(v); }
inline void writeFieldValue(Writer& w, bool v) { w.boolean(v); }
void writeFieldValue(Writer& w, const std::optional<std::vector<Object>>& list);

// Reads every field of the table that the reader's object gives into *record;
// the reader keeps the first error (see RecordReader).
template <class Record>
void readFields(RecordReader& reader, std::span<const Field<std::type_identity_t<Record>>> fields,
                Record* record) {
  for (const auto& field : fields) {
    std::visit([&](auto member) { reader.read(field.key, &(record->*member)); }, field.member);
  }
}

// Writes every field as a member of the object the writer has open, in order.
template <class Record>
void writeMembers(Writer& w, std::span<const Field<std::type_identity_t<Record>>> fields, const Record& record) {
  for (const auto& field : fields) {
    w.key(field.key);
    std::visit([&](auto member) { writeFieldValue(w, record.*member); }, field.member);
  }
}

// Writes the record as an object of its fields.
template <class Record>
void writeObject(Writer& w, std::span<const Field<std::type_identity_t<Record>>> fields, const Record& record) {
  w.beginObject();
  writeMembers(w, fields, record);
  w.endObject();
}

}  // namespace act::json
