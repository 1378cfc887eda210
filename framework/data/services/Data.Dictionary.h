// Required-column rules of the data dictionary checked against the rows of a dataset.
#ifndef QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_H
#define QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_H

#include <memory>
#include <string>

#include "framework/data/services/Data.Dictionary.Intf.h"
#include "framework/response/Server.Response.Intf.h"
#include "platform/db/query.h"

namespace qxb {

// A value is missing when it is null or blank, and also, under a rule whose permite_zero_aob is
// "N", when it reads as the number 0. A rule with conditions ("flags") applies only to rows on
// which every condition holds. Dictionary errors, a condition column the dataset lacks
// ("Field 'x' not found") and values that do not read as numbers raise to the caller.
class IRequiredField {
 public:
  virtual ~IRequiredField() = default;
  // A new response with one {"field", "error"} message per required column missing from the
  // current row, rules visited from the last to the first; rules on columns the dataset does
  // not have are skipped.
  virtual std::shared_ptr<IResponse> ValidateCurrentRecord(db::Query& ADataSet,
                                                           const std::string& ATableName) = 0;
  // Adds to `AResponse` one error per offending row (the table's caption, the record number,
  // then one line per missing column), or one error when the dataset is empty and the table
  // must hold a record. Answers this object.
  virtual IRequiredField& ValidateAllRecords(db::Query& ADataSet, const std::string& ATableName,
                                             const std::shared_ptr<IResponse>& AResponse) = 0;
};

// Holds only its dictionary; one thread at a time, like the dictionary.
class TRequiredField : public IRequiredField {
 public:
  explicit TRequiredField(IDataDictionaryPtr ADataDictionary);
  static std::shared_ptr<IRequiredField> New(IDataDictionaryPtr ADataDictionary);

  std::shared_ptr<IResponse> ValidateCurrentRecord(db::Query& ADataSet,
                                                   const std::string& ATableName) override;
  IRequiredField& ValidateAllRecords(db::Query& ADataSet, const std::string& ATableName,
                                     const std::shared_ptr<IResponse>& AResponse) override;

 private:
  // Whether every condition of the rule on attribute `AAttributeId` holds on the current row.
  bool FlagConditionsHold(const db::Value& AAttributeId, db::Query& ADataSet);

  IDataDictionaryPtr FDataDictionary;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_H
