// TemplateSet: the page templates, parsed once at start-up.
//
// Every file of the folder is a template named after the file. Inside a file,
// a block written as
//     {{!define name}} ... {{!end}}
// is a template of its own named "name" (and is left out of the file's own
// template); {{> name}} includes a named template where it stands, resolved at
// load time. Values are inserted with {{x}}, which escapes them for HTML.
//
// Loaded once before serving, then only rendered: render is safe from many
// threads (each template renders under its own lock, since the engine keeps
// state while rendering).
#pragma once

#include <kainjow/mustache.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/status.h"

namespace act {

using TemplateData = kainjow::mustache::data;

class TemplateSet {
 public:
  // Parses every file of folder. Returns an error when the folder cannot be
  // read, holds no file, or a template does not parse; the set is then empty.
  Status load(const std::string& folder);
  // Renders the named template into *out. Returns an error when there is no
  // such template or rendering fails; *out then holds what was rendered.
  Status render(const std::string& name, const TemplateData& data, std::string* out) const;
  bool has(const std::string& name) const { return templates_.count(name) != 0; }

 private:
  struct Entry {
    std::unique_ptr<kainjow::mustache::mustache> tmpl;
    std::unique_ptr<std::mutex> lock;
    std::string source;
  };
  std::map<std::string, Entry> templates_;
};

// The service's template set.
TemplateSet& templates();

}  // namespace act
