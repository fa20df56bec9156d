/*
 * Keeps measured values in a locked list and converts that list to and from a JSON file. Lookups
 * and changes scan the list from the front under mutex_, while file access and JSON work happen
 * outside the lock on copies or local lists. One field table drives both directions of the
 * conversion. Loading replaces the list only after the whole text has been decoded.
 */
#include "check/actual_params.h"

#include <algorithm>

#include "json/fields.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

// The keys of one record in the order they are written.
constexpr json::Field<ActualParam> kFields[] = {
    {"partNumber", &ActualParam::PartNumber},
    {"revision", &ActualParam::Revision},
    {"componentName", &ActualParam::ComponentName},
    {"paramName", &ActualParam::ParamName},
    {"paramValue", &ActualParam::ParamValue},
    {"newParam", &ActualParam::NewParam},
    {"status", &ActualParam::Status},
};

// The three fields that name a component, compared exactly, including case. Callers that want a
// single record compare ParamName as well, while removal uses this alone and so takes all
// parameters of the component.
bool matches(const ActualParam& p, const std::string& partNumber, const std::string& revision,
             const std::string& componentName) {
  return p.PartNumber == partNumber && p.Revision == revision && p.ComponentName == componentName;
}

}  // namespace

// Returns a copy, so the result stays valid after the lock is released, but later changes in the
// store do not reach it.
std::optional<ActualParam> ActualParamStore::getActualParam(const std::string& partNumber,
                                                            const std::string& revision,
                                                            const std::string& componentName,
                                                            const std::string& paramName) const {
  MutexLock lock(mutex_);
  for (const auto& p : params_)
    if (matches(p, partNumber, revision, componentName) && p.ParamName == paramName) return p;
  return std::nullopt;
}

void ActualParamStore::addActualParam(const std::string& partNumber, const std::string& revision,
                                      const std::string& componentName, const std::string& paramName,
                                      const std::string& paramValue, bool newParam) {
  MutexLock lock(mutex_);
  for (auto& p : params_) {
    if (matches(p, partNumber, revision, componentName) && p.ParamName == paramName) {
      // Overwriting in place keeps the record's position and its Status. Adding "3.1" and then
      // "3.3" for one parameter leaves one record with "3.3", and a "failed" set in between
      // remains until setActualParamStatus changes it or the record is removed.
      p.ParamValue = paramValue;
      p.NewParam = newParam;
      return;
    }
  }
  // The values are matched to ActualParam's members by position, so a change of the member order
  // must be repeated here.
  params_.push_back({partNumber, revision, componentName, paramName, paramValue, newParam, ""});
}

bool ActualParamStore::setActualParamStatus(const std::string& partNumber, const std::string& revision,
                                            const std::string& componentName, const std::string& paramName,
                                            const std::string& status) {
  MutexLock lock(mutex_);
  for (auto& p : params_) {
    if (matches(p, partNumber, revision, componentName) && p.ParamName == paramName) {
      p.Status = status;
      return true;
    }
  }
  // No record is created for an unknown parameter, so a status can be set only after
  // addActualParam has stored the value.
  return false;
}

void ActualParamStore::removeActualParams(const std::string& partNumber, const std::string& revision,
                                          const std::string& componentName) {
  MutexLock lock(mutex_);
  std::erase_if(params_, [&](const ActualParam& p) { return matches(p, partNumber, revision, componentName); });
}

Status ActualParamStore::save(const std::string& path) const {
  // A copy taken under the lock is written, so the file holds one consistent
  // list and a slow disk holds up no other user of the store.
  std::string text = encodeActualParams(records());
  return writeFileAtomically(path, text);
}

Status ActualParamStore::read(const std::string& path) {
  std::string text;
  if (Status s = readWholeFile(path, &text); !s.ok()) return s;
  std::vector<ActualParam> list;
  if (Status s = decodeActualParams(text, &list); !s.ok()) return s;
  // The lock is first taken here, after reading and decoding. Records that another task added
  // while the file was being read are replaced along with the rest.
  setRecords(std::move(list));
  return Status::OK();
}

std::vector<ActualParam> ActualParamStore::records() const {
  MutexLock lock(mutex_);
  return params_;
}

void ActualParamStore::setRecords(std::vector<ActualParam> records) {
  MutexLock lock(mutex_);
  params_ = std::move(records);
}

std::string encodeActualParams(const std::vector<ActualParam>& params) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginArray();
  // The keys come from kFields, which decodeActualParams uses too, so a field added to the table
  // is both written and read back.
  for (const auto& p : params) json::writeObject(w, kFields, p);
  w.endArray();
  return w.text();
}

Status decodeActualParams(const std::string& text, std::vector<ActualParam>* out) {
  json::Value doc;
  if (Status s = json::parse(text, &doc); !s.ok()) return s;
  // A document that is just null counts as an empty list, not as an error.
  if (doc.isNull()) {
    out->clear();
    return Status::OK();
  }
  if (!doc.isArray()) return Status::Corrupt("actual params: a list is expected");
  std::vector<ActualParam> list;
  for (const auto& element : doc.asArray()) {
    json::RecordReader r(element);
    // A fresh record for each element, so nothing carries over from the one before.
    ActualParam p;
    json::readFields(r, kFields, &p);
    // One bad element rejects the whole text: if the third of five fails, the two already decoded
    // are dropped with the local list and *out keeps its old content.
    if (Status s = r.status(); !s.ok()) return s;
    list.push_back(std::move(p));
  }
  *out = std::move(list);
  return Status::OK();
}

Status saveActualParams(const ActualParamStore& store) { return store.save(kActualParamsFile); }
Status readActualParams(ActualParamStore& store) { return store.read(kActualParamsFile); }

Status saveActualParamsOrLog(const ActualParamStore& store) {
  Status s = saveActualParams(store);
  if (!s.ok()) logln(LogLevel::error, "Error saving actual params: ", s);
  return s;
}

Status clearActualParams(ActualParamStore& store) {
  // Emptied before the save, so memory stays empty even if writing fails. The file may then still
  // hold the old records, and a later readActualParams would bring them back.
  store.setRecords({});
  return saveActualParamsOrLog(store);
}

}  // namespace act
