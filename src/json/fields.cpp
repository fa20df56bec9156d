/*
 * Writes an optional list of objects so that a missing list (null) and an empty one ([]) stay
 * distinct.
 */
#include "json/fields.h"

namespace act::json {

void writeFieldValue(Writer& w, const std::optional<std::vector<Object>>& list) {
  if (!list) {
    w.null();
    return;
  }
  w.beginArray();
  for (const Object& element : *list) w.value(Value(element));
  w.endArray();
}

}  // namespace act::json
