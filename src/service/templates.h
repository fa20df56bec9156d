// TemplateSet: the page templates, checked at start-up, each parsed for good
// when it is first rendered (most pages are never opened on a provisioned
// device, and a parsed page with its frame takes ten times its text).
//
// Every file of the folder is a template named after the file. Inside a file,
// a block written as
//     {{!define name}} ... {{!end}}
// is a template of its own named "name" (and is left out of the file's own
// template); {{> name}} includes a named template where it stands, resolved at
// load time. Values are inserted with {{x}}, which escapes them for HTML.
//
// The service's set is built and loaded by main before serving and handed to
// the page shell; then it is only rendered: render is safe from many
// threads. The engine keeps state while it renders, so each render borrows a
// parsed copy of its template from that template's pool (taken and given back
// under the pool's lock, rendered outside it); the pool grows to the number of
// renders that ran at once.
#pragma once

#include <kainjow/mustache.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/status.h"

namespace act {

using TemplateData = kainjow::mustache::data;

class TemplateSet {
 public:
  // Reads and checks every file of folder (each template is parsed once and
  // its text kept). Returns an error when the folder cannot be read, holds no
  // file, or a template does not parse; the set is then empty.
  Status load(const std::string& folder);
  // Renders the named template into *out, each byte that does not start a
  // well-formed UTF-8 sequence replaced by U+FFFD. Returns an error when there
  // is no such template or rendering fails; *out then holds what was rendered.
  Status render(const std::string& name, const TemplateData& data, std::string* out) const;
  bool has(const std::string& name) const { return templates_.count(name) != 0; }
  // How often load() ran: a page kept from an earlier load is stale once it changes.
  uint64_t loads() const { return loads_; }

 private:
  using Parsed = kainjow::mustache::mustache;
  struct Entry {
    std::string source;  // as written: includes resolved at the first render
    mutable Mutex lock;
    mutable std::unique_ptr<const Parsed> prototype ACT_GUARDED_BY(lock);  // parsed at the first render; only copied
    mutable std::vector<std::unique_ptr<Parsed>> idle ACT_GUARDED_BY(lock);
  };
  // The entry's source with its includes resolved, into *out.
  Status expand(const Entry& entry, std::string* out) const;
  std::map<std::string, Entry> templates_;
  uint64_t loads_ = 0;
};

}  // namespace act
