// PostgreSQL sequences behind IGenerator.
#ifndef QXB_FRAMEWORK_DATA_GENERATOR_POSTGRES_H
#define QXB_FRAMEWORK_DATA_GENERATOR_POSTGRES_H

#include <memory>
#include <string>

#include "framework/data/Generator.Intf.h"
#include "platform/db/query.h"

namespace qxb {

// Like TGenIdFirebird, over pg_sequences and setval. The module links no PostgreSQL driver, so
// its statements fail with the data layer's error when run. Not thread-safe.
class TGenIdPostgres : public IGenerator, public std::enable_shared_from_this<TGenIdPostgres> {
 public:
  explicit TGenIdPostgres(db::Connection* AFDConnection);

  // n >= 1 moves the sequence to last_value + n; n < 1 reads last_value unchanged.
  int64_t NextValue(int AIncrement) override;
  int64_t CurrentValue() override;
  // Keeps the name as given, without a test.
  std::shared_ptr<IGenerator> SetGenerator(const std::string& AName) override;
  std::shared_ptr<IGenerator> SetGeneratorByTable(const std::string& ATable) override;
  std::shared_ptr<IGenerator> SetGeneratorByColumn(const std::string& ATable,
                                                   const std::string& AColumn) override;
  void SetValue(int64_t AValue) override;

 private:
  std::shared_ptr<IGenerator> find_sequence(const std::string& condition, const std::string& value,
                                            const std::string& error);
  std::unique_ptr<db::Query> FDataSet;
  std::string FGenerator;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_GENERATOR_POSTGRES_H
