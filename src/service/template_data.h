// Template data made of plain values: texts and JSON values.
// Stateless; safe from many threads.
#pragma once

#include <string>
#include <vector>

#include "json/value.h"
#include "service/templates.h"

namespace act {

// The texts as a list.
TemplateData toData(const std::vector<std::string>& texts);
// A JSON value as template data: a string as it is, a number as its JSON text,
// true and false as themselves, null as false, an array as a list and an
// object as a mapping of its keys (nested values alike).
TemplateData toTemplateData(const json::Value& value);

}  // namespace act
