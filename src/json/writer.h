// Writer: the one JSON encoder behind every file and reply of the service.
//
// It streams one JSON value into a text, in one of two layouts: indented (one
// member or element per line, one tab per level, a blank after ":", empty
// containers as {} and [], no line feed after the last brace) or compact (no
// blanks at all). Keys are written in the order they are given, so callers
// write record fields in declared order and map entries sorted.
//
// Strings escape '"' and '\', write \n \r \t as such and other control
// characters as \u00XX; "<", ">", "&", U+2028 and U+2029 are escaped too, and
// each byte that is not well-formed UTF-8 becomes \ufffd. Numbers are the
// shortest text that reads back as the same value, in plain notation for
// 1e-6 <= |x| < 1e21 and as 1e-7 or 1.5e+21 outside that.
//
// A Writer is not safe for concurrent use; use one per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "platform/status.h"

namespace act::json {

class Writer {
 public:
  enum class Layout { Indented, Compact };

  explicit Writer(Layout layout);

  // Each call appends to text() and returns *this. A call out of place (a key
  // outside an object, a value where a key belongs, an end that matches no
  // begin, a second top-level value) or a NaN or infinity is recorded in
  // status(); a non-finite number is written as null in its place.
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(double d);
  // A 32-bit field: the shortest text that reads back as the same float.
  Writer& float32(float f);
  Writer& integer(int64_t i);
  Writer& boolean(bool b);
  Writer& null();
  // Writes a whole Value: numbers with an exact integer as integers, objects
  // in their key order.
  Writer& value(const Value& v);

  // The text written so far; only whole JSON when status() is OK.
  const std::string& text() const { return text_; }
  // Returns OK when text() holds exactly one complete value written without
  // fault; otherwise the first fault, or an error naming the unfinished value.
  Status status() const;

 private:
  struct Level {
    bool object;
    size_t count = 0;
    bool keyWritten = false;  // in an object: a key waits for its value
  };

  void beforeValue();
  void afterValue();
  void separate(Level* level);
  void end(bool object);
  void fail(std::string message);

  const bool indent_;
  std::string text_;
  std::vector<Level> levels_;
  bool complete_ = false;
  Status status_;
};

// Returns value as JSON text, indented or compact. A NaN or infinity inside
// value (which parse() never yields) is written as null; use a Writer to learn
// of it.
std::string toText(const Value& value, bool indent);

}  // namespace act::json
