// RecordReader: reads the members of one JSON object into the fields of a
// record (a configuration file, a station file, a reply).
//
// Keys are matched as the service's files expect: an exact match wins,
// otherwise a key equal without regard to ASCII case (the last such key in the
// object when several are); the exact or chosen key alone decides. Keys the
// record does not ask for are ignored. An absent key, or a key given as null,
// leaves the field as it was. A value of the wrong JSON type, a fraction for a
// whole-number field or a number outside the field's range leaves the field as
// it was and records an error naming the key; reading goes on with the other
// fields and status() keeps the first error. A document that is neither an
// object nor null is an error; null reads as an object without members.
//
// A RecordReader owns its document and is not safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "platform/status.h"

namespace act::json {

class RecordReader {
 public:
  explicit RecordReader(Value document);
  // Parses text and reads from it; a parse error becomes status() and every
  // read is then a no-op.
  static RecordReader fromText(std::string_view text);

  // Each read sets *field from key when the key is given with a value of the
  // field's type; otherwise *field is left as it was (see above).
  void read(std::string_view key, std::string* field);
  void read(std::string_view key, int64_t* field);
  void read(std::string_view key, int* field);
  void read(std::string_view key, double* field);
  void read(std::string_view key, float* field);
  void read(std::string_view key, bool* field);
  // A list of objects (a null element reads as an empty object); anything
  // else, or an element of another type, is an error. *field gets a value only
  // when the key is given.
  void read(std::string_view key, std::optional<std::vector<Object>>* field);

  // Returns the value of key for fields of other types, matched as above, or
  // nullptr when the key is absent or null.
  const Value* find(std::string_view key) const;
  // As find, but a null value is returned too.
  const Value* findGiven(std::string_view key) const;
  // Records `cannot read "key": <expected> is expected, not <given's type>`,
  // for callers that check find()'s value themselves; expected reads like
  // "a list".
  void wrongType(std::string_view key, std::string_view expected, const Value& given);

  // Returns OK, or the first error met so far.
  Status status() const { return status_; }

 private:
  template <typename Field>
  void readField(std::string_view key, Field* field);
  void fail(std::string_view key, const Status& problem);

  Value document_;
  Status status_;
};

}  // namespace act::json
