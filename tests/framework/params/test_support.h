// Shared pieces of the query-language tests: a data dictionary held in maps, and the statement
// text a query would run, with its macros expanded.
#ifndef QXB_TESTS_FRAMEWORK_PARAMS_TEST_SUPPORT_H
#define QXB_TESTS_FRAMEWORK_PARAMS_TEST_SUPPORT_H

#include <map>
#include <memory>
#include <string>

#include "framework/params/Request.Params.SQL.h"
#include "platform/db/query.h"
#include "platform/db/sql_scan.h"

namespace qxb::testing {

class MapDictionary : public FilterDictionary {
 public:
  std::map<std::string, std::string> captions;
  std::map<std::string, std::string> sql;
  std::map<std::string, std::string> attributes;
  std::map<std::string, std::string> descriptions;

  std::string GetAttributeCaption(const std::string& name) override {
    auto it = captions.find(name);
    return it == captions.end() ? name : it->second;
  }
  std::string GetFilterSQL(const std::string& id) override { return find(sql, id); }
  std::string GetFilterAttributeName(const std::string& id) override {
    return find(attributes, id);
  }
  std::string GetFilterDescription(const std::string& id) override {
    return find(descriptions, id);
  }

 private:
  static std::string find(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? "" : it->second;
  }
};

inline FilterDictionaryMaker maker_of(std::shared_ptr<MapDictionary> dictionary) {
  return [dictionary] { return dictionary; };
}

// The SQL text with each macro replaced by its raw text, lines joined by line feeds.
inline std::string expanded_sql(db::Query& query) {
  return db::detail::expand_macros(query.SQL().Text(), [&](const std::string& name) {
    db::Macro* macro = query.FindMacro(name);
    return macro ? macro->raw : std::string();
  });
}

// Parameters that hold a value, by name.
inline std::map<std::string, db::Value> bound_params(db::Query& query) {
  std::map<std::string, db::Value> bound;
  for (const auto& param : query.Params())
    if (param.Assigned()) bound[param.Name()] = param.GetValue();
  return bound;
}

}  // namespace qxb::testing

#endif  // QXB_TESTS_FRAMEWORK_PARAMS_TEST_SUPPORT_H
