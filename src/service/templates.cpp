/*
 * Turns a folder of text files into templates in two stages, so that errors surface at load while
 * parsing for use waits until it is needed. load() splits the named blocks out of the files,
 * proves that each source expands and parses, and keeps only the unexpanded texts. render()
 * expands and parses a text at its first use, keeps that as a prototype, and lends out copies
 * through the entry's idle list. load() clears and refills the map without a lock, so it must be
 * done before renders start.
 */
#include "service/templates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "json/utf8.h"

namespace act {
namespace {

// Both markers are written as template comments. The opening one ends in a space, so the name is
// whatever stands between that space and the next "}}".
const std::string kDefineOpen = "{{!define ";
const std::string kEnd = "{{!end}}";

// For a text of blanks only, the first erase is given npos as its count and empties the string;
// the second then starts at npos + 1, which is 0, so the result is "" and not an exception.
std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

// Takes the named blocks out of text into sources; returns what is left.
Status extractBlocks(const std::string& file, std::string text, std::map<std::string, std::string>* sources,
                     std::string* rest) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = text.find(kDefineOpen, pos);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open);
    // The search for the end starts at the opening tag's own "}}", and the first {{!end}} found
    // closes the block: blocks do not nest. A missing "}}" and a missing {{!end}} both leave end
    // at npos and give the same error.
    size_t end = close == std::string::npos ? close : text.find(kEnd, close);
    if (end == std::string::npos) return Status::InvalidInput(file + ": block without {{!end}}");
    std::string name = trim(text.substr(open + kDefineOpen.size(), close - open - kDefineOpen.size()));
    if (name.empty()) return Status::InvalidInput(file + ": block without a name");
    // The map is shared by the whole folder, so a block name must be unique across files, not just
    // within its own.
    if (sources->count(name) != 0) return Status::InvalidInput(file + ": template \"" + name + "\" defined twice");
    (*sources)[name] = text.substr(close + 2, end - close - 2);
    // Only the text between blocks is kept: "a{{!define x}}b{{!end}}c" stores "b" under x and
    // leaves "ac".
    out += text.substr(pos, open - pos);
    pos = end + kEnd.size();
  }
  out += text.substr(pos);
  *rest = std::move(out);
  return Status::OK();
}

// Replaces every {{> name}} by the named source (sourceOf: nullptr for an
// unknown name), recursively.
Status expandIncludes(const std::function<const std::string*(const std::string&)>& sourceOf, const std::string& text,
                      int depth, std::string* out) {
  // This also ends cycles: a template that includes itself is expanded at depths 0 to 8 and
  // refused at 9, instead of recursing until the stack runs out.
  if (depth > 8) return Status::InvalidInput("templates include each other too deeply");
  out->clear();
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{>", pos);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open);
    if (close == std::string::npos) return Status::InvalidInput("unclosed include tag");
    std::string name = trim(text.substr(open + 3, close - open - 3));
    const std::string* included = sourceOf(name);
    if (included == nullptr) return Status::InvalidInput("include of unknown template \"" + name + "\"");
    std::string expanded;
    // The included text is fully expanded before it is pasted in, and the scan goes on behind the
    // tag in the original text, so pasted text is not searched a second time.
    Status s = expandIncludes(sourceOf, *included, depth + 1, &expanded);
    if (!s.ok()) return s;
    *out += text.substr(pos, open - pos) + expanded;
    pos = close + 2;
  }
  *out += text.substr(pos);
  return Status::OK();
}

}  // namespace

Status TemplateSet::load(const std::string& folder) {
  // Counted before anything can fail, since the old templates are dropped even when the load then
  // returns an error.
  ++loads_;
  templates_.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return Status::NotFound("no template files in ./" + folder + "/");
  std::vector<std::string> files;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    struct stat st {};
    if (name != "." && name != ".." && stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.push_back(name);
  }
  closedir(dir);
  if (files.empty()) return Status::NotFound("no template files in ./" + folder + "/");
  // readdir promises no order; sorting makes the same folder report the same error each time, for
  // example which of two files holds the second definition.
  std::sort(files.begin(), files.end());

  std::map<std::string, std::string> sources;
  for (const auto& name : files) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return Status::IoError("open " + folder + "/" + name + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    std::string rest;
    Status s = extractBlocks(name, text.str(), &sources, &rest);
    if (!s.ok()) return s;
    // Catches a file whose name was already taken by a block, be it in an earlier file or in this
    // one.
    if (sources.count(name) != 0) return Status::InvalidInput(name + ": template defined twice");
    sources[name] = std::move(rest);
  }
  // The returned pointers lead into the map, so sources must not change while an expansion runs.
  const auto sourceOf = [&sources](const std::string& name) -> const std::string* {
    auto it = sources.find(name);
    return it == sources.end() ? nullptr : &it->second;
  };
  for (const auto& [name, source] : sources) {
    std::string expanded;
    Status s = expandIncludes(sourceOf, source, 0, &expanded);
    if (!s.ok()) return s.withPrefix(name + ": ");
    // Blocks are checked as well as files, so each has to parse by itself: a section cannot open
    // in one block and close in another. The parsed result is thrown away.
    if (const Parsed check(expanded); !check.is_valid())
      return Status::InvalidInput(name + ": " + check.error_message());
  }
  // Each source is kept as written, its includes resolved again at its first
  // render: a page's expanded text repeats the frame it includes.
  for (auto& [name, source] : sources) {
    source.shrink_to_fit();
    templates_[name].source = std::move(source);
  }
  return Status::OK();
}

Status TemplateSet::expand(const Entry& entry, std::string* out) const {
  return expandIncludes(
      [this](const std::string& name) -> const std::string* {
        auto it = templates_.find(name);
        return it == templates_.end() ? nullptr : &it->second.source;
      },
      entry.source, 0, out);
}

Status TemplateSet::render(const std::string& name, const TemplateData& data, std::string* out) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) return Status::NotFound("template \"" + name + "\" is not defined");
  // The lock belongs to this one template, so renders of other templates do not wait while it is
  // expanded and parsed.
  const Entry& entry = it->second;
  std::unique_ptr<Parsed> tmpl;
  const Parsed* prototype = nullptr;  // set once, then only read: copied outside the lock
  {
    MutexLock lock(entry.lock);
    if (!entry.idle.empty()) {
      tmpl = std::move(entry.idle.back());
      entry.idle.pop_back();
    } else {
      // Threads that arrive together at the first render wait here, so the parse happens once. If
      // the expansion fails, the prototype stays unset and the next render tries again.
      if (!entry.prototype) {
        std::string text;
        if (Status s = expand(entry, &text); !s.ok()) return s.withPrefix(name + ": ");
        entry.prototype = std::make_unique<const Parsed>(text);
      }
      prototype = entry.prototype.get();
    }
  }
  // Three renders at once on an empty pool make three copies; all three go back to idle, and later
  // renders take those before copying again.
  if (!tmpl) tmpl = std::make_unique<Parsed>(*prototype);
  std::string html;
  tmpl->render(data, [&html](const std::string& piece) { html.append(piece); });
  // Values from outside (catalog, server, board, files) may hold bytes that are
  // no UTF-8; the page says it is UTF-8, so they become U+FFFD here.
  *out = json::replaceInvalidUtf8(html);
  // The engine keeps a render error for good: such a copy is dropped, not given back.
  if (!tmpl->is_valid()) return Status::InvalidInput(name + ": " + tmpl->error_message());
  MutexLock lock(entry.lock);
  entry.idle.push_back(std::move(tmpl));
  return Status::OK();
}

}  // namespace act
