// Firebird generators (gen_id) behind IGenerator.
#ifndef QXB_FRAMEWORK_DATA_GENERATOR_FIREBIRD_H
#define QXB_FRAMEWORK_DATA_GENERATOR_FIREBIRD_H

#include <memory>
#include <string>

#include "framework/data/Generator.Intf.h"
#include "platform/db/query.h"

namespace qxb {

// Runs its statements through one query of its own on the connection given to its constructor
// (not owned; it must outlive the generator). The name is written into the statement text as
// set; the catalogue lookups bind their values. Not thread-safe.
class TGenIdFirebird : public IGenerator, public std::enable_shared_from_this<TGenIdFirebird> {
 public:
  explicit TGenIdFirebird(db::Connection* AFDConnection);

  int64_t NextValue(int AIncrement) override;
  int64_t CurrentValue() override;
  // Throws "O generator não está definido" for a blank name; keeps the name as given.
  std::shared_ptr<IGenerator> SetGenerator(const std::string& AName) override;
  // The generator named "gen_" + the table, in any letter case; throws "Não foi encontrado o
  // generador através da tabela " + ATable as written.
  std::shared_ptr<IGenerator> SetGeneratorByTable(const std::string& ATable) override;
  // The generator of the column's identity; throws "Não foi encontrado o generador através da
  // tabela <t> e coluna <c>" when the column does not exist or has none.
  std::shared_ptr<IGenerator> SetGeneratorByColumn(const std::string& ATable,
                                                   const std::string& AColumn) override;
  void SetValue(int64_t AValue) override;

 private:
  int64_t read_value(int increment);
  std::unique_ptr<db::Query> FDataSet;
  std::string FGenerator;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_GENERATOR_FIREBIRD_H
